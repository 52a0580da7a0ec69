#include "main_unit.h"

#include "batchdialog.h"
#include "choosesquare_unit.h"
#include "colors_unit.h"
#include "grayscalefactors_unit.h"
#include "pipeline/formats.h"
#include "pipeline/pipeline.h"
#include "pipeline/settingsfile.h"
#include "pipeline/version.h"
#include "platform/runtime.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QEventLoop>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QValidator>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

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
      SvdPNGFile(formlib::FileDialog::Kind::Save, "PNG pictures (*.png)|*.png", true),
      digitsOnly(this)
{
    OpdFile.title = "Open picture";
    SvdKGSFile.title = "Save as KGS file";
    SvdBMPFile.title = "Save as BMP file";
    SvdPNGFile.title = "Save as PNG";
    SvdSettings.title = "Save settings";
    OpdSettings.title = "Load settings";
    // The non-square choice the user made last time, and the grays of the
    // PV it was calibrated to.
    document.setFitChoice(nonSquarePictures());
    pipeline::ConversionSettings calibrated = document.settings();
    calibratedDefaults(calibrated);
    document.change(calibrated);
    document.setReader([this](pipeline::Document::Opening& opening) { return readAgain(opening); });
    buildControls();
    buildViewControls();
    buildMenus();
    for (QLineEdit* field : {EdtContrast, EdtBrightness}) {
        field->installEventFilter(&digitsOnly);
        field->installEventFilter(this);
    }
    EdtPVFileName->installEventFilter(this);
    updateUndoActions();
    updateActions();
}

