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
#include "pipeline/options.h"
#include "pipeline/settingsfile.h"
#include "platform/runtime.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace {

// The lines of a settings text that say how the picture is made square.
std::string fitLines(const std::string& text)
{
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 4, "fit=") == 0 || text.compare(start, 7, "square=") == 0)
            lines += text.substr(start, end - start);
        start = end;
    }
    return lines;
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
    ActUndo = new QAction("&Undo", this);
    ActUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    ActRedo = new QAction("&Redo", this);
    ActRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    // The window's own actions: their shortcuts work anywhere in it, and a
    // right click lists them.
    for (QAction* action :
         {ActLargeView, ActSaveSettings, ActLoadSettings, ActCopyCommandLine, ActDithering, ActTones, ActPanel,
          ActUndo, ActRedo})
        addAction(action);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    formlib::contextMenuOnShiftF10(this);

    auto handled = [this](void (TFrmMain::*handler)()) {
        return [this, handler] { formlib::guarded(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(BtnSpreadLevels, &QPushButton::clicked, this, handledStep(&TFrmMain::BtnSpreadLevelsClick, "spread levels"));
    connect(ActLargeView, &QAction::triggered, this, handled(&TFrmMain::ActLargeViewClick));
    connect(ActSaveSettings, &QAction::triggered, this, handled(&TFrmMain::ActSaveSettingsClick));
    // A file that changes the fit or the square is undone with them.
    connect(ActLoadSettings, &QAction::triggered, this, [this] {
        formlib::guarded(this, [this] {
            const std::string before = document.conversionText();
            const std::string wholeBefore = document.settingsText();
            const auto record = qScopeGuard([&] {
                if (fitLines(wholeBefore) != fitLines(document.settingsText()))
                    document.recordFitStep(wholeBefore, "loaded settings");
                else
                    document.recordStep(before, "loaded settings");
                updateUndoActions();
            });
            ActLoadSettingsClick();
        });
    });
    connect(ActCopyCommandLine, &QAction::triggered, this, handled(&TFrmMain::ActCopyCommandLineClick));
    connect(ActDithering, &QAction::triggered, this, handledStep(&TFrmMain::ActDitheringClick, "dithering"));
    connect(ActTones, &QAction::triggered, this, handledStep(&TFrmMain::ActTonesClick, "tones"));
    connect(ActPanel, &QAction::triggered, this, handledStep(&TFrmMain::ActPanelClick, "panel calibration"));
    connect(ActUndo, &QAction::triggered, this, handled(&TFrmMain::ActUndoClick));
    connect(ActRedo, &QAction::triggered, this, handled(&TFrmMain::ActRedoClick));
}

QList<QAction*> TFrmMain::windowCommands() const
{
    QList<QAction*> commands{ActOpen, ActSaveKGS, ActSaveBMP, ActQuit, ActLargeView, ActSaveSettings,
                             ActLoadSettings, ActCopyCommandLine, ActDithering, ActTones, ActPanel, ActUndo,
                             ActRedo};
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
                handledStep(&TFrmMain::BtnSpreadLevelsClick, "spread levels"));
        updateSpreadActions();
    }
    return FrmLargeView;
}

void TFrmMain::showInLargeView()
{
    if (!FrmLargeView || !FrmLargeView->isVisible())
        return;
    // The same picture as the main window's panes, or none.
    const pipeline::DocumentResult& shown = document.lastResult();
    if (document.hasPicture() && shownRevision != 0 && !shown.picture.bitmapInfo.empty())
        FrmLargeView->showPictures(document.original(), shown.picture, document.settings().factors,
                                   document.settings().adjustment, document.pictureArea(), shown.tones);
    else if (document.pictureState() != pipeline::PictureState::None)
        FrmLargeView->clearPictures(QString::fromStdString(notConvertedReason()));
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
    showInLargeView();
}

void TFrmMain::BtnSpreadLevelsClick()
{
    if (!document.hasPicture())
        return;
    // The black and white points at the picture's darkest and brightest
    // 1 %, measured after contrast and brightness, which stay as they are.
    takeFields();
    const kgraph::tones_t before = document.settings().tones;
    take(document.spreadLevels());
    if (document.settings().tones == before) {
        StbMain->showMessage("Spread levels changes nothing: the black and white points are those of the picture's "
                             "darkest and brightest 1 % already, or the picture has a single tone.",
                             messageTime);
        return;
    }
    showResult();
}

