#include "main_unit.h"

#include "choosesquare_unit.h"
#include "colors_unit.h"
#include "grayscalefactors_unit.h"
#include "kgraph/errors.h"
#include "pipeline/formats.h"
#include "pipeline/pipeline.h"
#include "pipeline/version.h"
#include "platform/runtime.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QValidator>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <cstring>
#include <stdexcept>

TFrmMain* FrmMain = nullptr;

namespace {

std::string fileNameBytes(const QString& fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

QString fileNameText(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

const char* const nonSquareKey = "nonSquarePictures";
const char* const recentFilesKey = "recentFiles";
const char* const lastFolderKey = "lastFolder";
const char* const nonSquareNames[] = {"refuse", "crop", "pad", "choose"};

// The characters a device file name has: one per character typed.
int deviceLength(const QString& text)
{
    return static_cast<int>(text.toUcs4().size());
}

// Typing stops at the device's longest name. A longer name the program
// put there (from a device file) can still be shortened.
class DeviceNameLimit : public QValidator {
public:
    DeviceNameLimit(QLineEdit* field) : QValidator(field), field(field) {}
    State validate(QString& input, int&) const override
    {
        const int length = deviceLength(input);
        if (length <= static_cast<int>(kpv::maximumNameLength) || length < deviceLength(field->text()))
            return Acceptable;
        return Invalid;
    }

private:
    QLineEdit* field;
};

} // namespace

TFrmMain::TFrmMain(QWidget* owner)
    : QWidget(owner),
      OpdFile(formlib::FileDialog::Kind::Open, QString::fromStdString(pipeline::openDialogFilter()), true),
      SvdKGSFile(formlib::FileDialog::Kind::Save, "KELVORA GrayScale Picture files (*.kgs)|*.kgs", false),
      SvdBMPFile(formlib::FileDialog::Kind::Save, "Bitmap files (*.bmp)|*.bmp", true),
      pictureLoaded(false),
      digitsOnly(this)
{
    OpdFile.title = "Open picture";
    SvdKGSFile.title = "Save as KGS file";
    SvdBMPFile.title = "Save as BMP file";
    SvdSettings.title = "Save settings";
    OpdSettings.title = "Load settings";
    buildControls();
    buildViewControls();
    buildMenus();
    colorTable = kgraph::createColortable(8);
    kgraph::resetColortable(colorTable);
    EdtContrast->installEventFilter(&digitsOnly);
    EdtBrightness->installEventFilter(&digitsOnly);
    updateActions();
}

// One search: its own copies of the inputs (the pictures' arrays are
// shared by a count that is not thread-safe, so nothing is shared with the
// window), and its result.
struct TFrmMain::Search {
    kgraph::GSBitmap original;
    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
    kgraph::grayfactors_t factors;
    kgraph::adjustment_t adjustment;
    kgraph::ditheroptions_t options;
    kgraph::tones_t tones;
    kgraph::GSBitmap reference;
    unsigned generation = 0;
    kgraph::GSBitmap result;
    bool found = false;
};

TFrmMain::~TFrmMain()
{
    // The worker holds only its own copies; it is let finish so that no
    // thread outlives the window that started it.
    nextSearch.reset();
    searchWatcher.waitForFinished();
}

void TFrmMain::buildControls()
{
    setWindowTitle("Shadeport for PV");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    // The menu bar sits above the client area of the designed size, so the
    // window grows by the menu's height and the controls keep their places.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    MnuMain = new QMenuBar(this);
    frame->setMenuBar(MnuMain);
    Client = new QWidget(this);
    Client->setFixedSize(526, 387);
    frame->addWidget(Client);
    StbMain = new QStatusBar(this);
    StbMain->setSizeGripEnabled(false);
    frame->addWidget(StbMain);
    // A normal widget: a command's message covers it for a while, then it is back.
    LblNameProblem = new QLabel(StbMain);
    LblNameProblem->setStyleSheet("color: #c80000");
    StbMain->addWidget(LblNameProblem, 1);
    fitToMenu();
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);

    auto label = [](QWidget* parent, const char* text, int left, int top) {
        auto* l = new QLabel(text, parent);
        l->move(left, top);
        l->adjustSize();
        return l;
    };
    auto button = [](QWidget* parent, const char* text, int left, int top, int width, int height) {
        auto* b = new QPushButton(text, parent);
        b->setGeometry(left, top, width, height);
        return b;
    };
    auto edit = [](QWidget* parent, const char* text, int left, int top, int width, int height) {
        auto* e = new QLineEdit(text, parent);
        e->setGeometry(left, top, width, height);
        return e;
    };

    Label1 = label(Client, "File:", 8, 11);
    EdtFileName = edit(Client, "", 48, 8, 439, 21);
    EdtFileName->setReadOnly(true);
    BtnFileOpen = button(Client, "...", 495, 6, 23, 25);
    Label6 = label(Client, "PV file name:", 8, 45);
    EdtPVFileName = edit(Client, "", 92, 42, 293, 21);
    BtnSaveKGS = button(Client, "Save as KGS file", 397, 40, 121, 25);
    EdtPVFileName->setValidator(new DeviceNameLimit(EdtPVFileName));
    BtnSaveBMP = button(Client, "Save as BMP file", 397, 71, 121, 25);
    GpbImage = new QGroupBox("Picture", Client);
    GpbImage->setGeometry(8, 78, 377, 300);
    Button1 = button(Client, "About...", 397, 322, 121, 25);
    BtnClose = button(Client, "Close", 397, 353, 121, 25);

    Label2 = label(GpbImage, "Original picture:", 16, 24);
    ImgOriginal = new formlib::PictureImage(GpbImage, kpv::pictureWidth, kpv::pictureHeight);
    ImgOriginal->move(16, 43);
    Label3 = label(GpbImage, "8-grayscale picture:", 200, 24);
    ImgGrayscale = new formlib::PictureImage(GpbImage, kpv::pictureWidth, kpv::pictureHeight);
    ImgGrayscale->move(200, 43);
    Label4 = label(GpbImage, "Contrast:", 16, 208);
    EdtContrast = edit(GpbImage, "100", 84, 205, 53, 21);
    UpdContrast = new formlib::UpDown(GpbImage, EdtContrast, 0, 1000, 100);
    UpdContrast->setGeometry(137, 205, 15, 21);
    Label5 = label(GpbImage, "Brightness:", 16, 239);
    EdtBrightness = edit(GpbImage, "0", 84, 236, 53, 21);
    UpdBrightness = new formlib::UpDown(GpbImage, EdtBrightness, -2560, 100, 0);
    UpdBrightness->setGeometry(137, 236, 15, 21);
    BtnAdjustColors = button(GpbImage, "Adjust colors", 184, 203, 176, 25);
    BtnAdjustFactors = button(GpbImage, "Adjust grayscale conversion", 184, 234, 176, 25);
    ChkFloydSteinberg = new QCheckBox("Floyd-Steinberg dithering", GpbImage);
    ChkFloydSteinberg->setGeometry(16, 269, 160, 17);
    ChkFloydSteinberg->setChecked(true);
    BtnReset = button(GpbImage, "Reset", 264, 265, 96, 25);

    // Tab order: the window's controls, with the group's own order in its place.
    QWidget* order[] = {EdtFileName,      BtnFileOpen,   EdtContrast,   EdtBrightness,
                        BtnAdjustColors,  BtnAdjustFactors, UpdContrast, UpdBrightness,
                        ChkFloydSteinberg, BtnReset,      BtnSaveKGS,    BtnSaveBMP,
                        BtnClose,         Button1,       EdtPVFileName};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    for (QPushButton* b : Client->findChildren<QPushButton*>())
        formlib::pressOnEnter(b);
    placeCaptions();

    connect(BtnFileOpen, &QPushButton::clicked, this, handled(&TFrmMain::BtnFileOpenClick));
    connect(EdtPVFileName, &QLineEdit::textChanged, this, handled(&TFrmMain::EdtPVFileNameChange));
    connect(BtnSaveKGS, &QPushButton::clicked, this, handled(&TFrmMain::BtnSaveKGSClick));
    connect(BtnSaveBMP, &QPushButton::clicked, this, handled(&TFrmMain::BtnSaveBMPClick));
    connect(Button1, &QPushButton::clicked, this, handled(&TFrmMain::Button1Click));
    connect(BtnClose, &QPushButton::clicked, this, handled(&TFrmMain::BtnCloseClick));
    connect(EdtContrast, &QLineEdit::textChanged, this, handled(&TFrmMain::UpdateGrayscaledFile));
    connect(EdtBrightness, &QLineEdit::textChanged, this, handled(&TFrmMain::UpdateGrayscaledFile));
    // The platform's click event of a check box also follows changes made by the program.
    connect(ChkFloydSteinberg, &QCheckBox::toggled, this, handled(&TFrmMain::UpdateGrayscaledFile));
    connect(&searchWatcher, &QFutureWatcherBase::finished, this, handled(&TFrmMain::searchFinished));
    connect(BtnReset, &QPushButton::clicked, this, handled(&TFrmMain::BtnResetClick));
    connect(BtnAdjustColors, &QPushButton::clicked, this, handled(&TFrmMain::BtnAdjustColorsClick));
    connect(BtnAdjustFactors, &QPushButton::clicked, this, handled(&TFrmMain::BtnAdjustFactorsClick));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

std::function<void()> TFrmMain::handled(void (TFrmMain::*handler)())
{
    // Every handler runs inside the dispatch, so an engine error reaches the
    // error box as the form library's exception with its message. (The
    // picture group's handlers raise engine errors too: factors that add up
    // to 0 cannot be normalised.)
    return [this, handler] { formlib::guarded(this, [this, handler] { (this->*handler)(); }); };
}

void TFrmMain::placeCaptions()
{
    for (QLabel* caption : Client->findChildren<QLabel*>())
        caption->adjustSize();
    // A field moves right as far as its caption needs; where a control to
    // its right limits it, it gives up width instead.
    const int fileShift = formlib::captionOverflow({Label1}, 48);
    EdtFileName->setGeometry(48 + fileShift, 8, 439 - fileShift, 21);
    const int nameShift = formlib::captionOverflow({Label6}, 92);
    EdtPVFileName->setGeometry(92 + nameShift, 42, 293 - nameShift, 21);
    const int numberShift = formlib::captionOverflow({Label4, Label5}, 84);
    EdtContrast->setGeometry(84 + numberShift, 205, 53, 21);
    UpdContrast->setGeometry(137 + numberShift, 205, 15, 21);
    EdtBrightness->setGeometry(84 + numberShift, 236, 53, 21);
    UpdBrightness->setGeometry(137 + numberShift, 236, 15, 21);
    ChkFloydSteinberg->setGeometry(QRect(QPoint(16, 269), QSize(160, 17).expandedTo(ChkFloydSteinberg->sizeHint())));
}

void TFrmMain::fitToMenu()
{
    setFixedSize(Client->width(), Client->height() + MnuMain->sizeHint().height() + StbMain->sizeHint().height());
}

bool TFrmMain::event(QEvent* event)
{
    // A command's status tip (the reason a save is greyed out, say) shows
    // below, as in any main window.
    if (event->type() == QEvent::StatusTip) {
        StbMain->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QWidget::event(event);
}

void TFrmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && MnuMain) {
        placeCaptions();
        fitToMenu();
    }
}

void TFrmMain::buildMenus()
{
    auto command = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut, void (TFrmMain::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, handled(handler));
        return action;
    };