TFrmMain::~TFrmMain()
{
    // The worker holds only its own copies; it is let finish so that no
    // thread outlives the window that started it.
    searchAgain = false;
    searchWatcher.waitForFinished();
    if (busyForReference)
        QGuiApplication::restoreOverrideCursor();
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
    StbMain = new formlib::StatusBar(this);
    StbMain->setSizeGripEnabled(false);
    frame->addWidget(StbMain);
    // A normal widget: a command's message covers it for a while, then it is back.
    LblNameProblem = new formlib::ElidedLabel(StbMain);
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
    UpdBrightness = new formlib::UpDown(GpbImage, EdtBrightness, kgraph::minimumBrightness, kgraph::maximumBrightness, 0);
    UpdBrightness->setGeometry(137, 236, 15, 21);
    BtnAdjustColors = button(GpbImage, "Adjust colors", 184, 203, 176, 25);
    BtnAdjustFactors = button(GpbImage, "Adjust grayscale conversion", 184, 234, 176, 25);
    ChkFloydSteinberg = new QCheckBox("Floyd-Steinberg dithering", GpbImage);
    ChkFloydSteinberg->setGeometry(16, 269, 160, 17);
    ChkFloydSteinberg->setChecked(true);
    BtnReset = button(GpbImage, "Reset", 264, 265, 96, 25);

    // Tab order: as the window is read, the rows at the top, then the
    // picture group row by row (each spinner after its field), then the
    // buttons below the column of saves (the spread button joins that
    // column where it is made).
    QWidget* order[] = {EdtFileName,     BtnFileOpen,       EdtPVFileName, BtnSaveKGS,      BtnSaveBMP,
                        EdtContrast,     UpdContrast,       BtnAdjustColors, EdtBrightness, UpdBrightness,
                        BtnAdjustFactors, ChkFloydSteinberg, BtnReset,      Button1,         BtnClose};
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
    // Each change of a field is a step of undo; keys typed one after
    // another into one field are one.
    const std::pair<QLineEdit*, const char*> typedFields[] = {{EdtContrast, "contrast"}, {EdtBrightness, "brightness"}};
    for (const auto& [field, name] : typedFields) {
        connect(field, &QLineEdit::textChanged, this, [this, name = name] {
            formlib::guarded(this, [this, name] {
                if (showingSettings)
                    return;
                const std::string before = document.conversionText();
                const auto record = qScopeGuard([&] { recordStep(before, name, true); });
                UpdateGrayscaledFile();
            });
        });
    }
    // The platform's click event of a check box also follows changes made by the program.
    connect(ChkFloydSteinberg, &QCheckBox::toggled, this, handledStep(&TFrmMain::UpdateGrayscaledFile, "Floyd-Steinberg dithering"));
    connect(&searchWatcher, &QFutureWatcherBase::finished, this, handled(&TFrmMain::searchFinished));
    connect(BtnReset, &QPushButton::clicked, this, handledStep(&TFrmMain::BtnResetClick, "Reset"));
    connect(BtnAdjustColors, &QPushButton::clicked, this, handledStep(&TFrmMain::BtnAdjustColorsClick, "grays"));
    connect(BtnAdjustFactors, &QPushButton::clicked, this,
            handledStep(&TFrmMain::BtnAdjustFactorsClick, "grayscale factors"));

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

bool TFrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Undo and redo are the window's in its fields too, never a field's own
    // (which would take back keys the document has already taken).
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : {ActUndo, ActRedo})
            if (action && action->shortcuts().contains(pressed))
                return true;
    }
    // Escape in a field holding a refused value takes back the value in use.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && (watched == EdtContrast || watched == EdtBrightness) && !notConvertedReason().empty()) {
        showSettings();
        updateActions();
        return true;
    }
    return QWidget::eventFilter(watched, event);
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
    ActConvertBatch = command(MnuFile, "Con&vert several pictures...", QKeySequence(), &TFrmMain::ActConvertBatchClick);
    MnuFile->addSeparator();
    ActSaveKGS = command(MnuFile, "Save as &KGS file...", QKeySequence(Qt::CTRL | Qt::Key_S), &TFrmMain::BtnSaveKGSClick);
    ActSaveBMP = command(MnuFile, "Save as &BMP file...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                         &TFrmMain::BtnSaveBMPClick);
    ActSavePNG = command(MnuFile, "Save as &PNG...", QKeySequence(), &TFrmMain::ActSavePNGClick);
    MnuFile->addSeparator();
    MnuFile->addActions({ActSaveSettings, ActLoadSettings, ActCopyCommandLine});
    MnuFile->addSeparator();
    ActQuit = command(MnuFile, "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TFrmMain::BtnCloseClick);

    MnuEdit = MnuMain->addMenu("&Edit");
    MnuEdit->addActions({ActUndo, ActRedo});
    // A greyed command's tooltip says why it is greyed.
    for (QMenu* menu : {MnuFile, MnuEdit})
        menu->setToolTipsVisible(true);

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
        connect(action, &QAction::triggered, this, [this, i] {
            formlib::guarded(this, [this, i] { setNonSquarePictures(static_cast<pipeline::FitChoice>(i)); });
        });
    }
    GrpNonSquare->actions().at(static_cast<int>(document.fitChoice()))->setChecked(true);
    MnuOptions->addAction(ActDithering);
    MnuOptions->addAction(ActTones);
    MnuOptions->addAction(ActPanel);

    MnuHelp = MnuMain->addMenu("&Help");
    ActAbout = command(MnuHelp, "&About...", QKeySequence(), &TFrmMain::Button1Click);

    rebuildRecentMenu();
    fitToMenu();
}

pipeline::FitChoice TFrmMain::nonSquarePictures() const
{
    const QString stored = formlib::settings()->value(nonSquareKey).toString();
    for (int i = 0; i < 4; ++i)
        if (stored == nonSquareNames[i])
            return static_cast<pipeline::FitChoice>(i);
    return pipeline::FitChoice::Refuse;
}

void TFrmMain::setNonSquarePictures(pipeline::FitChoice fitChoice)
{
    // A step of undo as the settings' changes are, the picture fitted again
    // as it was when it is undone.
    const std::string before = document.settingsText();
    const auto record = qScopeGuard([this, &before] {
        document.recordFitStep(before, "non-square pictures");
        updateUndoActions();
    });
    const bool pictureToCut = document.pictureState() != pipeline::PictureState::None && !document.devicePicture();
    if (fitChoice == pipeline::FitChoice::Choose && pictureToCut) {
        // The square is chosen on the open picture now; cancelled, nothing changes.
        if (!chooseSquareOnPicture()) {
            showSettings();
            return;
        }
    } else {
        take(document.setFitChoice(fitChoice));
    }
    rememberFitChoice();
    showSettings();
    showOriginal();
    UpdateGrayscaledFile();
}