void TFrmMain::updateSpreadActions()
{
    const bool pictureLoaded = document.hasPicture();
    const QString spreadHint = pictureLoaded ? TFrmLargeView::spreadLevelsHint()
                                             : QString("Open a picture to spread it over the 8 levels.");
    for (QPushButton* button : {BtnSpreadLevels, FrmLargeView ? FrmLargeView->BtnSpreadLevels : nullptr}) {
        if (!button)
            continue;
        button->setEnabled(pictureLoaded);
        button->setToolTip(spreadHint);
    }
    updateUndoActions();
}

void TFrmMain::updateUndoActions()
{
    // Each says what it takes back or again; greyed, it says why in the
    // status bar and as the menu's tooltip.
    const std::pair<QAction*, const std::vector<pipeline::Document::Step>*> lists[] = {
        {ActUndo, &document.undoSteps()}, {ActRedo, &document.redoSteps()}};
    for (const auto& [action, steps] : lists) {
        const bool undo = action == ActUndo;
        const QString verb = undo ? "&Undo" : "&Redo";
        const QString nothing = undo ? "Nothing to undo: no setting has been changed yet."
                                     : "Nothing to redo: nothing has been undone since the last change.";
        action->setText(steps->empty() ? verb : verb + " " + QString::fromStdString(steps->back().name));
        action->setEnabled(!steps->empty());
        action->setStatusTip(steps->empty() ? nothing : QString());
        action->setToolTip(steps->empty() ? nothing : QString());
    }
}

void TFrmMain::recordStep(const std::string& before, const char* name, bool typing)
{
    // Keys typed one after another into one field within a moment are one step.
    const bool joined = typing && typedStep == name && sinceTyped.isValid() && sinceTyped.elapsed() < typingPause;
    typedStep = typing ? name : "";
    sinceTyped.restart();
    document.recordStep(before, name, joined);
    updateUndoActions();
}

std::function<void()> TFrmMain::handledStep(void (TFrmMain::*handler)(), const char* name)
{
    return [this, handler, name] {
        formlib::guarded(this, [this, handler, name] {
            const std::string before = document.conversionText();
            // Recorded whatever the handler ends in: what it changed before
            // a refusal is a change too.
            const auto record = qScopeGuard([&] { recordStep(before, name); });
            (this->*handler)();
        });
    };
}

void TFrmMain::ActUndoClick()
{
    stepHistory(-1);
}

void TFrmMain::ActRedoClick()
{
    stepHistory(1);
}

void TFrmMain::stepHistory(int direction)
{
    const auto& steps = direction < 0 ? document.undoSteps() : document.redoSteps();
    if (steps.empty()) {
        StbMain->showMessage(direction < 0 ? "Nothing to undo." : "Nothing to redo.", messageTime);
        return;
    }
    finishRefining();
    const QString name = QString::fromStdString(steps.back().name);
    const std::uint64_t pictureBefore = document.pictureRevision();
    const pipeline::FitChoice fitBefore = document.fitChoice();
    typedStep.clear();
    take(direction < 0 ? document.undo() : document.redo());
    if (document.fitChoice() != fitBefore)
        rememberFitChoice();
    showSettings();
    if (document.pictureRevision() != pictureBefore)
        showOriginal();
    // The calibration kept for the PV follows its step: the grays a
    // calibration gives keep its numbers, the nominal ones keep none.
    if (name == "panel calibration") {
        const pipeline::ConversionSettings& now = document.settings();
        int numbers[kgraph::panelLevels];
        kgraph::panelNumbersNearest(now.grays, numbers);
        unsigned char calibrated[8];
        kgraph::panelGrays(numbers, calibrated);
        if (std::equal(calibrated, calibrated + 8, now.grays))
            setPanelCalibration(numbers);
        else if (std::equal(now.grays, now.grays + 8, pipeline::ConversionSettings().grays))
            setPanelCalibration(nullptr);
    }
    UpdateGrayscaledFile();
    updateUndoActions();
    StbMain->showMessage((direction < 0 ? "Undone: " : "Redone: ") + name + ".", messageTime);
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
    const pipeline::ConversionSettings before = document.settings();
    auto withGrays = [this](const unsigned char* grays) {
        pipeline::ConversionSettings settings = document.settings();
        std::copy(grays, grays + 8, settings.grays);
        return settings;
    };
    // The grays are previewed once all six numbers are given; while one is
    // missing the levels keep the grays they had.
    dialog.setPreview([this, before, withGrays](const unsigned char* grays) {
        formlib::guarded(this, [&] {
            take(document.change(grays ? withGrays(grays) : withGrays(before.grays)));
            showResult();
        });
    });
    int numbers[kgraph::panelLevels] = {};
    panelCalibration(numbers);
    placeBesideWindow(dialog);
    const PanelDialog::Outcome outcome = dialog.execute(numbers);
    switch (outcome) {
    case PanelDialog::Outcome::Cancelled:
        // Cancel takes back what was previewed.
        take(document.change(before));
        break;
    case PanelDialog::Outcome::Calibrated: {
        unsigned char grays[8];
        kgraph::panelGrays(numbers, grays);
        setPanelCalibration(numbers);
        take(document.change(withGrays(grays)));
        break;
    }
    case PanelDialog::Outcome::Nominal: {
        setPanelCalibration(nullptr);
        const pipeline::ConversionSettings nominal;
        take(document.change(withGrays(nominal.grays)));
        break;
    }
    }
    showResult();
}