    MnuFile = MnuMain->addMenu("&File");
    ActOpen = command(MnuFile, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O), &TFrmMain::BtnFileOpenClick);
    MnuRecent = MnuFile->addMenu("Open &Recent");
    MnuFile->addSeparator();
    ActSaveKGS = command(MnuFile, "Save as &KGS file...", QKeySequence(Qt::CTRL | Qt::Key_S), &TFrmMain::BtnSaveKGSClick);
    ActSaveBMP = command(MnuFile, "Save as &BMP file...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                         &TFrmMain::BtnSaveBMPClick);
    MnuFile->addSeparator();
    MnuFile->addActions({ActSaveSettings, ActLoadSettings, ActCopyCommandLine});
    MnuFile->addSeparator();
    ActQuit = command(MnuFile, "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TFrmMain::BtnCloseClick);

    MnuView = MnuMain->addMenu("&View");
    MnuView->addAction(ActLargeView);

    MnuOptions = MnuMain->addMenu("&Options");
    MnuNonSquare = MnuOptions->addMenu("&Non-square pictures");
    GrpNonSquare = new QActionGroup(this);
    const char* const choices[] = {"&Refuse them", "&Crop to the centred square", "&Pad onto white",
                                   "C&hoose the square..."};
    for (int i = 0; i < 4; ++i) {
        QAction* action = MnuNonSquare->addAction(choices[i]);
        action->setCheckable(true);
        action->setData(i);
        GrpNonSquare->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, i] { setNonSquarePictures(static_cast<NonSquarePictures>(i)); });
    }
    GrpNonSquare->actions().at(static_cast<int>(nonSquarePictures()))->setChecked(true);
    MnuOptions->addAction(ActDithering);
    MnuOptions->addAction(ActTones);
    MnuOptions->addAction(ActPanel);

    MnuHelp = MnuMain->addMenu("&Help");
    ActAbout = command(MnuHelp, "&About...", QKeySequence(), &TFrmMain::Button1Click);

    rebuildRecentMenu();
    fitToMenu();
}