void TFrmMain::rememberFitChoice()
{
    formlib::settings()->setValue(nonSquareKey, nonSquareNames[static_cast<int>(document.fitChoice())]);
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
    // A field holding a refused value holds up every command that would
    // write or copy the settings, as the factors dialog does while open.
    const QString refusedField = QString::fromStdString(notConvertedReason());
    const QString bitmapProblem = !refusedField.isEmpty()
        ? refusedField
        : QString::fromStdString(document.saveProblem(pipeline::SaveKind::Bitmap));
    const QString deviceProblem = !refusedField.isEmpty() ? refusedField : saveKGSHint();
    const QString nameWarning = nameProblem();
    BtnSaveBMP->setEnabled(bitmapProblem.isEmpty());
    ActSaveBMP->setEnabled(bitmapProblem.isEmpty());
    ActSavePNG->setEnabled(bitmapProblem.isEmpty());
    ActSavePNG->setStatusTip(bitmapProblem);
    BtnSaveBMP->setToolTip(bitmapProblem);
    ActSaveBMP->setStatusTip(bitmapProblem);
    BtnSaveKGS->setEnabled(deviceProblem.isEmpty());
    ActSaveKGS->setEnabled(deviceProblem.isEmpty());
    BtnSaveKGS->setToolTip(deviceProblem.isEmpty() ? nameWarning : deviceProblem);
    ActSaveKGS->setStatusTip(deviceProblem.isEmpty() ? nameWarning : deviceProblem);
    const QString nameHint = deviceProblem.isEmpty() ? nameWarning : deviceProblem;
    EdtPVFileName->setToolTip(nameHint.isEmpty() ? QStringLiteral("The name the PV shows: 1 to %1 characters.")
                                                       .arg(kpv::maximumNameLength)
                                                 : nameHint);
    MnuRecent->setEnabled(!MnuRecent->isEmpty());
    // The command line names the open picture: there is none without one.
    // A picture waiting for a fit has no settings that convert it: the
    // converter would refuse them as the window does.
    const QString waiting = document.pictureState() == pipeline::PictureState::WaitingForFit
        ? waitingHint()
        : QString();
    const QString noSettings = !refusedField.isEmpty() ? refusedField : waiting;
    const QString noCommand = document.pictureState() == pipeline::PictureState::None
        ? QString("Open a picture to copy the command that converts it.")
        : noSettings;
    ActCopyCommandLine->setEnabled(noCommand.isEmpty());
    ActCopyCommandLine->setStatusTip(noCommand);
    ActCopyCommandLine->setToolTip(noCommand);
    // A batch converts with the settings in use, which a marked field does not show.
    ActConvertBatch->setEnabled(refusedField.isEmpty());
    ActConvertBatch->setStatusTip(refusedField);
    ActConvertBatch->setToolTip(refusedField);
    ActSaveSettings->setEnabled(noSettings.isEmpty());
    ActSaveSettings->setStatusTip(noSettings);
    ActSaveSettings->setToolTip(noSettings);
    updateSpreadActions();
}

QString TFrmMain::waitingHint() const
{
    return QString::fromStdString(document.waitingReason()->message).section('\n', 0, 0)
        + " \u2013 choose a fit in Options > Non-square pictures.";
}

QString TFrmMain::saveKGSHint() const
{
    const std::size_t length = pvFileName().size();
    if (length == 0)
        return QStringLiteral("Type a PV file name of 1 to %1 characters to save as KGS file.")
            .arg(kpv::maximumNameLength);
    if (length > kpv::maximumNameLength)
        return QStringLiteral("The PV file name has %1 characters; the PV takes at most %2.")
            .arg(length)
            .arg(kpv::maximumNameLength);
    if (document.pictureState() == pipeline::PictureState::None)
        return QStringLiteral("Open a picture to save it as KGS file.");
    if (!document.hasPicture())
        return QString::fromStdString(document.saveProblem(pipeline::SaveKind::DevicePicture));
    // A name the PV cannot show, or one of blanks only, stays savable: the
    // save says why it is refused, as the field's warning does.
    return QString();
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
    return pipeline::deviceNameFromUtf8(document.deviceName()).text;
}

