#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"

#include "pipeline/formats.h"
#include "pipeline/version.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        formlib::setApplicationTitle("Shadeport for PV");
        QApplication::setApplicationVersion(pipeline::programVersion);
        QCommandLineParser arguments;
        arguments.setApplicationDescription("Prepares pictures for the PV: 160 x 146 pixels in 8 gray levels.");
        arguments.addHelpOption();
        arguments.addVersionOption();
        arguments.addPositionalArgument(
            "picture", QString::fromStdString("A picture to open: " + pipeline::formatsInWords() + "."), "[picture]");
        arguments.process(*application);
        FrmMain = new TFrmMain(nullptr);
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(FrmMain);
        FrmColors = new TFrmColors(FrmMain);
        FrmMain->show();
        FrmMain->openFromCommandLine(arguments.positionalArguments());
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
