#ifndef APP_MAIN_UNIT_H
#define APP_MAIN_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"
#include "kgraph/panel.h"
#include "pipeline/document.h"
#include "ucl/stl/arrayptr.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TFrmLargeView;

// The main window: the picture as opened, its 8-level result, the settings
// of the conversion and the commands that open and save.
class TFrmMain : public QWidget {
public:
    explicit TFrmMain(QWidget* owner = nullptr);
    ~TFrmMain() override;

    // The menu bar above the client area, and its commands.
    QMenuBar* MnuMain = nullptr;
    QMenu* MnuFile;
    QAction* ActOpen;
    QMenu* MnuRecent;
    // File > Convert several pictures: the converter's batch with the
    // settings in use.
    QAction* ActConvertBatch;
    QAction* ActSaveKGS;
    QAction* ActSaveBMP;
    // File > Save as PNG: the result in its levels' grays, for sharing.
    QAction* ActSavePNG;
    QAction* ActQuit;
    // The undo of the spread, with what it takes back.
    QMenu* MnuEdit;
    QMenu* MnuView;
    QMenu* MnuOptions;
    QMenu* MnuNonSquare;
    QActionGroup* GrpNonSquare = nullptr;
    QMenu* MnuHelp;
    QAction* ActAbout;
    // The client area of the designed size that holds the controls.
    QWidget* Client;
    // Below the client area: what a command did, and what is wrong with the
    // device file name while it is typed.
    QStatusBar* StbMain;
    QLabel* LblNameProblem;

    // Controls placed on the window.
    QLabel* Label1;
    QLineEdit* EdtFileName;
    QPushButton* BtnFileOpen;
    QLabel* Label6;
    QLineEdit* EdtPVFileName;
    QPushButton* BtnSaveKGS;
    QPushButton* BtnSaveBMP;
    QGroupBox* GpbImage;
    QPushButton* Button1;
    QPushButton* BtnClose;
    formlib::FileDialog OpdFile;
    formlib::FileDialog SvdKGSFile;
    formlib::FileDialog SvdBMPFile;
    formlib::FileDialog SvdPNGFile;
    // Controls inside the picture group.
    QLabel* Label2;
    formlib::PictureImage* ImgOriginal;
    QLabel* Label3;
    formlib::PictureImage* ImgGrayscale;
    QLabel* Label4;
    QLineEdit* EdtContrast;
    formlib::UpDown* UpdContrast;
    QLabel* Label5;
    QLineEdit* EdtBrightness;
    formlib::UpDown* UpdBrightness;
    QPushButton* BtnAdjustColors;
    QPushButton* BtnAdjustFactors;
    QCheckBox* ChkFloydSteinberg;
    QPushButton* BtnReset;
    QPushButton* BtnSpreadLevels = nullptr;

    // The large view, settings files and the converter's command line.
    QAction* ActLargeView;
    QAction* ActSaveSettings;
    QAction* ActLoadSettings;
    QAction* ActCopyCommandLine;
    QAction* ActDithering;
    QAction* ActTones;
    QAction* ActPanel;
    // Edit: Undo (Ctrl+Z) and Redo (Ctrl+Shift+Z, Ctrl+Y) of every change
    // of the settings, the document's steps, each named for what it takes
    // back or again.
    QAction* ActUndo;
    QAction* ActRedo;
    formlib::FileDialog SvdSettings{formlib::FileDialog::Kind::Save,
                                    "Settings files (*.ini)|*.ini|All files (*.*)|*.*", false};
    formlib::FileDialog OpdSettings{formlib::FileDialog::Kind::Open,
                                    "Settings files (*.ini)|*.ini|All files (*.*)|*.*", false};

    // The picture being prepared and everything it is converted with: the
    // window draws from it and changes it, and keeps no copy of its own.
    pipeline::Document document;
    // Views of the document.
    const kgraph::GSBitmap& originalBitmap() const { return document.original(); }
    // The result shown: the document's latest, which a search refines.
    const kgraph::GSBitmap& grayscaledBitmap() const { return document.lastResult().picture; }
    bool pictureLoaded() const { return document.hasPicture(); }
    const kgraph::grayfactors_t& grayFactors() const { return document.settings().factors; }
    const kgraph::tones_t& tones() const { return document.settings().tones; }
    const kgraph::ditheroptions_t& ditherOptions() const { return document.settings().dither; }
    pipeline::Stretch stretch() const { return document.settings().stretch; }
    const pipeline::PictureArea& pictureArea() const { return document.pictureArea(); }
    // The grays of the levels as a table of 8 entries.
    ucl::stl::ArrayPtr<kgraph::colortable_t> colorTable() const;