NonSquarePictures TFrmMain::nonSquarePictures() const
{
    const QString stored = formlib::settings()->value(nonSquareKey).toString();
    for (int i = 0; i < 4; ++i)
        if (stored == nonSquareNames[i])
            return static_cast<NonSquarePictures>(i);
    return NonSquarePictures::Refuse;
}

void TFrmMain::setNonSquarePictures(NonSquarePictures choice)
{
    formlib::settings()->setValue(nonSquareKey, nonSquareNames[static_cast<int>(choice)]);
    GrpNonSquare->actions().at(static_cast<int>(choice))->setChecked(true);
}

QStringList TFrmMain::recentFiles() const
{
    return formlib::settings()->value(recentFilesKey).toStringList();
}

void TFrmMain::rememberRecentFile(const QString& fileName)
{
    // However it was opened, its folder is the one the dialogs start in next.
    formlib::settings()->setValue(lastFolderKey, QFileInfo(fileName).absolutePath());
    QStringList files = recentFiles();
    files.removeAll(fileName);
    files.prepend(fileName);
    while (files.size() > recentFileCount)
        files.removeLast();
    formlib::settings()->setValue(recentFilesKey, files);
    rebuildRecentMenu();
}

void TFrmMain::forgetRecentFile(const QString& fileName)
{
    QStringList files = recentFiles();
    files.removeAll(fileName);
    formlib::settings()->setValue(recentFilesKey, files);
    rebuildRecentMenu();
}