namespace {

const char* const panelKey = "panelCalibration";

} // namespace

bool TFrmMain::panelCalibration(int numbers[kgraph::panelLevels]) const
{
    // Read as the converter reads its --panel: a value that is no
    // calibration (edited by hand, say) is none.
    const std::string stored = formlib::settings()->value(panelKey).toString().toStdString();
    if (stored.empty())
        return false;
    pipeline::ConversionSettings read;
    try {
        pipeline::parseFlag(*pipeline::optionOfFlag("panel"), stored, read);
    } catch (const std::exception&) {
        return false;
    }
    const QStringList parts = QString::fromStdString(stored).split(',');
    for (int level = 0; level < kgraph::panelLevels; ++level)
        numbers[level] = parts.value(level).trimmed().toInt();
    return true;
}

void TFrmMain::setPanelCalibration(const int numbers[kgraph::panelLevels])
{
    if (!numbers) {
        formlib::settings()->remove(panelKey);
        return;
    }
    QStringList parts;
    for (int level = 0; level < kgraph::panelLevels; ++level)
        parts << QString::number(numbers[level]);
    formlib::settings()->setValue(panelKey, parts.join(','));
}

void TFrmMain::calibratedDefaults(pipeline::ConversionSettings& settings) const
{
    int numbers[kgraph::panelLevels];
    if (panelCalibration(numbers))
        kgraph::panelGrays(numbers, settings.grays);
}

void TFrmMain::ActTonesClick()
{
    const pipeline::ConversionSettings before = document.settings();
    kgraph::tones_t chosen = before.tones;
    TonesDialog dialog(this);
    dialog.setSpreadEach(before.spread);
    // Each change is shown at once; one the document refuses is not.
    auto withTones = [this](const kgraph::tones_t& tones) {
        pipeline::ConversionSettings settings = document.settings();
        settings.tones = tones;
        return settings;
    };
    dialog.setPreview([this, withTones](const kgraph::tones_t& shown) {
        formlib::guarded(this, [&] {
            if (!document.change(withTones(shown)))
                showResult();
        });
    });
    if (document.hasPicture())
        dialog.setSpread([this, withTones](const kgraph::tones_t& shown) {
            kgraph::tones_t spread = shown;
            formlib::guarded(this, [&] {
                spread = pipeline::spreadTones(document.original(), document.settings().factors,
                                               document.settings().adjustment, document.pictureArea(), shown);
            });
            return spread;
        });
    else
        dialog.setSpread(nullptr);
    placeBesideWindow(dialog);
    if (!dialog.execute(chosen)) {
        // Cancel takes back what was previewed.
        take(document.change(before));
        showResult();
        return;
    }
    take(document.change(withTones(chosen)));
    showResult();
}

void TFrmMain::applyConversionSettings(const pipeline::ConversionSettings& settings)
{
    const std::string before = document.conversionText();
    take(document.change(settings));
    recordStep(before, "settings");
    showSettings();
    showOriginal();
    UpdateGrayscaledFile();
}

