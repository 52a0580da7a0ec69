#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"

#include <QApplication>

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        formlib::setApplicationTitle("Shadeport for PV");
        FrmMain = new TFrmMain(nullptr);
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(FrmMain);
        FrmColors = new TFrmColors(FrmMain);
        FrmMain->show();
        QApplication::exec();
    } catch (const platform::Exception& error) {
        formlib::showException(nullptr, error);
    } catch (...) {
        formlib::showException(nullptr, platform::Exception(""));
    }
    delete FrmMain;
    FrmMain = nullptr;
    return 0;
}