void TFrmMain::rebuildRecentMenu()
{
    MnuRecent->clear();
    const QStringList files = recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString shown = QDir::toNativeSeparators(files[i]);
        QAction* action = MnuRecent->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QString(shown).replace('&', "&&")));
        action->setData(files[i]);
        const QString file = files[i];
        connect(action, &QAction::triggered, this, [this, file] {
            openRequested(file);
            // A file that has gone is told once and then left off the list.
            if (!QFileInfo::exists(file))
                forgetRecentFile(file);
        });
    }
    updateActions();
}

bool TFrmMain::chooseFile(formlib::FileDialog& dialog)
{
    dialog.directory = formlib::settings()->value(lastFolderKey).toString();
    if (!formlib::Modals::current().chooseFile(this, dialog))
        return false;
    formlib::settings()->setValue(lastFolderKey, QFileInfo(dialog.fileName).absolutePath());
    return true;
}

void TFrmMain::updateActions()
{
    BtnSaveBMP->setEnabled(bitmapSaveReady);
    BtnSaveKGS->setEnabled(deviceSaveReady);
    ActSaveBMP->setEnabled(bitmapSaveReady);
    ActSaveKGS->setEnabled(deviceSaveReady);
    const QString hint = saveKGSHint();
    BtnSaveKGS->setToolTip(hint);
    ActSaveKGS->setStatusTip(hint);
    EdtPVFileName->setToolTip(hint.isEmpty() ? QStringLiteral("The name the PV shows: 1 to %1 characters.")
                                                   .arg(kpv::maximumNameLength)
                                             : hint);
    MnuRecent->setEnabled(!MnuRecent->isEmpty());
    // The command line names the open picture: there is none without one.
    ActCopyCommandLine->setEnabled(pictureLoaded);
}

QString TFrmMain::saveKGSHint() const
{
    if (deviceSaveReady)
        return nameProblem();
    const std::size_t length = pvFileName().size();
    if (length == 0)
        return QStringLiteral("Type a PV file name of 1 to %1 characters to save as KGS file.")
            .arg(kpv::maximumNameLength);
    if (length > kpv::maximumNameLength)
        return QStringLiteral("The PV file name has %1 characters; the PV takes at most %2.")
            .arg(length)
            .arg(kpv::maximumNameLength);
    if (!pictureLoaded)
        return QStringLiteral("Open a picture to save it as KGS file.");
    return QStringLiteral("Open the picture again or change the PV file name to save as KGS file.");
}

