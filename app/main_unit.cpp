#include "main_unit.h"

#include "colors_unit.h"
#include "grayscalefactors_unit.h"
#include "pipeline/pipeline.h"
#include "pipeline/version.h"
#include "platform/runtime.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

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

} // namespace

TFrmMain::TFrmMain(QWidget* owner)
    : QWidget(owner),
      OpdFile(formlib::FileDialog::Kind::Open,
              "All supported picture files (*.bmp;*.dib;*.kgs)|*.bmp;*.dib;*.kgs|KELVORA GrayScale Picture files "
              "(*.kgs)|*.kgs|Bitmap files (*.bmp;*.dib)|*.bmp;*.dib|All files (*.*)|*.*",
              true),
      SvdKGSFile(formlib::FileDialog::Kind::Save, "KELVORA GrayScale Picture files (*.kgs)|*.kgs", false),
      SvdBMPFile(formlib::FileDialog::Kind::Save, "Bitmap files (*.bmp)|*.bmp", true),
      pictureLoaded(false),
      digitsOnly(this)
{
    buildControls();
    buildViewControls();
    colorTable = kgraph::createColortable(8);
    kgraph::resetColortable(colorTable);
    EdtContrast->installEventFilter(&digitsOnly);
    EdtBrightness->installEventFilter(&digitsOnly);
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::buildControls()
{
    setWindowTitle("Shadeport for PV");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(526, 387);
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

    Label1 = label(this, "File:", 8, 11);
    EdtFileName = edit(this, "", 48, 8, 439, 21);
    EdtFileName->setReadOnly(true);
    BtnFileOpen = button(this, "...", 495, 6, 23, 25);
    Label6 = label(this, "PV file name:", 8, 45);
    EdtPVFileName = edit(this, "", 92, 42, 293, 21);
    BtnSaveKGS = button(this, "Save as KGS file", 397, 40, 121, 25);
    BtnSaveKGS->setEnabled(false);
    BtnSaveBMP = button(this, "Save as BMP file", 397, 71, 121, 25);
    BtnSaveBMP->setEnabled(false);
    GpbImage = new QGroupBox("Picture", this);
    GpbImage->setGeometry(8, 78, 377, 300);
    Button1 = button(this, "About...", 397, 322, 121, 25);
    BtnClose = button(this, "Close", 397, 353, 121, 25);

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

    // Every handler runs inside the dispatch, so an engine error reaches the
    // error box as the form library's exception with its message. (The
    // picture group's handlers raise engine errors too: factors that add up
    // to 0 cannot be normalised.)
    auto handled = [this](void (TFrmMain::*handler)()) {
        return [this, handler] { formlib::guarded(this, [this, handler] { (this->*handler)(); }); };
    };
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
    connect(BtnReset, &QPushButton::clicked, this, handled(&TFrmMain::BtnResetClick));
    connect(BtnAdjustColors, &QPushButton::clicked, this, handled(&TFrmMain::BtnAdjustColorsClick));
    connect(BtnAdjustFactors, &QPushButton::clicked, this, handled(&TFrmMain::BtnAdjustFactorsClick));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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

void TFrmMain::EdtPVFileNameChange()
{
    const std::size_t length = pvFileName().size();
    BtnSaveKGS->setEnabled(length >= 1 && length <= kpv::maximumNameLength && pictureLoaded);
}

void TFrmMain::BtnFileOpenClick()
{
    if (!formlib::Modals::current().chooseFile(this, OpdFile))
        return;
    openFile(OpdFile.fileName);
}

void TFrmMain::openFile(const QString& fileName)
{
    const std::string name = fileNameBytes(fileName);
    switch (pipeline::kindOfFile(name)) {
    case pipeline::FileKind::Bitmap:
        pipeline::openBitmap(name, originalBitmap, pipeline::Fit::Square, stretch);
        EdtPVFileName->setText(fileNameText(platform::NameWithoutExtension(name)));
        break;
    case pipeline::FileKind::DevicePicture: {
        const std::string stored = pipeline::openDevicePicture(name, kgsFile, originalBitmap);
        EdtPVFileName->setText(QString::fromStdString(pipeline::utf8FromWindows1252(stored)));
        break;
    }
    case pipeline::FileKind::Unknown:
        throw platform::Exception("Unknown file type!");
    }
    // The working picture still belongs to the picture opened before.
    resultIsCurrent = false;
    EdtFileName->setText(fileName);
    pictureLoaded = true;
    originalBitmap.draw(ImgOriginal->canvas(), 0, 0);
    UpdateGrayscaledFile();
    ImgOriginal->update();
    EdtPVFileNameChange();
    BtnSaveBMP->setEnabled(true);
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
    const int brightness = platform::StrToInt(EdtBrightness->text().toStdString());
    const int contrast = platform::StrToInt(EdtContrast->text().toStdString());
    const kgraph::adjustment_t adjustment{contrast, brightness};
    kgraph::GSBitmap result;
    pipeline::convertCopy(originalBitmap, result, *colorTable.get(), grayFactors, adjustment, dithering);
    grayscaledBitmap.bitmapInfo = result.bitmapInfo;
    grayscaledBitmap.pixels = result.pixels;
    resultIsCurrent = true;
    ++conversions;
    grayscaledBitmap.draw(ImgGrayscale->canvas(), 0, 0);
    ImgGrayscale->update();
    showInLargeView(adjustment);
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
    pictureLoaded = loaded;
    UpdateGrayscaledFile();
}

void TFrmMain::BtnSaveBMPClick()
{
    if (!formlib::Modals::current().chooseFile(this, SvdBMPFile))
        return;
    SvdBMPFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdBMPFile.fileName), pipeline::SaveKind::Bitmap));
    if (!resultIsCurrent)
        throw platform::Exception("The picture could not be converted; nothing was saved!");
    pipeline::saveBitmap(grayscaledBitmap, fileNameBytes(SvdBMPFile.fileName));
}

void TFrmMain::BtnSaveKGSClick()
{
    if (!formlib::Modals::current().chooseFile(this, SvdKGSFile))
        return;
    SvdKGSFile.fileName = fileNameText(
        pipeline::withSaveExtension(fileNameBytes(SvdKGSFile.fileName), pipeline::SaveKind::DevicePicture));
    if (QFileInfo::exists(SvdKGSFile.fileName)
        && !formlib::Modals::current().ask(
            this, "Save as KGS file",
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(SvdKGSFile.fileName)))
        return;
    if (!resultIsCurrent)
        throw platform::Exception("The picture could not be converted; nothing was saved!");
    pipeline::saveDevicePicture(grayscaledBitmap, pvFileName(), kgsFile, fileNameBytes(SvdKGSFile.fileName));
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

void TFrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().size() == 1
        && event->mimeData()->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void TFrmMain::dropEvent(QDropEvent* event)
{
    const QString fileName = event->mimeData()->urls().first().toLocalFile();
    event->acceptProposedAction();
    formlib::guarded(this, [this, fileName] { openFile(fileName); });
}
