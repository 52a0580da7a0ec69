#include "converter.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    converter::Settings settings;
    try {
        settings = converter::parseArguments(argc, argv);
    } catch (const converter::UsageError& error) {
        std::fprintf(stderr, "shadeport-convert: %s\nTry 'shadeport-convert --help' for more information.\n",
                     error.what());
        return 2;
    }
    if (settings.help) {
        std::fputs(converter::helpText().c_str(), stdout);
        return 0;
    }
    if (settings.version) {
        std::puts("shadeport-convert 1.05");
        return 0;
    }
    converter::endCleanlyOnSignals();
    // Qt's image readers need the application object; no display is used.
    QCoreApplication application(argc, argv);
    return converter::runBatch(settings);
}