QString TFrmMain::aboutText()
{
    return QStringList{QStringLiteral("Shadeport for PV v%1").arg(pipeline::programVersion),
                       "Written by the Shadeport for PV developers",
                       "Copyright (c) 2026 The Shadeport for PV project",
                       "https://shadeport.example",
                       "",
                       "Built with C++17 and Qt 6 Widgets",
                       "",
                       "Use this program to export grayscaled pictures for Slateview."}
        .join('\n');
}

std::string TFrmMain::pvFileName() const
{
    return pipeline::deviceNameFromUtf8(EdtPVFileName->text().toStdString()).text;
}

QString TFrmMain::nameProblem() const
{
    const pipeline::DeviceName name = pipeline::deviceNameFromUtf8(EdtPVFileName->text().toStdString());
    QStringList characters;
    for (const std::string& character : name.unshowable)
        if (!characters.contains(QString::fromStdString(character)))
            characters << QString::fromStdString(character);
    if (characters.isEmpty())
        return QString();
    return "PV file name: the PV cannot show " + characters.join(", ");
}

void TFrmMain::EdtPVFileNameChange()
{
    const std::size_t length = pvFileName().size();
    // A name with characters the PV cannot show stays savable: the save
    // says why it is refused, and nothing is changed behind the user's back.
    deviceSaveReady = length >= 1 && length <= kpv::maximumNameLength && pictureLoaded;
    const QString problem = nameProblem();
    LblNameProblem->setText(problem.isEmpty() ? QString() : QString::fromUtf8("\u26A0 ") + problem);
    updateActions();
}

void TFrmMain::BtnFileOpenClick()
{
    if (!chooseFile(OpdFile))
        return;
    openFile(OpdFile.fileName);
}

void TFrmMain::openRequested(const QString& fileName)
{
    formlib::guarded(this, [this, fileName] { openFile(fileName); });
}

void TFrmMain::openFromCommandLine(const QStringList& pictures)
{
    if (!pictures.isEmpty())
        openRequested(QFileInfo(pictures.first()).absoluteFilePath());
}

bool TFrmMain::openPictureFile(const std::string& fileName, kgraph::GSBitmap& picture, OpenedFit& fitted)
{
    const NonSquarePictures choice = nonSquarePictures();
    if (choice == NonSquarePictures::Choose) {
        kgraph::GSBitmap whole;
        pipeline::openWhole(fileName, whole, &fitted.wholeSize);
        const BITMAPINFOHEADER* header = whole.header();
        const auto width = static_cast<std::size_t>(header->biWidth);
        const auto height = static_cast<std::size_t>(header->biHeight);
        pipeline::SquareWindow window = pipeline::windowFor(width, height, pipeline::Fit::Crop);
        if (width != height) {
            TFrmChooseSquare chooser(this);
            if (!chooser.execute(whole, window))
                return false;
            fitted.chosen = true;
            fitted.square = window;
        }
        pipeline::fitToDevice(whole, window, stretch, &fitted.area);
        picture.bitmapInfo = whole.bitmapInfo;
        picture.pixels = whole.pixels;
        return true;
    }
    fitted.fit = choice == NonSquarePictures::Crop ? pipeline::Fit::Crop
                 : choice == NonSquarePictures::Pad ? pipeline::Fit::Pad
                                                    : pipeline::Fit::Square;
    try {
        pipeline::openPicture(fileName, picture, fitted.fit, stretch, &fitted.area);
    } catch (const kgraph::SizeRelationError& error) {
        if (!error.squareRequired())
            throw;
        throw platform::Exception(std::string(error.what())
                                  + "\n\nPictures that are not square can be cropped, padded or cut to a square of "
                                    "your choice: Options > Non-square pictures.");
    }
    return true;
}

void TFrmMain::reopenWithStretch(pipeline::Stretch newStretch)
{
    // A device picture has the device's size: there is nothing to stretch.
    if (openedFit.devicePicture)
        return;
    const std::string name = fileNameBytes(EdtFileName->text());
    kgraph::GSBitmap picture;
    if (openedFit.chosen) {
        pipeline::openWhole(name, picture);
        pipeline::fitToDevice(picture, openedFit.square, newStretch, &openedFit.area);
    } else {
        pipeline::openPicture(name, picture, openedFit.fit, newStretch, &openedFit.area);
    }
    pictureArea = openedFit.area;
    originalBitmap.bitmapInfo = picture.bitmapInfo;
    originalBitmap.pixels = picture.pixels;
    resultIsCurrent = false;
    showOriginal();
}

