#ifndef APP_MAIN_UNIT_H
#define APP_MAIN_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "ucl/stl/arrayptr.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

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

    // The working state.
    kgraph::GSBitmap originalBitmap;
    kgraph::GSBitmap grayscaledBitmap;
    ucl::stl::ArrayPtr<kgraph::colortable_t> colorTable;
    kgraph::grayfactors_t grayFactors;
    bool pictureLoaded;
    kpv::KGSFile kgsFile;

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
    // The device file name as the single-byte text the device file takes.
    std::string pvFileName() const;

    int conversions = 0;
    // The working picture is the conversion of the current original.
    bool resultIsCurrent = false;
    formlib::DigitsOnlyFilter digitsOnly;
};

extern TFrmMain* FrmMain;

#endif
