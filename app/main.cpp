#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"

#include "pipeline/formats.h"
#include "pipeline/version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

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

// The options every Qt application takes (-platform, -style...), which the
// application object removes before the program's own are read.
void describeQtOptions(QCommandLineParser& arguments)
{
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
                             "qwindowtitle", "title", "qwindowicon", "icon", "display", "style", "stylesheet",
                             "session", "qmljsdebugger", "widgetcount"})
        arguments.addOption(QCommandLineOption(name, QString(), "value"));
    for (const char* name : {"reverse", "nograb", "dograb", "sync"})
        arguments.addOption(QCommandLineOption(name));
    arguments.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// What the arguments ask for before a display is opened: only text (the
// help or the version), which needs none, so scripts and a user over ssh
// get it too; or nothing the program takes, which is said the same way.
enum class Asked { Window, Text, Wrong };
Asked readArguments(int argc, char** argv, QString& error)
{
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser arguments;
    describeArguments(arguments);
    describeQtOptions(arguments);
    if (!arguments.parse(words)) {
        error = arguments.errorText();
        return Asked::Wrong;
    }
    if (arguments.positionalArguments().size() > 1) {
        error = "only one picture can be opened at a time; shadeport-convert converts many";
        return Asked::Wrong;
    }
    return arguments.isSet("help") || arguments.isSet("version") ? Asked::Text : Asked::Window;
}

// Qt ends a program it cannot give a display with an abort; this one says
// why in Qt's first words (Qt's last ones would send the user to reinstall
// it) and ends with status 2, as for any other wrong start.
QStringList startingWords;
void noDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        startingWords << message.trimmed();
        return;
    }
    const QString why = startingWords.isEmpty() ? message.section('\n', 0, 0).trimmed() : startingWords.first();
    std::fprintf(stderr,
                 "shadeport: no display to show the window on (%s)\n"
                 "shadeport-convert converts pictures without one; see shadeport-convert --help.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    formlib::setApplicationTitle("Shadeport for PV");
    QCoreApplication::setApplicationVersion(pipeline::programVersion);
    QString wrong;
    const Asked asked = readArguments(argc, argv, wrong);
    if (asked == Asked::Wrong) {
        std::fprintf(stderr, "shadeport: %s\nTry 'shadeport --help' for more information.\n",
                     wrong.toLocal8Bit().constData());
        return 2;
    }
    if (asked == Asked::Text) {
        QCoreApplication text(argc, argv);
        QCommandLineParser arguments;
        describeArguments(arguments);
        // Prints what was asked for and ends the program.
        arguments.process(text);
        return 0;
    }
    std::unique_ptr<QApplication> application;
    try {
        const QtMessageHandler before = qInstallMessageHandler(noDisplay);
        application = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(before);
        for (const QString& words : startingWords)
            std::fprintf(stderr, "%s\n", words.toLocal8Bit().constData());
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