bool TFrmMain::refitOpenPicture(const pipeline::ConversionSettings& settings)
{
    if (!pictureLoaded || openedFit.devicePicture)
        return false;
    // A picture cannot be refused once it is open: "square" leaves it as it is.
    const bool asLoaded = settings.fitChosen
        ? openedFit.chosen && openedFit.chosenSquare() == settings.square
        : settings.fit == pipeline::Fit::Square || (!openedFit.chosen && openedFit.fit == settings.fit);
    if (asLoaded)
        return false;
    const std::string name = fileNameBytes(EdtFileName->text());
    OpenedFit fitted;
    kgraph::GSBitmap picture;
    if (settings.fitChosen) {
        pipeline::openWhole(name, picture, &fitted.wholeSize);
        pipeline::checkSquareInside(settings.square, fitted.wholeSize);
        const BITMAPINFOHEADER* header = picture.header();
        fitted.chosen = true;
        fitted.square = pipeline::windowOnWhole(settings.square, fitted.wholeSize,
                                                static_cast<std::size_t>(header->biWidth),
                                                static_cast<std::size_t>(header->biHeight));
        pipeline::fitToDevice(picture, fitted.square, settings.stretch, &fitted.area);
    } else {
        fitted.fit = settings.fit;
        pipeline::openPicture(name, picture, settings.fit, settings.stretch, &fitted.area);
    }
    openedFit = fitted;
    pictureArea = fitted.area;
    originalBitmap.bitmapInfo = picture.bitmapInfo;
    originalBitmap.pixels = picture.pixels;
    resultIsCurrent = false;
    showOriginal();
    return true;
}

void TFrmMain::showOriginal()
{
    originalBitmap.draw(ImgOriginal->canvas(), 0, 0);
    ImgOriginal->update();
    // The result and the large view show no picture until this one is
    // converted: a conversion that fails must not leave another picture's
    // result beside it.
    ImgGrayscale->clear();
    showInLargeView(convertedAdjustment);
}

void TFrmMain::openFile(const QString& fileName)
{
    const std::string name = fileNameBytes(fileName);
    OpenedFit fitted;
    QString pvName;
    // A device file fills the window's device file object; every other
    // picture goes the converter's way.
    if (pipeline::formatOfName(name) == &pipeline::pictureFormat(pipeline::Format::DevicePicture)) {
        const std::string stored = pipeline::openDevicePicture(name, kgsFile, originalBitmap);
        fitted.devicePicture = true;
        pvName = QString::fromStdString(pipeline::utf8FromWindows1252(stored));
    } else {
        if (!openPictureFile(name, originalBitmap, fitted))
            return;
        pvName = fileNameText(platform::NameWithoutExtension(name));
    }
    // The working picture still belongs to the picture opened before.
    resultIsCurrent = false;
    searchReferenceOf.clear();
    if (fileName != EdtFileName->text())
        lastSavedFile.clear();
    openedFit = fitted;
    pictureArea = fitted.area;
    EdtFileName->setText(fileName);
    pictureLoaded = true;
    bitmapSaveReady = true;
    EdtPVFileName->setText(pvName);
    EdtPVFileNameChange();
    rememberRecentFile(fileName);
    showOriginal();
    // A conversion error is told for every picture opened.
    reportedConversionError.clear();
    if (spreadEachPicture) {
        // A field that is not a number is told by the conversion below.
        try {
            tones = spreadOfPicture(tones);
        } catch (const platform::EConvertError&) {
        } catch (const formlib::AlreadyReported&) {
        }
    }
    UpdateGrayscaledFile();
}

int TFrmMain::fieldNumber(const QLabel* label, const QLineEdit* field)
{
    try {
        return platform::StrToInt(field->text().toStdString());
    } catch (const platform::EConvertError& error) {
        const std::string message = label->text().toStdString() + " " + error.message();
        if (message == reportedConversionError)
            throw formlib::AlreadyReported();
        reportedConversionError = message;
        throw platform::EConvertError(message);
    }
}

