#ifndef APP_MAIN_UNIT_H
#define APP_MAIN_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/settingsfile.h"
#include "ucl/stl/arrayptr.h"

#include <QAction>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class TFrmLargeView;

// The main window: the picture as opened, its 8-level result, the settings
// of the conversion and the commands that open and save.
class TFrmMain : public QWidget {
public:
    explicit TFrmMain(QWidget* owner = nullptr);
    ~TFrmMain() override;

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
    QPushButton* BtnSpreadLevels;

    // The large view, settings files and the converter's command line.
    QAction* ActLargeView;
    QAction* ActSaveSettings;
    QAction* ActLoadSettings;
    QAction* ActCopyCommandLine;
    QAction* ActDithering;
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

    // The settings of the conversion as the fields and dialogs hold them;
    // a field that is not a number raises the conversion error.
    pipeline::ConversionSettings conversionSettings() const;
    // Puts settings into the fields and dialogs' values and converts once.
    void applyConversionSettings(const pipeline::ConversionSettings& settings);
    // Changes the stretch, opening the open picture again with it.
    void setStretch(pipeline::Stretch newStretch);
    // The shadeport-convert command that converts the open file as saved here.
    QString converterCommand() const;
    // The large view, made on first use.
    TFrmLargeView* largeView();

    // The open command after the file has been chosen (also for a dropped file).
    void openFile(const QString& fileName);

    // How many conversions the live preview has run (for tests).
    int conversionCount() const { return conversions; }
    static QString aboutText();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    // The spread button and the commands of the large view and the settings files.
    void buildViewControls();
    // Hands the pictures and the adjustment they were converted with to the
    // large view while it is open.
    void showInLargeView(const kgraph::adjustment_t& adjustment);
    // The device file name as the single-byte text the device file takes.
    std::string pvFileName() const;

    int conversions = 0;
    // The working picture is the conversion of the current original.
    bool resultIsCurrent = false;
    formlib::DigitsOnlyFilter digitsOnly;
    TFrmLargeView* FrmLargeView = nullptr;
    kgraph::adjustment_t convertedAdjustment;
};

extern TFrmMain* FrmMain;

#endif
