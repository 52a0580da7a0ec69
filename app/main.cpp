#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"

#include "pipeline/formats.h"
#include "pipeline/version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The program's arguments, the same whether they are only described or
// also acted on.
void describeArguments(QCommandLineParser& arguments)
{
    arguments.setApplicationDescription("Prepares pictures for the PV: 160 x 146 pixels in 8 gray levels.");
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(
        "picture", QString::fromStdString("A picture to open: " + pipeline::formatsInWords() + "."), "[picture]");
}

// Whether the arguments ask only for text (the help or the version): that needs no display, so it is
// given before one is opened, and scripts and a user over ssh get it too.
bool asksOnlyForText(int argc, char** argv)
{
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser arguments;
    describeArguments(arguments);
    // Qt's own options (-platform, -style...) are not known here: they are
    // the application's to take, and the full parse after it tells what is
    // left over.
    if (!arguments.parse(words))
        return false;
    return arguments.isSet("help") || arguments.isSet("version");
}

} // namespace

int main(int argc, char** argv)
{
    formlib::setApplicationTitle("Shadeport for PV");
    QCoreApplication::setApplicationVersion(pipeline::programVersion);
    if (asksOnlyForText(argc, argv)) {
        QCoreApplication text(argc, argv);
        QCommandLineParser arguments;
        describeArguments(arguments);
        // Prints what was asked for and ends the program.
        arguments.process(text);
        return 0;
    }
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        QCommandLineParser arguments;
        describeArguments(arguments);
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
