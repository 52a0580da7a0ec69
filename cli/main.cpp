/*
 * Runs the command line converter: it parses the arguments into one Settings and lets the first
 * request that applies end the run, from help and version through the two single-picture tasks to
 * the batch. A bad command line ends with status 2.
 */
#include "converter.h"
#include "pipeline/pipeline.h"
#include "pipeline/version.h"

#include <cstdio>

int main(int argc, char** argv)
{
    converter::Settings settings;
    try {
        settings = converter::parseArguments(argc, argv);
    } catch (const converter::UsageError& error) {
        std::fprintf(stderr, "shadeport-convert: %s\nTry 'shadeport-convert --help' for more information.\n",
                     pipeline::printable(error.what()).c_str());
        return 2;
    }
    if (settings.help) {
        converter::tell(converter::helpText(), false);
        return 0;
    }
    if (settings.version) {
        converter::tell(std::string("shadeport-convert ") + pipeline::programVersion);
        return 0;
    }
    if (!settings.calibrationPicture.empty())
        return converter::writeCalibrationPicture(settings);
    if (settings.thumbnailSize)
        return converter::writeThumbnail(settings);
    // Must come before runBatch, whose jobs run on threads.
    converter::endCleanlyOnSignals();
    pipeline::keepFreedMemoryForNextPicture();
    return converter::runBatch(settings);
}