QString TFrmMain::nameProblem() const
{
    const std::string problem = document.deviceNameProblem();
    return problem.empty() ? QString() : "PV file name: " + QString::fromStdString(problem);
}

void TFrmMain::EdtPVFileNameChange()
{
    document.setDeviceName(EdtPVFileName->text().toStdString());
    // Said while the name is typed, once there is a picture to save.
    showWarning();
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

bool TFrmMain::chooseSquareOnPicture()
{
    // Shown as large as the chooser shows it, read as the fits read it (a
    // preview, never the whole picture); the square is in its own pixels.
    kgraph::GSBitmap shown;
    pipeline::WholeSize size;
    pipeline::openPreview(document.fileName(), SquarePicker::largestSide, shown, &size);
    // A square picture is its own square: there is nothing to choose.
    if (size.width == size.height) {
        take(document.setFitChoice(pipeline::FitChoice::Choose));
        return true;
    }
    // The chooser starts at the square chosen before, where it lies inside.
    // Else at the square crop takes, which is taken on the picture as read
    // (a JPEG at its DCT scale, rounded up as the decoder rounds).
    const std::size_t readWidth = (size.width + size.scale - 1) / size.scale;
    const std::size_t readHeight = (size.height + size.scale - 1) / size.scale;
    pipeline::SquareWindow window =
        pipeline::squareOfWindow(pipeline::windowFor(readWidth, readHeight, pipeline::Fit::Crop), size);
    if (const std::optional<pipeline::SquareWindow> chosen = document.chosenSquare())
        if (pipeline::squareInside(*chosen, size.width, size.height))
            window = *chosen;
    TFrmChooseSquare chooser(this);
    if (!chooser.execute(shown, size, window))
        return false;
    take(document.chooseSquare(window));
    return true;
}

void TFrmMain::offerFit()
{
    if (document.pictureState() != pipeline::PictureState::WaitingForFit)
        return;
    if (document.wantsSquare()) {
        if (chooseSquareOnPicture()) {
            showOriginal();
            UpdateGrayscaledFile();
        }
        return;
    }
    // The fits are offered in the refusal itself; the one taken is the
    // choice for the pictures after it too.
    const QString text = QString::fromStdString(document.waitingReason()->message)
        + "\n\nPictures that are not square can be cropped, padded or cut to a square of your choice: "
          "Options > Non-square pictures.";
    const int answer = formlib::Modals::current().choose(
        this, "Shadeport for PV", text, {"&Crop to the centred square", "&Pad onto white", "C&hoose the square..."});
    if (answer >= 0)
        setNonSquarePictures(static_cast<pipeline::FitChoice>(answer + 1));
}

void TFrmMain::showOriginal()
{
    ImgOriginal->clear();
    if (document.hasPicture())
        document.original().draw(ImgOriginal->canvas(), 0, 0);
    ImgOriginal->update();
    // The result and the large view show no picture until this one is
    // converted: a conversion that fails must not leave another picture's
    // result beside it.
    ImgGrayscale->clear();
    shownRevision = 0;
    // Empty panes say why: the picture waits for a fit.
    if (document.pictureState() == pipeline::PictureState::WaitingForFit)
        StbMain->showMessage(waitingHint());
    else if (StbMain->currentMessage() == waitedHint)
        StbMain->clearMessage();
    waitedHint = document.pictureState() == pipeline::PictureState::WaitingForFit ? waitingHint() : QString();
    showInLargeView();
    updateActions();
}

void TFrmMain::openFile(const QString& fileName)
{
    const std::string name = fileNameBytes(fileName);
    const QString shownName = QFileInfo(fileName).fileName();
    try {
        if (!readPicture(name, shownName))
            return;
    } catch (const std::exception& error) {
        // The picture open before stays, and the status line no longer
        // says that this one opens.
        StbMain->showMessage("Could not open " + shownName + ": " + QString::fromUtf8(error.what()), messageTime);
        throw;
    }
    // What the status bar last said belonged to the picture before.
    StbMain->clearMessage();
    if (fileName != EdtFileName->text())
        lastSavedFile.clear();
    EdtFileName->setText(fileName);
    // The fields keep what the user typed; the name is the picture's, cut
    // to what the PV takes as the converter cuts it when none is given.
    QString proposedDeviceName = QString::fromStdString(document.deviceName());
    if (deviceLength(proposedDeviceName) > static_cast<int>(kpv::maximumNameLength)) {
        const QList<uint> characters = proposedDeviceName.toUcs4().mid(0, kpv::maximumNameLength);
        proposedDeviceName = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size());
        StbMain->showMessage(QStringLiteral("The PV file name is cut to %1 characters, as the converter cuts it: \"%2\"")
                                 .arg(kpv::maximumNameLength)
                                 .arg(proposedDeviceName),
                             messageTime);
    }
    EdtPVFileName->setText(proposedDeviceName);
    GrpNonSquare->actions().at(static_cast<int>(document.fitChoice()))->setChecked(true);
    EdtPVFileNameChange();
    rememberRecentFile(fileName);
    showOriginal();
    offerFit();
    UpdateGrayscaledFile();
}