void TFrmMain::setStretch(pipeline::Stretch newStretch)
{
    pipeline::ConversionSettings settings = document.settings();
    settings.stretch = newStretch;
    take(document.change(settings));
    showOriginal();
    UpdateGrayscaledFile();
}

void TFrmMain::placeBesideWindow(QWidget& dialog)
{
    const QRect available = formlib::availableRoom(*this);
    if (available.isEmpty())
        return;
    // Room for the dialog's own frame, which is not known before it is shown.
    dialog.adjustSize();
    const QSize frame = formlib::frameAllowance(dialog);
    const QList<QRect> previews{QRect(ImgOriginal->mapToGlobal(QPoint(0, 0)), ImgOriginal->size()),
                                QRect(ImgGrayscale->mapToGlobal(QPoint(0, 0)), ImgGrayscale->size())};
    dialog.move(formlib::placeBeside(available, frameGeometry(), dialog.size() + frame, previews));
}

void TFrmMain::ActDitheringClick()
{
    const pipeline::ConversionSettings before = document.settings();
    kgraph::ditheroptions_t options = before.dither;
    pipeline::Stretch chosenStretch = before.stretch;
    auto withDithering = [this](const kgraph::ditheroptions_t& dither, pipeline::Stretch stretch) {
        pipeline::ConversionSettings settings = document.settings();
        settings.dither = dither;
        settings.stretch = stretch;
        return settings;
    };
    DitheringDialog dialog(this);
    dialog.setDitheringOn(ChkFloydSteinberg->isChecked());
    // Each change is shown in the result at once, as the fields of the
    // main window are; the dialog opens beside the window, off its panes.
    dialog.setPreview([this, withDithering](const kgraph::ditheroptions_t& shown, pipeline::Stretch shownStretch) {
        formlib::guarded(this, [&] {
            const bool stretched = shownStretch != document.settings().stretch;
            take(document.change(withDithering(shown, shownStretch)));
            if (stretched)
                showOriginal();
            showResult();
        });
    });
    placeBesideWindow(dialog);
    const bool accepted = dialog.execute(options, chosenStretch);
    // Cancel takes back what was previewed.
    const pipeline::Stretch stretchBefore = document.settings().stretch;
    take(document.change(accepted ? withDithering(options, chosenStretch) : before));
    if (document.settings().stretch != stretchBefore)
        showOriginal();
    showResult();
}

void TFrmMain::ActSaveSettingsClick()
{
    // A field that is not a number is reported before a file is asked for.
    takeFields();
    if (document.pictureState() != pipeline::PictureState::None)
        SvdSettings.fileName = proposedName(".ini");
    if (!chooseFile(SvdSettings))
        return;
    if (QFileInfo(SvdSettings.fileName).suffix().isEmpty())
        SvdSettings.fileName += ".ini";
    if (!mayReplace(SvdSettings.fileName, "Save settings"))
        return;
    pipeline::saveSettings(document.settings(), QFile::encodeName(SvdSettings.fileName).toStdString());
}

void TFrmMain::ActLoadSettingsClick()
{
    if (!chooseFile(OpdSettings))
        return;
    // Read in full before anything changes: a refused file changes nothing,
    // and only the keys it holds change.
    const pipeline::FitChoice fitBefore = document.fitChoice();
    take(document.loadSettings(pipeline::readSettingsText(QFile::encodeName(OpdSettings.fileName).toStdString())));
    // A fit the file gives is the choice for the pictures after it too.
    if (document.fitChoice() != fitBefore)
        rememberFitChoice();
    showSettings();
    showOriginal();
    offerFit();
    UpdateGrayscaledFile();
}

QString TFrmMain::converterCommand() const
{
    const pipeline::SaveKind kind = lastSavedFile.isEmpty() ? pipeline::SaveKind::DevicePicture : lastSavedKind;
    return QString::fromStdString(document.commandText(kind, QFile::encodeName(converterOutput()).toStdString()));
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
    if (document.pictureState() == pipeline::PictureState::None)
        return;
    // A field that is not a number is reported: the command would not say it.
    takeFields();
    const QString command = converterCommand();
    QGuiApplication::clipboard()->setText(command);
    StbMain->showMessage("Copied to the clipboard: " + command, messageTime);
}
