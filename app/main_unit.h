#ifndef APP_MAIN_UNIT_H
#define APP_MAIN_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/settingsfile.h"
#include "ucl/stl/arrayptr.h"

#include <QAction>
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

// How a picture that is not square is opened: refused (the first start's
// choice), cropped or padded as the converter's --fit does, or cut to a
// square the user chooses.
enum class NonSquarePictures { Refuse, Crop, Pad, Choose };
class TFrmLargeView;

// How the open picture was made square: as a fit names it, or the square
// the user chose (in the pixels of the picture the chooser showed). A
// device picture is not fitted.
struct OpenedFit {
    bool devicePicture = false;
    bool chosen = false;
    pipeline::Fit fit = pipeline::Fit::Square;
    pipeline::SquareWindow square;
    // The picture's own size and the scale the chooser's picture was read
    // at: `square` in the picture's own pixels, as settings files and the
    // converter's --square take it.
    pipeline::WholeSize wholeSize;
    pipeline::SquareWindow chosenSquare() const { return pipeline::squareOfWindow(square, wholeSize); }
    // The part of the 160 x 146 result that shows the picture (not a pad's bands).
    pipeline::PictureArea area;
};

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
    QAction* ActSaveKGS;
    QAction* ActSaveBMP;
    QAction* ActQuit;
    QMenu* MnuView;
    QMenu* MnuOptions;
    QMenu* MnuNonSquare;
    QActionGroup* GrpNonSquare;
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
    // Ctrl+Z: the tones before the last spread.
    QAction* ActUndoSpread;
    formlib::FileDialog SvdSettings{formlib::FileDialog::Kind::Save,
                                    "Settings files (*.ini)|*.ini|All files (*.*)|*.*", false};
    formlib::FileDialog OpdSettings{formlib::FileDialog::Kind::Open,
                                    "Settings files (*.ini)|*.ini|All files (*.*)|*.*", false};

    // The working state.
    kgraph::GSBitmap originalBitmap;
    kgraph::GSBitmap grayscaledBitmap;
    ucl::stl::ArrayPtr<kgraph::colortable_t> colorTable;
    kgraph::grayfactors_t grayFactors;
    bool pictureLoaded;
    kpv::KGSFile kgsFile;
    // How ChkFloydSteinberg dithers when checked, and how a picture is
    // stretched when opened (Options > Dithering); the defaults every run.
    kgraph::ditheroptions_t ditherOptions;
    pipeline::Stretch stretch = pipeline::Stretch::Bilinear;
    // The black point, white point and gamma (Options > Tones, Spread
    // levels); the defaults every run.
    kgraph::tones_t tones;
    // Whether every picture opened is spread over the levels at once, as a
    // settings file with spread=on asks; a change of the tones ends it.
    bool spreadEachPicture = false;
    // The part of the result that shows the opened picture, not a fit's bands.
    pipeline::PictureArea pictureArea;

    // Handlers.
    void BtnFileOpenClick();
    void EdtPVFileNameChange();
    void UpdateGrayscaledFile();
    void BtnResetClick();
    void BtnSaveBMPClick();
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
    void ActUndoSpreadClick();

    // The settings of the conversion as the fields and dialogs hold them;
    // a field that is not a number raises the conversion error.
    pipeline::ConversionSettings conversionSettings() const;
    // Puts settings into the fields and dialogs' values and converts once.
    void applyConversionSettings(const pipeline::ConversionSettings& settings);
    // Changes the stretch, opening the open picture again with it.
    void setStretch(pipeline::Stretch newStretch);
    // The shadeport-convert command that converts the open file as saved here.
    QString converterCommand() const;
    // Where that command writes: the file this picture was last saved to,
    // else NAME.kgs in the folder last used, never the picture itself.
    QString converterOutput() const;
    // The large view, made on first use.
    TFrmLargeView* largeView();

    // The open command after the file has been chosen.
    void openFile(const QString& fileName);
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
    // Why "Save as KGS file" is not possible now; empty when it is.
    QString saveKGSHint() const;
    // The characters of the device file name that the PV cannot show, in
    // the converter's words; empty when it can show them all.
    QString nameProblem() const;

    NonSquarePictures nonSquarePictures() const;
    void setNonSquarePictures(NonSquarePictures choice);
    // The files opened last, the newest first.
    QStringList recentFiles() const;
    static constexpr int recentFileCount = 8;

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
    // Reads a picture file other than a device file (a bitmap, PNG or JPEG)
    // into `picture` as the non-square choice says, setting how it was
    // fitted; false when the user cancelled the choice of a square.
    bool openPictureFile(const std::string& fileName, kgraph::GSBitmap& picture, OpenedFit& fitted);
    // Reads the open picture again with another stretch, fitted as it was opened.
    void reopenWithStretch(pipeline::Stretch newStretch);
    // Reads the open picture again fitted as loaded settings say (their
    // fit or chosen square, with their stretch) when it was fitted
    // otherwise; true when it was read again. A refused square changes nothing.
    bool refitOpenPicture(const pipeline::ConversionSettings& settings);
    // The file name a save dialog proposes: the picture's name with the
    // extension, in the folder of its last save or the folder last used.
    QString proposedName(const QString& extension) const;
    // The main window's commands, so that their shortcuts work in the large view too.
    QList<QAction*> windowCommands() const;
    // The number in a conversion field; the error names the field.
    int fieldNumber(const QLabel* label, const QLineEdit* field);
    // The spread button and the commands of the large view and the settings files.
    void buildViewControls();
    // Draws the original just opened or read again, and clears the result
    // and the large view until it is converted.
    void showOriginal();
    // Hands the pictures and the adjustment they were converted with to the
    // large view while it is open.
    void showInLargeView(const kgraph::adjustment_t& adjustment);
    // Moves a dialog beside the window, off its panes, where the screen has room.
    void placeBesideWindow(QWidget& dialog);
    // The device file name as the single-byte text the device file takes.
    std::string pvFileName() const;

    int conversions = 0;
    // How the open picture was fitted, so that a stretch change reads the
    // same square of it; and where it was last saved, for the command line.
    OpenedFit openedFit;
    QString lastSavedFile;
    pipeline::SaveKind lastSavedKind = pipeline::SaveKind::DevicePicture;
    // The working picture is the conversion of the current original.
    bool resultIsCurrent = false;
    // The enabled states the open command and the name rule decide.
    bool bitmapSaveReady = false;
    bool deviceSaveReady = false;
    // The conversion error last shown, so that an error that stays is
    // shown once, not again for every change until it is mended.
    std::string reportedConversionError;
    formlib::DigitsOnlyFilter digitsOnly;
    TFrmLargeView* FrmLargeView = nullptr;
    kgraph::adjustment_t convertedAdjustment;
    // The tones before each spread not yet undone, the last one last.
    std::vector<kgraph::tones_t> tonesBeforeSpread;
    // Forgets the spreads to undo (a reset, loaded settings).
    void forgetSpreads();
    // The tones that spread the open picture, the gamma kept.
    kgraph::tones_t spreadOfPicture(const kgraph::tones_t& from);
    // The contrast and brightness of the fields; a field that is not a
    // number raises the conversion error.
    kgraph::adjustment_t fieldAdjustment();

    // The search runs on a worker thread from copies of its inputs, one at
    // a time: the error-diffused result is shown meanwhile, a change while
    // it runs asks for the next one, and only the result of the latest
    // conversion is shown.
    struct Search;
    void startSearch(std::shared_ptr<Search> search);
    // The reference of the open picture as it was opened, which the search
    // measures against (pipeline::openReference), made once per picture
    // and fit: `searchReferenceOf` names them.
    const kgraph::GSBitmap& searchReference();
    kgraph::GSBitmap searchReferenceBitmap;
    std::string searchReferenceOf;
    void searchFinished();
    std::shared_ptr<Search> runningSearch;
    std::shared_ptr<Search> nextSearch;
    QFutureWatcher<void> searchWatcher;
    // Counts the conversions whose result a search may replace.
    unsigned conversionGeneration = 0;
    int refinedResults = 0;
};

extern TFrmMain* FrmMain;

#endif