bool TFrmMain::readPicture(const std::string& name, const QString& shownName)
{
    // A large picture takes a while: it is read on another thread while the
    // cursor and the status line say so, and after a moment a dialog offers
    // to cancel it. A file that cannot be read changes nothing; a picture
    // its fit refuses is the open picture, waiting for a fit.
    const QString opening = "Opening " + shownName + "\u2026";
    StbMain->showMessage(opening);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    // Shared with the reading thread, which may outlive a cancel.
    auto reading = std::make_shared<pipeline::Document::Opening>();
    document.beginOpening(name, *reading);
    QFutureWatcher<void> watcher;
    QEventLoop waiting;
    connect(&watcher, &QFutureWatcherBase::finished, &waiting, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([reading, read = readOpening] {
        read(*reading);
        // A fit refuses a picture by the size its header gives, before its
        // pixels are read: a damaged file must not wait for a fit it can
        // never take, so it is read whole once (cropped, which reads as
        // little as any fit), and its failure is the opening's.
        if (reading->fitted.refusal && !reading->failure) {
            try {
                kgraph::GSBitmap readable;
                pipeline::openPicture(reading->fileName, readable, pipeline::Fit::Crop, reading->settings.stretch);
            } catch (...) {
                reading->failure = std::current_exception();
            }
        }
    }));
    if (!waitForReading(watcher, opening, "Open picture")) {
        // Given up: the thread finishes on its own and its picture is dropped.
        StbMain->showMessage("Opening " + shownName + " was cancelled.", messageTime);
        return false;
    }
    document.endOpening(*reading);
    return true;
}

bool TFrmMain::waitForReading(QFutureWatcher<void>& watcher, const QString& doing, const QString& title)
{
    QEventLoop waiting;
    connect(&watcher, &QFutureWatcherBase::finished, &waiting, &QEventLoop::quit);
    QTimer::singleShot(openingPatience, &waiting, &QEventLoop::quit);
    if (!watcher.isFinished())
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    if (watcher.isFinished())
        return true;
    QProgressDialog progress(doing, "Cancel", 0, 0, this);
    progress.setWindowTitle(title);
    progress.setMinimumDuration(0);
    connect(&watcher, &QFutureWatcherBase::finished, &progress, &QDialog::accept);
    if (!watcher.isFinished())
        formlib::Modals::current().showModal(progress);
    return watcher.isFinished();
}

