#ifndef CLI_CONVERTER_H
#define CLI_CONVERTER_H

// The batch converter: options, the conversion of one input along the
// desktop program's road, and the batch over many inputs.

#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace converter {

struct Settings {
    std::vector<std::string> inputs;
    std::string output;           // empty: beside each input
    bool outputIsDirectory = false;
    pipeline::SaveKind kind = pipeline::SaveKind::DevicePicture;
    std::optional<std::string> name; // device file name (Latin-1 bytes)
    kgraph::adjustment_t adjustment;
    bool dithering = true;
    kgraph::grayfactors_t factors;
    unsigned char grays[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    pipeline::Fit fit = pipeline::Fit::Square;
    unsigned jobs = 0; // 0: one per core
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// A bad command line: the message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Settings parseArguments(int argc, char** argv);
std::string helpText();

// Where the result of `input` is written.
std::string outputFileFor(const Settings& settings, const std::string& input);
// The device file name for `input` when no --name is given.
std::string defaultName(const std::string& input);

// Converts one input; throws with the desktop program's message.
void convertOne(const Settings& settings, const std::string& input, const std::string& output);

// Converts every input; returns the exit status (0 all converted, 1 any failed).
int runBatch(const Settings& settings);

} // namespace converter

#endif