void TFrmMain::UpdateGrayscaledFile()
{
    if (!pictureLoaded)
        return;
    // Both fields are read before the working picture changes, so a field
    // that is not a number leaves the last result in place.
    kgraph::ditheroptions_t dithering = ditherOptions;
    if (!ChkFloydSteinberg->isChecked())
        dithering.method = kgraph::DitherMethod::None;
    const int brightness = fieldNumber(Label5, EdtBrightness);
    const int contrast = fieldNumber(Label4, EdtContrast);
    reportedConversionError.clear();
    const kgraph::adjustment_t adjustment{contrast, brightness};
    // Any result a search still under way brings is now stale.
    ++conversionGeneration;
    nextSearch.reset();
    const bool searching = dithering.method == kgraph::DitherMethod::DirectBinarySearch && dithering.strength > 0;
    kgraph::ditheroptions_t shownNow = dithering;
    if (searching) {
        // What the search starts from, shown until it is done.
        shownNow = {};
        shownNow.linear = dithering.linear;
    }
    kgraph::GSBitmap result;
    pipeline::convertCopy(originalBitmap, result, *colorTable.get(), grayFactors, adjustment, shownNow, tones);
    if (searching) {
        auto search = std::make_shared<Search>();
        search->original.assign(originalBitmap);
        const kgraph::colortable_t& table = *colorTable.get();
        search->table = kgraph::createColortable(static_cast<std::uint8_t>(table.count));
        std::memcpy(kgraph::colortableEntries(*search->table.get()), kgraph::colortableEntries(table),
                    4 * static_cast<std::size_t>(table.count));
        search->factors = grayFactors;
        search->adjustment = adjustment;
        search->options = dithering;
        search->tones = tones;
        search->reference.assign(searchReference());
        search->generation = conversionGeneration;
        startSearch(std::move(search));
    }
    grayscaledBitmap.bitmapInfo = result.bitmapInfo;
    grayscaledBitmap.pixels = result.pixels;
    resultIsCurrent = true;
    ++conversions;
    grayscaledBitmap.draw(ImgGrayscale->canvas(), 0, 0);
    ImgGrayscale->update();
    showInLargeView(adjustment);
}

void TFrmMain::startSearch(std::shared_ptr<Search> search)
{
    if (runningSearch) {
        nextSearch = std::move(search);
        return;
    }
    runningSearch = std::move(search);
    std::shared_ptr<Search> job = runningSearch;
    searchWatcher.setFuture(QtConcurrent::run([job] {
        // Nothing thrown here may reach the event loop: a search that fails
        // leaves the error-diffused result in place.
        try {
            pipeline::convertCopy(job->original, job->result, *job->table.get(), job->factors, job->adjustment,
                                  job->options, job->tones, &job->reference);
            job->found = true;
        } catch (...) {
            job->found = false;
        }
    }));
}

const kgraph::GSBitmap& TFrmMain::searchReference()
{
    pipeline::ConversionSettings opened;
    opened.fit = openedFit.fit;
    opened.fitChosen = openedFit.chosen;
    if (openedFit.chosen)
        opened.square = openedFit.chosenSquare();
    const std::string name = fileNameBytes(EdtFileName->text());
    const std::string of = name + "\n" + std::to_string(static_cast<int>(opened.fit)) + "," + std::to_string(opened.fitChosen)
        + "," + std::to_string(opened.square.left) + "," + std::to_string(opened.square.top) + ","
        + std::to_string(opened.square.side);
    if (of != searchReferenceOf || !searchReferenceBitmap.header()) {
        // A file gone or changed since it was opened leaves the search the
        // picture it sees, as a search without a reference measures.
        try {
            pipeline::openReference(name, opened, searchReferenceBitmap);
        } catch (const std::exception&) {
            searchReferenceBitmap.assign(originalBitmap);
        }
        searchReferenceOf = of;
    }
    return searchReferenceBitmap;
}

void TFrmMain::searchFinished()
{
    if (!runningSearch || !searchWatcher.isFinished())
        return;
    const std::shared_ptr<Search> done = std::move(runningSearch);
    runningSearch.reset();
    if (done->found && done->generation == conversionGeneration && resultIsCurrent) {
        grayscaledBitmap.bitmapInfo = done->result.bitmapInfo;
        grayscaledBitmap.pixels = done->result.pixels;
        ++refinedResults;
        grayscaledBitmap.draw(ImgGrayscale->canvas(), 0, 0);
        ImgGrayscale->update();
        showInLargeView(done->adjustment);
    }
    if (nextSearch)
        startSearch(std::move(nextSearch));
}