bool TFrmMain::readAgain(pipeline::Document::Opening& opening)
{
    // A change of the fit, the square or the stretch (Best quality's area
    // stretch, whose reference comes from the same reading) reads the
    // picture again: as an open reads it, on another thread, with Cancel
    // after a moment, which leaves the settings as they were.
    const QString shownName = QFileInfo(fileNameText(opening.fileName)).fileName();
    const QString doing = "Reading " + shownName + "\u2026";
    StbMain->showMessage(doing);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    // Shared with the reading thread, which may outlive a cancel.
    auto reading = std::make_shared<pipeline::Document::Opening>();
    reading->fileName = opening.fileName;
    reading->settings = opening.settings;
    reading->choosing = opening.choosing;
    QFutureWatcher<void> watcher;
    watcher.setFuture(QtConcurrent::run([reading, read = readOpening] { read(*reading); }));
    if (!waitForReading(watcher, doing, "Read picture")) {
        StbMain->showMessage("Reading " + shownName + " was cancelled.", messageTime);
        return false;
    }
    StbMain->clearMessage();
    pipeline::Document::Fitted& fitted = opening.fitted;
    const pipeline::Document::Fitted& read = reading->fitted;
    fitted.picture.bitmapInfo = read.picture.bitmapInfo;
    fitted.picture.pixels = read.picture.pixels;
    fitted.reference.bitmapInfo = read.reference.bitmapInfo;
    fitted.reference.pixels = read.reference.pixels;
    fitted.area = read.area;
    fitted.storedName = read.storedName;
    fitted.devicePicture = read.devicePicture;
    fitted.refusal = read.refusal;
    opening.failure = reading->failure;
    return true;
}

std::string TFrmMain::fieldRefusal(const SettingField& shown) const
{
    // Read as the converter reads the option's value: what it refuses,
    // with its words, is what the field is marked with.
    const pipeline::ConversionOption& option = *pipeline::optionOfKey(shown.key);
    pipeline::ConversionSettings read = document.settings();
    try {
        option.parse(option, shown.field->text().toStdString(), read);
    } catch (const pipeline::OptionError& error) {
        return shown.caption->text().toStdString() + " " + error.what();
    }
    return std::string();
}

void TFrmMain::markFields()
{
    for (const SettingField& shown : settingFields()) {
        if (!shown.field)
            continue;
        const QString refusal = QString::fromStdString(fieldRefusal(shown));
        // Kept as typed, and plainly not the value in use.
        shown.field->setStyleSheet(refusal.isEmpty() ? QString() : "QLineEdit { background: #ffd7d7; color: #a00000; }");
        shown.field->setToolTip(refusal.isEmpty() ? QString() : refusal + "\nEscape takes back the value in use.");
    }
    showWarning();
}

void TFrmMain::showWarning()
{
    // One line says what keeps the picture from being saved: a refused
    // field first, else a name the PV cannot show.
    QString problem = QString::fromStdString(notConvertedReason());
    if (problem.isEmpty() && document.hasPicture())
        problem = nameProblem();
    LblNameProblem->setText(problem.isEmpty() ? QString() : QString::fromUtf8("\u26A0 ") + problem);
}

std::vector<TFrmMain::SettingField> TFrmMain::settingFields() const
{
    // Brightness is read before contrast, so its error is the one told
    // when both fields are wrong.
    return {{"brightness", EdtBrightness, Label5, nullptr},
            {"contrast", EdtContrast, Label4, nullptr},
            {"dithering", nullptr, nullptr, ChkFloydSteinberg}};
}

void TFrmMain::showSettings()
{
    const bool before = showingSettings;
    showingSettings = true;
    const pipeline::ConversionSettings& settings = document.settings();
    for (const SettingField& shown : settingFields()) {
        const pipeline::ConversionOption& option = *pipeline::optionOfKey(shown.key);
        const std::string value = option.format(settings);
        if (shown.field) {
            // A field whose value is the setting's keeps its text as typed;
            // one the document refused shows the value in use again.
            bool same = false;
            pipeline::ConversionSettings read = settings;
            try {
                option.parse(option, shown.field->text().toStdString(), read);
                same = option.format(read) == value;
            } catch (const pipeline::OptionError&) {
            }
            if (!same)
                shown.field->setText(QString::fromStdString(value));
        } else if (shown.box) {
            shown.box->setChecked(value == "on");
        }
    }
    if (EdtPVFileName->text().toStdString() != document.deviceName())
        EdtPVFileName->setText(QString::fromStdString(document.deviceName()));
    if (GrpNonSquare)
        GrpNonSquare->actions().at(static_cast<int>(document.fitChoice()))->setChecked(true);
    showingSettings = before;
    markFields();
}