    // Handlers.
    void BtnFileOpenClick();
    void EdtPVFileNameChange();
    void UpdateGrayscaledFile();
    void BtnResetClick();
    void BtnSaveBMPClick();
    void ActSavePNGClick();
    void BtnSaveKGSClick();
    void Button1Click();
    void BtnCloseClick();
    void BtnAdjustColorsClick();
    void BtnAdjustFactorsClick();
    void BtnSpreadLevelsClick();
    void ActLargeViewClick();
    void ActSaveSettingsClick();
    void ActLoadSettingsClick();
    void ActCopyCommandLineClick();
    void ActDitheringClick();
    void ActTonesClick();
    void ActPanelClick();
    void ActConvertBatchClick();
    void ActUndoClick();
    void ActRedoClick();
    // Undo (-1) or redo (+1) of the newest step; says when there is none.
    void stepHistory(int direction);

    // The calibration of the owner's PV (the six numbers read off the
    // calibration picture), kept in the program's settings file: a property
    // of the device, so the grays it gives are the ones a run starts with
    // and Reset puts back. False when there is none; null forgets it.
    bool panelCalibration(int numbers[kgraph::panelLevels]) const;
    void setPanelCalibration(const int numbers[kgraph::panelLevels]);
    // The defaults with the calibration's grays in place of the nominal ones.
    void calibratedDefaults(pipeline::ConversionSettings& settings) const;

    // The settings of the conversion: the document's.
    pipeline::ConversionSettings conversionSettings() const { return document.settings(); }
    // Takes settings as one change of the document (a refusal ends in the
    // error box and changes nothing), shows them in the fields and converts.
    void applyConversionSettings(const pipeline::ConversionSettings& settings);
    // Changes the stretch: the open picture is fitted again with it.
    void setStretch(pipeline::Stretch stretch);
    // The shadeport-convert command that converts the open file as saved here.
    QString converterCommand() const;
    // Where that command writes: the file this picture was last saved to,
    // else NAME.kgs in the folder last used, never the picture itself.
    QString converterOutput() const;
    // The large view, made on first use.
    TFrmLargeView* largeView();

    // The open command after the file has been chosen.
    void openFile(const QString& fileName);
    // Reads a picture into the document off the event loop; false when
    // the user cancelled it.
    bool readPicture(const std::string& name, const QString& shownName);
    // Reads the open picture again for a change of its fit or stretch, as
    // readPicture reads it; false when the user cancelled it.
    bool readAgain(pipeline::Document::Opening& opening);
    // Waits for a reading on another thread, the user's input held off,
    // and after openingPatience offers Cancel in a dialog saying `doing`;
    // false when cancelled.
    bool waitForReading(QFutureWatcher<void>& watcher, const QString& doing, const QString& title);
    // How long an open may take before it offers to be cancelled (ms), and
    // the reading on the other thread (tests slow it down).
    int openingPatience = 400;
    std::function<void(pipeline::Document::Opening&)> readOpening = pipeline::Document::read;
    // Opens what the document needs to open a picture that waits for a
    // fit: the chooser where squares are chosen, else the refusal with the
    // fits to choose from.
    void offerFit();
    // The chooser on the open picture; false when the user cancels it.
    bool chooseSquareOnPicture();
    // Whether a save may go ahead: the file does not exist, or the user
    // says to replace it.
    bool mayReplace(const QString& fileName, const QString& caption);
    // Opens a file named by a drop, the recent list or the command line;
    // errors end in the error box.
    void openRequested(const QString& fileName);
    // The program's arguments after the options: the picture to open.
    void openFromCommandLine(const QStringList& pictures);

    // Enables the commands for the state of the window, and says why the
    // device-file save is not possible.
    void updateActions();
    // What the status line says while the picture waits for a fit, with
    // the menu that gives one.
    QString waitingHint() const;
    // Why "Save as KGS file" is not possible now; empty when it is.
    QString saveKGSHint() const;
    // Why the open picture cannot be saved as shown: the field holding a
    // value the converter refuses, in its words; empty when there is none.
    std::string notConvertedReason() const;
    // The characters of the device file name that the PV cannot show, in
    // the converter's words; empty when it can show them all.
    QString nameProblem() const;

    // The choice remembered from the last run, and a choice made now: the
    // document's fit for the open picture and the ones after it.
    pipeline::FitChoice nonSquarePictures() const;
    void setNonSquarePictures(pipeline::FitChoice choice);
    void rememberFitChoice();
    // The files opened last, the newest first.
    QStringList recentFiles() const;
    static constexpr int recentFileCount = 8;
    // How long a command's message stays in the status bar, in milliseconds.
    static constexpr int messageTime = 10000;