void TFrmMain::finishRefining()
{
    while (runningSearch) {
        searchWatcher.waitForFinished();
        searchFinished();
    }
}

void TFrmMain::BtnResetClick()
{
    const bool loaded = pictureLoaded;
    pictureLoaded = false;
    EdtContrast->setText("100");
    EdtBrightness->setText("0");
    kgraph::resetGrayfactors(grayFactors);
    kgraph::resetColortable(colorTable);
    ChkFloydSteinberg->setChecked(true);
    // Every conversion setting: those of Options > Dithering and the tones too.
    ditherOptions = kgraph::ditheroptions_t{};
    tones = kgraph::tones_t{};
    spreadEachPicture = false;
    forgetSpreads();
    pictureLoaded = loaded;
    // The picture is read again with the stretch (keeping its square), then
    // converted once.
    setStretch(pipeline::Stretch::Bilinear);
    UpdateGrayscaledFile();
}

bool TFrmMain::mayReplace(const QString& fileName, const QString& caption)
{
    return !QFileInfo::exists(fileName)
        || formlib::Modals::current().ask(this, caption,
                                          QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName));
}

// Said before a file is chosen, so that no name is asked for in vain.
static const char* const notConverted = "The picture could not be converted; nothing was saved!";

void TFrmMain::BtnSaveBMPClick()
{
    finishRefining();
    if (!resultIsCurrent)
        throw platform::Exception(notConverted);
    SvdBMPFile.fileName = proposedName(".bmp");
    if (!chooseFile(SvdBMPFile))
        return;
    SvdBMPFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdBMPFile.fileName), pipeline::SaveKind::Bitmap));
    // Asked as for device files: replacing without a word lost users the
    // very picture they had open.
    if (!mayReplace(SvdBMPFile.fileName, "Save as BMP file"))
        return;
    pipeline::saveBitmap(grayscaledBitmap, fileNameBytes(SvdBMPFile.fileName));
    lastSavedFile = SvdBMPFile.fileName;
    lastSavedKind = pipeline::SaveKind::Bitmap;
}

void TFrmMain::BtnSaveKGSClick()
{
    finishRefining();
    if (!resultIsCurrent)
        throw platform::Exception(notConverted);
    // Refused, not changed: the device would show another name than the one typed.
    const QString problem = nameProblem();
    if (!problem.isEmpty())
        throw platform::Exception(problem.toStdString());
    SvdKGSFile.fileName = proposedName(".kgs");
    if (!chooseFile(SvdKGSFile))
        return;
    SvdKGSFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdKGSFile.fileName), pipeline::SaveKind::DevicePicture));
    if (!mayReplace(SvdKGSFile.fileName, "Save as KGS file"))
        return;
    pipeline::saveDevicePicture(grayscaledBitmap, pvFileName(), kgsFile, fileNameBytes(SvdKGSFile.fileName));
    lastSavedFile = SvdKGSFile.fileName;
    lastSavedKind = pipeline::SaveKind::DevicePicture;
}

void TFrmMain::Button1Click()
{
    formlib::Modals::current().message(this, "About Shadeport for PV", aboutText(), QMessageBox::Information);
}

void TFrmMain::BtnCloseClick()
{
    close();
}

void TFrmMain::BtnAdjustColorsClick()
{
    if (FrmColors->execute(*colorTable.get()))
        UpdateGrayscaledFile();
}

void TFrmMain::BtnAdjustFactorsClick()
{
    if (FrmGrayscaleFactors->execute(grayFactors))
        UpdateGrayscaledFile();
}

namespace {

// One local file, offered for copying: the drop only reads it, so a drag
// source must never take the answer as leave to delete its file.
bool takeAsCopy(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile()
        || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void TFrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    takeAsCopy(event);
}

void TFrmMain::dragMoveEvent(QDragMoveEvent* event)
{
    takeAsCopy(event);
}

void TFrmMain::dropEvent(QDropEvent* event)
{
    if (!takeAsCopy(event))
        return;
    // Opened once the drag has ended, so that an error box does not hold
    // up the drag source.
    const QString fileName = event->mimeData()->urls().first().toLocalFile();
    QTimer::singleShot(0, this, [this, fileName] { openRequested(fileName); });
}