void TFrmMain::take(const std::optional<pipeline::Refusal>& refused)
{
    // A reading the user cancelled changed nothing and has been told.
    if (refused && refused->givenUp)
        throw formlib::AlreadyReported();
    if (refused)
        throw platform::Exception(refused->message);
}

void TFrmMain::takeFields()
{
    // A field the converter would refuse is kept as typed and marked, and
    // the document keeps the value in use: the others are taken.
    std::vector<std::pair<std::string, std::string>> values;
    for (const SettingField& shown : settingFields()) {
        if (shown.field) {
            if (fieldRefusal(shown).empty())
                values.emplace_back(shown.key, shown.field->text().toStdString());
        } else if (shown.box) {
            values.emplace_back(shown.key, shown.box->isChecked() ? "on" : "off");
        }
    }
    const std::optional<pipeline::Refusal> refused = document.change(values);
    markFields();
    take(refused);
}

void TFrmMain::UpdateGrayscaledFile()
{
    if (showingSettings)
        return;
    takeFields();
    showResult();
}

void TFrmMain::showResult()
{
    updateActions();
    if (!document.hasPicture())
        return;
    const pipeline::DocumentResult& result = document.preview();
    if (result.revision != shownRevision) {
        shownRevision = result.revision;
        ++conversions;
    }
    result.picture.draw(ImgGrayscale->canvas(), 0, 0);
    ImgGrayscale->update();
    showInLargeView();
    if (!result.final)
        startSearch();
}

void TFrmMain::startSearch()
{
    if (runningSearch) {
        searchAgain = true;
        return;
    }
    searchAgain = false;
    auto job = std::make_shared<pipeline::Document::Job>();
    document.job(*job);
    runningSearch = job;
    // Reading the picture for its reference takes a while: the window stays
    // in use, and the cursor says that work goes on.
    if (job->readsReference && !busyForReference) {
        busyForReference = true;
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
    searchWatcher.setFuture(QtConcurrent::run([job] {
        // Nothing thrown here may reach the event loop: a search that fails
        // leaves the starting point in place.
        try {
            pipeline::Document::run(*job);
        } catch (...) {
            job->done = false;
        }
    }));
}

void TFrmMain::searchFinished()
{
    if (!runningSearch || !searchWatcher.isFinished())
        return;
    const std::shared_ptr<pipeline::Document::Job> done = std::move(runningSearch);
    runningSearch.reset();
    if (busyForReference) {
        busyForReference = false;
        QGuiApplication::restoreOverrideCursor();
    }
    if (document.offer(*done)) {
        ++refinedResults;
        document.lastResult().picture.draw(ImgGrayscale->canvas(), 0, 0);
        ImgGrayscale->update();
        showInLargeView();
    }
    if (searchAgain && document.hasPicture() && !document.resultIsCurrent())
        startSearch();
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
    const std::string before = document.settingsText();
    document.resetSettings();
    // The calibration is the PV's, not a setting of this picture.
    pipeline::ConversionSettings calibrated = document.settings();
    calibratedDefaults(calibrated);
    document.change(calibrated);
    showSettings();
    showOriginal();
    // Converted once, from the fields now showing the defaults.
    UpdateGrayscaledFile();
    if (document.settingsText() == before)
        StbMain->showMessage("Reset changes nothing: every setting is at its default already.", messageTime);
}

bool TFrmMain::mayReplace(const QString& fileName, const QString& caption)
{
    return !QFileInfo::exists(fileName)
        || formlib::Modals::current().ask(this, caption,
                                          QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName));
}

std::string TFrmMain::notConvertedReason() const
{
    for (const SettingField& shown : settingFields())
        if (shown.field)
            if (std::string refusal = fieldRefusal(shown); !refusal.empty())
                return refusal;
    return std::string();
}

namespace {

// Said before a file is chosen, so that no name is asked for in vain; it
// names the field to mend.
std::string notConverted(const std::string& reason)
{
    return "The picture could not be converted" + (reason.empty() ? std::string() : " (" + reason + ")")
        + "; nothing was saved!";
}

} // namespace

