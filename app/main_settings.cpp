// The main window's commands around the conversion settings: the large
// view that shows the result as the device will, the one-click spread over
// the levels, settings files shared with the batch converter, and the
// converter's command line for the open file.

#include "main_unit.h"

#include "ditheringdialog.h"
#include "largeview.h"
#include "paneldialog.h"
#include "tonesdialog.h"
#include "pipeline/formats.h"
#include "pipeline/levels.h"
#include "platform/runtime.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace {

// A word of a POSIX shell command line, quoted when it needs to be.
QString shellWord(const QString& word)
{
    static const QRegularExpression plain("^[A-Za-z0-9_./,:=+@%-]+$");
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace

void TFrmMain::buildViewControls()
{
    // In the column of commands, whose width keeps room around its caption
    // at larger fonts too (the row of the dithering box has none to spare).
    BtnSpreadLevels = new QPushButton("Spread levels", Client);
    BtnSpreadLevels->setGeometry(397, 102, 121, 25);
    BtnSpreadLevels->setToolTip(TFrmLargeView::spreadLevelsHint());
    formlib::pressOnEnter(BtnSpreadLevels);
    setTabOrder(BtnSaveBMP, BtnSpreadLevels);
    setTabOrder(BtnSpreadLevels, BtnClose);

    ActLargeView = new QAction("&Large view", this);
    ActLargeView->setShortcut(Qt::Key_F2);
    // Checked while the large view is open: F2 opens and closes it.
    ActLargeView->setCheckable(true);
    ActSaveSettings = new QAction("Save &settings...", this);
    ActLoadSettings = new QAction("Load se&ttings...", this);
    ActCopyCommandLine = new QAction("Copy co&mmand line", this);
    ActDithering = new QAction("&Dithering...", this);
    ActTones = new QAction("&Tones...", this);
    ActPanel = new QAction("&Panel calibration...", this);
    ActUndoSpread = new QAction("&Undo spread levels", this);
    ActUndoSpread->setShortcut(QKeySequence::Undo);
    ActUndoSpread->setEnabled(false);
    // The window's own actions: their shortcuts work anywhere in it, and a
    // right click lists them.
    for (QAction* action :
         {ActLargeView, ActSaveSettings, ActLoadSettings, ActCopyCommandLine, ActDithering, ActTones, ActUndoSpread})
        addAction(action);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    auto handled = [this](void (TFrmMain::*handler)()) {
        return [this, handler] { formlib::guarded(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(BtnSpreadLevels, &QPushButton::clicked, this, handled(&TFrmMain::BtnSpreadLevelsClick));
    connect(ActLargeView, &QAction::triggered, this, handled(&TFrmMain::ActLargeViewClick));
    connect(ActSaveSettings, &QAction::triggered, this, handled(&TFrmMain::ActSaveSettingsClick));
    connect(ActLoadSettings, &QAction::triggered, this, handled(&TFrmMain::ActLoadSettingsClick));
    connect(ActCopyCommandLine, &QAction::triggered, this, handled(&TFrmMain::ActCopyCommandLineClick));
    connect(ActDithering, &QAction::triggered, this, handled(&TFrmMain::ActDitheringClick));
    connect(ActTones, &QAction::triggered, this, handled(&TFrmMain::ActTonesClick));
    connect(ActPanel, &QAction::triggered, this, handled(&TFrmMain::ActPanelClick));
    connect(ActUndoSpread, &QAction::triggered, this, handled(&TFrmMain::ActUndoSpreadClick));
}

QList<QAction*> TFrmMain::windowCommands() const
{
    QList<QAction*> commands{ActOpen, ActSaveKGS, ActSaveBMP, ActQuit, ActLargeView, ActSaveSettings,
                             ActLoadSettings, ActCopyCommandLine, ActDithering, ActTones, ActUndoSpread};
    return commands;
}

TFrmLargeView* TFrmMain::largeView()
{
    if (!FrmLargeView) {
        FrmLargeView = new TFrmLargeView(this);
        // The main window's shortcuts work while the large view has the focus.
        FrmLargeView->addActions(windowCommands());
        FrmLargeView->shownChanged = [this](bool shown) { ActLargeView->setChecked(shown); };
        connect(FrmLargeView->BtnSpreadLevels, &QPushButton::clicked, this,
                [this] { formlib::guarded(this, [this] { BtnSpreadLevelsClick(); }); });
    }
    return FrmLargeView;
}

void TFrmMain::showInLargeView(const kgraph::adjustment_t& adjustment)
{
    convertedAdjustment = adjustment;
    if (!FrmLargeView || !FrmLargeView->isVisible())
        return;
    // The same picture as the main window's panes, or none.
    if (resultIsCurrent)
        FrmLargeView->showPictures(originalBitmap, grayscaledBitmap, grayFactors, convertedAdjustment, pictureArea,
                                   tones);
    else
        FrmLargeView->clearPictures();
}

void TFrmMain::ActLargeViewClick()
{
    TFrmLargeView* view = largeView();
    if (view->isVisible()) {
        view->close();
        return;
    }
    view->show();
    view->raise();
    view->activateWindow();
    showInLargeView(convertedAdjustment);
}

kgraph::adjustment_t TFrmMain::fieldAdjustment()
{
    const int brightness = fieldNumber(Label5, EdtBrightness);
    const int contrast = fieldNumber(Label4, EdtContrast);
    return kgraph::adjustment_t{contrast, brightness};
}

void TFrmMain::BtnSpreadLevelsClick()
{
    if (!pictureLoaded)
        return;
    // The black and white points at the picture's darkest and brightest
    // 1 %, measured after contrast and brightness, which stay as they are.
    const kgraph::tones_t spread = spreadOfPicture(tones);
    tonesBeforeSpread.push_back(tones);
    ActUndoSpread->setEnabled(true);
    tones = spread;
    UpdateGrayscaledFile();
}

kgraph::tones_t TFrmMain::spreadOfPicture(const kgraph::tones_t& from)
{
    return pipeline::spreadTones(originalBitmap, grayFactors, fieldAdjustment(), pictureArea, from);
}

void TFrmMain::ActUndoSpreadClick()
{
    if (tonesBeforeSpread.empty())
        return;
    spreadEachPicture = false;
    tones = tonesBeforeSpread.back();
    tonesBeforeSpread.pop_back();
    ActUndoSpread->setEnabled(!tonesBeforeSpread.empty());
    UpdateGrayscaledFile();
}

void TFrmMain::forgetSpreads()
{
    tonesBeforeSpread.clear();
    ActUndoSpread->setEnabled(false);
}

void TFrmMain::ActPanelClick()
{
    PanelDialog dialog(this);
    dialog.setSaveCalibration([this] {
        formlib::guarded(this, [this] {
            formlib::FileDialog save(formlib::FileDialog::Kind::Save,
                                     "KGS files (*.kgs)|*.kgs|Bitmap files (*.bmp)|*.bmp", false);
            save.title = "Save calibration picture";
            save.fileName = "calibration.kgs";
            if (!chooseFile(save))
                return;
            const std::string chosen = QFile::encodeName(save.fileName).toStdString();
            const pipeline::PictureFormat* format = pipeline::formatOfName(chosen);
            const pipeline::SaveKind kind = format && format->format == pipeline::Format::Bitmap
                ? pipeline::SaveKind::Bitmap
                : pipeline::SaveKind::DevicePicture;
            const std::string fileName = pipeline::withSaveExtension(chosen, kind);
            if (!mayReplace(QFile::decodeName(fileName.c_str()), "Save calibration picture"))
                return;
            pipeline::saveCalibrationPicture(fileName, kind);
        });
    });
    RGBQUAD* entries = kgraph::colortableEntries(*colorTable.get());
    unsigned char grays[8];
    for (int i = 0; i < 8; ++i)
        grays[i] = entries[i].rgbBlue;
    placeBesideWindow(dialog);
    if (!dialog.execute(grays))
        return;
    for (int i = 0; i < 8; ++i)
        entries[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
    UpdateGrayscaledFile();
}

void TFrmMain::ActTonesClick()
{
    const kgraph::tones_t before = tones;
    kgraph::tones_t chosen = tones;
    TonesDialog dialog(this);
    dialog.setPreview([this](const kgraph::tones_t& shown) {
        formlib::guarded(this, [&] {
            tones = shown;
            UpdateGrayscaledFile();
        });
    });
    if (pictureLoaded)
        dialog.setSpread([this](const kgraph::tones_t& shown) {
            kgraph::tones_t spread = shown;
            formlib::guarded(this, [&] {
                spread = spreadOfPicture(shown);
            });
            return spread;
        });
    else
        dialog.setSpread(nullptr);
    placeBesideWindow(dialog);
    const int conversionsBefore = conversions;
    if (!dialog.execute(chosen)) {
        // Cancel takes back what was previewed.
        tones = before;
        if (conversions != conversionsBefore)
            UpdateGrayscaledFile();
        return;
    }
    if (chosen != before) {
        forgetSpreads();
        spreadEachPicture = false;
    }
    tones = chosen;
    UpdateGrayscaledFile();
}

pipeline::ConversionSettings TFrmMain::conversionSettings() const
{
    pipeline::ConversionSettings settings;
    const int brightness = platform::StrToInt(EdtBrightness->text().toStdString());
    const int contrast = platform::StrToInt(EdtContrast->text().toStdString());
    // A number beyond the conversion's limits converts like the nearer
    // one, which is what the file keeps.
    settings.adjustment.contrast = std::clamp(contrast, kgraph::minimumContrast, kgraph::maximumContrast);
    settings.adjustment.brightness = std::clamp(brightness, kgraph::minimumBrightness, kgraph::maximumBrightness);
    settings.dithering = ChkFloydSteinberg->isChecked();
    settings.factors = grayFactors;
    pipeline::getColortableGrays(*colorTable.get(), settings.grays);
    // How the open picture was made square; the option for the next one
    // without a picture (no square is chosen before a picture is open).
    if (pictureLoaded && !openedFit.devicePicture) {
        settings.fitChosen = openedFit.chosen;
        if (openedFit.chosen)
            settings.square = openedFit.chosenSquare();
        else
            settings.fit = openedFit.fit;
    } else {
        const NonSquarePictures choice = nonSquarePictures();
        settings.fit = choice == NonSquarePictures::Crop ? pipeline::Fit::Crop
                       : choice == NonSquarePictures::Pad ? pipeline::Fit::Pad
                                                          : pipeline::Fit::Square;
    }
    settings.dither = ditherOptions;
    settings.stretch = stretch;
    settings.tones = tones;
    settings.spread = spreadEachPicture;
    return settings;
}

void TFrmMain::applyConversionSettings(const pipeline::ConversionSettings& settings)
{
    // The open picture fitted as the settings say first, so that a square
    // it cannot hold is refused before anything changes.
    const bool refitted = refitOpenPicture(settings);
    setNonSquarePictures(settings.fitChosen                        ? NonSquarePictures::Choose
                         : settings.fit == pipeline::Fit::Crop ? NonSquarePictures::Crop
                         : settings.fit == pipeline::Fit::Pad  ? NonSquarePictures::Pad
                                                               : NonSquarePictures::Refuse);
    // Like Reset: the fields' change events convert nothing, one conversion follows.
    const bool loaded = pictureLoaded;
    pictureLoaded = false;
    EdtContrast->setText(QString::number(settings.adjustment.contrast));
    EdtBrightness->setText(QString::number(settings.adjustment.brightness));
    grayFactors = settings.factors;
    pipeline::setColortableGrays(*colorTable.get(), settings.grays);
    ChkFloydSteinberg->setChecked(settings.dithering);
    ditherOptions = settings.dither;
    tones = settings.tones;
    spreadEachPicture = settings.spread;
    forgetSpreads();
    pictureLoaded = loaded;
    // A picture read again with another stretch keeps its square and is
    // converted (and spread) below, once.
    if (refitted)
        stretch = settings.stretch;
    else
        setStretch(settings.stretch);
    if (spreadEachPicture && pictureLoaded)
        tones = spreadOfPicture(tones);
    UpdateGrayscaledFile();
}

void TFrmMain::setStretch(pipeline::Stretch newStretch)
{
    if (newStretch == stretch)
        return;
    // The stretch is made as a picture is opened: the open one is read
    // again, fitted as it was (the same square, never asked again).
    if (pictureLoaded)
        reopenWithStretch(newStretch);
    stretch = newStretch;
}

void TFrmMain::placeBesideWindow(QWidget& dialog)
{
    const QRect available = screen() ? screen()->availableGeometry() : QRect();
    const QRect window = frameGeometry();
    // Room for the dialog's own frame, which is not known before it is shown.
    const QSize size = dialog.sizeHint() + QSize(16, 40);
    for (const QPoint place : {window.topRight() + QPoint(8, 0), window.topLeft() - QPoint(size.width() + 8, 0),
                               window.bottomLeft() + QPoint(0, 16), window.topLeft() - QPoint(0, size.height() + 8)}) {
        if (available.contains(QRect(place, size))) {
            dialog.move(place);
            break;
        }
    }
}

void TFrmMain::ActDitheringClick()
{
    const kgraph::ditheroptions_t optionsBefore = ditherOptions;
    const pipeline::Stretch stretchBefore = stretch;
    kgraph::ditheroptions_t options = ditherOptions;
    pipeline::Stretch chosenStretch = stretch;
    DitheringDialog dialog(this);
    dialog.setDitheringOn(ChkFloydSteinberg->isChecked());
    // Each change is shown in the result at once, as the fields of the
    // main window are; the dialog opens beside the window, off its panes.
    dialog.setPreview([this](const kgraph::ditheroptions_t& shown, pipeline::Stretch shownStretch) {
        formlib::guarded(this, [&] {
            ditherOptions = shown;
            setStretch(shownStretch);
            UpdateGrayscaledFile();
        });
    });
    placeBesideWindow(dialog);
    const int conversionsBefore = conversions;
    if (!dialog.execute(options, chosenStretch)) {
        // Cancel takes back what was previewed.
        ditherOptions = optionsBefore;
        setStretch(stretchBefore);
        if (conversions != conversionsBefore)
            UpdateGrayscaledFile();
        return;
    }
    ditherOptions = options;
    setStretch(chosenStretch);
    UpdateGrayscaledFile();
}

void TFrmMain::ActSaveSettingsClick()
{
    // A field that is not a number is reported before a file is asked for.
    const pipeline::ConversionSettings settings = conversionSettings();
    if (pictureLoaded)
        SvdSettings.fileName = proposedName(".ini");
    if (!chooseFile(SvdSettings))
        return;
    if (QFileInfo(SvdSettings.fileName).suffix().isEmpty())
        SvdSettings.fileName += ".ini";
    if (!mayReplace(SvdSettings.fileName, "Save settings"))
        return;
    pipeline::saveSettings(settings, QFile::encodeName(SvdSettings.fileName).toStdString());
}

void TFrmMain::ActLoadSettingsClick()
{
    if (!chooseFile(OpdSettings))
        return;
    // Read in full before anything changes: a refused file changes nothing.
    applyConversionSettings(pipeline::loadSettings(QFile::encodeName(OpdSettings.fileName).toStdString()));
}

QString TFrmMain::converterCommand() const
{
    QStringList words{"shadeport-convert"};
    for (const std::string& option : pipeline::converterOptions(conversionSettings()))
        words << shellWord(QString::fromStdString(option));
    if (!EdtPVFileName->text().isEmpty())
        words << "-n" << shellWord(EdtPVFileName->text());
    if (!EdtFileName->text().isEmpty()) {
        if (lastSavedKind == pipeline::SaveKind::Bitmap && !lastSavedFile.isEmpty())
            words << "-t" << "bmp";
        words << "-o" << shellWord(converterOutput());
        words << shellWord(EdtFileName->text());
    }
    return words.join(' ');
}

namespace {

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

// NAME.EXT in `folder`, or NAME-2.EXT, NAME-3.EXT... where that is `input`.
QString besideName(const QString& folder, const QString& name, const QString& extension, const QString& input)
{
    QString candidate = QDir(folder).filePath(name + extension);
    for (int number = 2; sameFile(candidate, input); ++number)
        candidate = QDir(folder).filePath(QStringLiteral("%1-%2%3").arg(name).arg(number).arg(extension));
    return candidate;
}

} // namespace

QString TFrmMain::converterOutput() const
{
    const QString input = EdtFileName->text();
    if (!lastSavedFile.isEmpty() && !sameFile(lastSavedFile, input))
        return lastSavedFile;
    QString folder = formlib::settings()->value("lastFolder").toString();
    if (folder.isEmpty())
        folder = QFileInfo(input).absolutePath();
    return besideName(folder, QFileInfo(input).completeBaseName(), ".kgs", input);
}

QString TFrmMain::proposedName(const QString& extension) const
{
    const QString input = EdtFileName->text();
    if (input.isEmpty())
        return QString();
    QString folder = lastSavedFile.isEmpty() ? formlib::settings()->value("lastFolder").toString()
                                             : QFileInfo(lastSavedFile).absolutePath();
    if (folder.isEmpty())
        folder = QFileInfo(input).absolutePath();
    return besideName(folder, QFileInfo(input).completeBaseName(), extension, input);
}

void TFrmMain::ActCopyCommandLineClick()
{
    if (!pictureLoaded)
        return;
    const QString command = converterCommand();
    QGuiApplication::clipboard()->setText(command);
    StbMain->showMessage("Copied to the clipboard: " + command, 15000);
}