    // How many conversions the live preview has run (for tests).
    int conversionCount() const { return conversions; }
    // Whether the search of the "Direct binary search" method is still
    // refining the result shown, and how many refined results have been
    // shown (for tests).
    bool refining() const { return runningSearch != nullptr; }
    int refinedCount() const { return refinedResults; }
    // Waits for the search under way (and one asked for after it) and
    // shows its result: the saves call it, so that they write what the
    // converter writes.
    void finishRefining();
    static QString aboutText();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    // The designed places, with fields moved where a caption in the
    // window's font would run into them.
    void placeCaptions();
    // The window is the client area and the menu bar above it.
    void fitToMenu();
    // A handler as the controls and menus call it: errors end in the error box.
    std::function<void()> handled(void (TFrmMain::*handler)());
    // Every menu of the menu bar is built here.
    void buildMenus();
    void rebuildRecentMenu();
    void rememberRecentFile(const QString& fileName);
    void forgetRecentFile(const QString& fileName);
    // Shows a file dialog starting in the folder last used, and remembers
    // the folder of the file chosen.
    bool chooseFile(formlib::FileDialog& dialog);
    // The file name a save dialog proposes: the picture's name with the
    // extension, in the folder of its last save or the folder last used.
    QString proposedName(const QString& extension) const;
    // The main window's commands, so that their shortcuts work in the large view too.
    QList<QAction*> windowCommands() const;
    // The fields and check boxes that show a setting, by its settings key.
    struct SettingField {
        const char* key;
        QLineEdit* field;
        QLabel* caption;
        QCheckBox* box;
    };
    std::vector<SettingField> settingFields() const;
    // Why the converter would refuse what a field holds, naming the field;
    // empty when it takes it.
    std::string fieldRefusal(const SettingField& shown) const;
    // Marks the fields holding a refused value, with the reason.
    void markFields();
    // The status bar's warning: a refused field, else the device name's problem.
    void showWarning();
    // Puts the document's settings into the fields, the menus and the
    // name; their change events take nothing back meanwhile.
    void showSettings();
    bool showingSettings = false;
    // The fields' values as a change of the document; a field that is not
    // a number raises the conversion error and changes nothing.
    void takeFields();
    // Takes a change of the document; a refusal raises its message.
    void take(const std::optional<pipeline::Refusal>& refused);
    // Draws the document's result (its preview, while a search refines it)
    // and starts the search that refines it.
    void showResult();
    // The spread button and the commands of the large view and the settings files.
    void buildViewControls();
    // Draws the original just opened or read again, and clears the result
    // and the large view until it is converted.
    void showOriginal();
    // Hands the pictures and the adjustment they were converted with to the
    // large view while it is open.
    void showInLargeView();
    // Moves a dialog beside the window, off its panes, where the screen has room.
    void placeBesideWindow(QWidget& dialog);
    // The device file name as the single-byte text the device file takes.
    std::string pvFileName() const;

    // The waiting line last shown, taken away when the picture no longer waits.
    QString waitedHint;
    int conversions = 0;
    std::uint64_t shownRevision = 0;
    // Where the picture was last saved, for the command line.
    QString lastSavedFile;
    pipeline::SaveKind lastSavedKind = pipeline::SaveKind::DevicePicture;
    formlib::DigitsOnlyFilter digitsOnly;
    TFrmLargeView* FrmLargeView = nullptr;
    // The spread buttons: enabled and explained for the picture.
    void updateSpreadActions();
    // Undo and Redo, named for their steps or saying why they are greyed.
    void updateUndoActions();
    // Records a change made from `before` (the document's conversion text)
    // as a step named `name`; typing joins the step of the same field typed
    // in within typingPause.
    void recordStep(const std::string& before, const char* name, bool typing = false);
    // A handler whose change is one step of undo.
    std::function<void()> handledStep(void (TFrmMain::*handler)(), const char* name);
    std::string typedStep;
    QElapsedTimer sinceTyped;
    static constexpr int typingPause = 1000;

    // The search runs on a worker thread from the document's copies of its
    // inputs, one at a time: the starting point is shown meanwhile, a
    // change while it runs asks for the next one, and the document takes
    // only the result of its latest revision.
    void startSearch();
    void searchFinished();
    std::shared_ptr<pipeline::Document::Job> runningSearch;
    bool searchAgain = false;
    // The busy cursor is shown for a search that reads the reference.
    bool busyForReference = false;
    QFutureWatcher<void> searchWatcher;
    int refinedResults = 0;
};

extern TFrmMain* FrmMain;

#endif