void TFrmMain::BtnSaveBMPClick()
{
    finishRefining();
    // What is saved is what the fields show: a field the document refused
    // leaves nothing to save.
    if (const std::string reason = notConvertedReason(); !reason.empty() || !document.hasPicture())
        throw platform::Exception(notConverted(reason));
    SvdBMPFile.fileName = proposedName(".bmp");
    // Its preview pane shows the picture to be saved until a file is chosen.
    SvdBMPFile.pendingPicture = formlib::imageOfPicture(document.result().picture);
    if (!chooseFile(SvdBMPFile))
        return;
    SvdBMPFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdBMPFile.fileName), pipeline::SaveKind::Bitmap));
    // Asked as for device files: replacing without a word lost users the
    // very picture they had open.
    if (!mayReplace(SvdBMPFile.fileName, "Save as BMP file"))
        return;
    document.save(pipeline::SaveKind::Bitmap, fileNameBytes(SvdBMPFile.fileName));
    lastSavedFile = SvdBMPFile.fileName;
    lastSavedKind = pipeline::SaveKind::Bitmap;
}

void TFrmMain::ActSavePNGClick()
{
    finishRefining();
    if (const std::string reason = notConvertedReason(); !reason.empty() || !document.hasPicture())
        throw platform::Exception(notConverted(reason));
    SvdPNGFile.fileName = proposedName(".png");
    SvdPNGFile.pendingPicture = formlib::imageOfPicture(document.result().picture);
    if (!chooseFile(SvdPNGFile))
        return;
    SvdPNGFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdPNGFile.fileName), pipeline::SaveKind::Png));
    // The open picture may itself be a PNG: replacing it is asked first.
    if (!mayReplace(SvdPNGFile.fileName, "Save as PNG"))
        return;
    document.save(pipeline::SaveKind::Png, fileNameBytes(SvdPNGFile.fileName));
    lastSavedFile = SvdPNGFile.fileName;
    lastSavedKind = pipeline::SaveKind::Png;
}

void TFrmMain::BtnSaveKGSClick()
{
    finishRefining();
    if (const std::string reason = notConvertedReason(); !reason.empty() || !document.hasPicture())
        throw platform::Exception(notConverted(reason));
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
    document.save(pipeline::SaveKind::DevicePicture, fileNameBytes(SvdKGSFile.fileName));
    lastSavedFile = SvdKGSFile.fileName;
    lastSavedKind = pipeline::SaveKind::DevicePicture;
}

void TFrmMain::ActConvertBatchClick()
{
    if (const std::string reason = notConvertedReason(); !reason.empty())
        throw platform::Exception(reason);
    BatchDialog dialog(this);
    dialog.setSettings(document.settings());
    dialog.execute();
}

void TFrmMain::Button1Click()
{
    formlib::Modals::current().message(this, "About Shadeport for PV", aboutText(), QMessageBox::Information);
}

void TFrmMain::BtnCloseClick()
{
    close();
}

ucl::stl::ArrayPtr<kgraph::colortable_t> TFrmMain::colorTable() const
{
    auto table = kgraph::createColortable(8);
    pipeline::setColortableGrays(*table.get(), document.settings().grays);
    return table;
}

void TFrmMain::BtnAdjustColorsClick()
{
    auto table = colorTable();
    const bool accepted = FrmColors->execute(*table.get(), [this](const std::string& grays) {
        const std::optional<pipeline::Refusal> refused = document.change("grays", grays);
        return refused ? refused->key + ": " + refused->message : std::string();
    });
    if (accepted)
        UpdateGrayscaledFile();
}

void TFrmMain::BtnAdjustFactorsClick()
{
    kgraph::grayfactors_t factors = document.settings().factors;
    // The dialog stays open on a refusal, with what was typed, until the
    // factors are taken or the dialog is cancelled.
    const bool accepted = FrmGrayscaleFactors->execute(factors, [this](const kgraph::grayfactors_t& proposed) {
        pipeline::ConversionSettings settings = document.settings();
        settings.factors = proposed;
        const std::optional<pipeline::Refusal> refused = document.change(settings);
        return refused ? refused->key + ": " + refused->message : std::string();
    });
    if (accepted)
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
