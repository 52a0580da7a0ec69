#ifndef CLI_CONVERTER_H
#define CLI_CONVERTER_H

// The batch converter: options, the conversion of one input along the
// desktop program's road, and the batch over many inputs.

#include "kgraph/gsbitmap.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"

#include <atomic>
#include <cstddef>
#include <functional>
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
    std::optional<std::string> name; // device file name (Windows-1252 bytes)
    // Contrast, dithering, factors, grays, fit, stretch, tones: the options of
    // pipeline/options.h, from --settings and the flags.
    pipeline::ConversionSettings conversion;
    // Each input's output, and the points a spread chose, on stdout.
    bool verbose = false;
    unsigned jobs = 0; // 0: one per core
    bool force = false; // replace read-only outputs
    bool quiet = false;
    bool help = false;
    bool version = false;
    // --calibration-picture: the file to write it to, and nothing else done.
    std::string calibrationPicture;
    // --thumbnail: the size of the thumbnail of inputs[0] to write to
    // inputs[1], and nothing else done; 0 when not asked for.
    unsigned thumbnailSize = 0;
};

// A bad command line: the message names the option.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Settings parseArguments(int argc, char** argv);
// Writes the calibration picture of --calibration-picture; the exit status.
int writeCalibrationPicture(const Settings& settings);
// Writes the thumbnail of --thumbnail; the exit status.
int writeThumbnail(const Settings& settings);
std::string helpText();

// Where the result of `input` is written.
std::string outputFileFor(const Settings& settings, const std::string& input);
// Converts one input into `output`, which runBatch has checked against the
// batch's inputs; throws with the desktop program's message
// (platform::FileError when the output cannot be written). Returns the
// warnings about the device file name.
// `report`, when given, receives what -v prints for the input.
std::vector<std::string> convertOne(const Settings& settings, const std::string& input, const std::string& output,
                                    std::string* report = nullptr);

// A file name or path as the widest of the file systems that ignore case
// may compare it (macOS folds fully; FAT, exFAT and NTFS by a table of
// capitals, a subset): every letter's case folded by Unicode's full case
// folding and accents composed, so that "Šarka.kgs" and "šarka.kgs", and
// "STRASSE" and "straße", give one text. The rule where the file system at
// hand cannot be asked. Bytes that are no UTF-8 stay as they are, but
// ASCII letters, which fold.
std::string foldedName(const std::string& name);

// A batch checked before anything is written: each input's output, and
// why an input is refused before it is read ("" when it is not): it cannot
// be read, or its output would overwrite an input or an earlier output.
struct BatchPlan {
    std::vector<std::string> outputs;
    std::vector<std::string> refusals;
};
// Checks every output against every input and removes stale temporary
// files of the outputs (what runBatch does first).
BatchPlan planBatch(const Settings& settings);
// What became of one input of the plan: converted, or the lines that say
// why not (and the warnings about its device file name); `report` is what
// -v prints. `cancelled` when the batch was cancelled before it started.
struct BatchResult {
    bool converted = false;
    bool cancelled = false;
    std::vector<std::string> lines;
    std::string report;
};
// Called once for each input the plan did not refuse, in the order they
// finish, one call at a time (from the jobs' threads).
using BatchReport = std::function<void(std::size_t input, const BatchResult& result)>;
// Converts the inputs of the plan it did not refuse on settings.jobs
// threads (0: one per core). Once `cancelled` is set, inputs not yet
// started are reported cancelled; those under way finish.
void convertPlanned(const Settings& settings, const BatchPlan& plan, const BatchReport& finished,
                    const std::atomic<bool>* cancelled = nullptr);

// Converts every input; returns the exit status (0 all converted, 1 any
// failed or was refused). Before anything is written, every output is
// checked against every input, and stale temporary files of the outputs
// are removed.
int runBatch(const Settings& settings);

// Writes a line to standard error, control characters shown escaped
// (pipeline::printable) so that no file name or value can move the
// terminal's cursor or split the line; `wholeLine` false writes `line` as
// it is, without a line end (the progress line). When standard error
// cannot be written (its reader went away) the run ends as on SIGINT,
// temporary files removed, by SIGPIPE.
void say(const std::string& line, bool wholeLine = true);

// The exit status of a run whose standard output could not be written
// (-v, --help, --version into a full disk or /dev/full).
constexpr int lostStandardOutput = 3;

// Writes a line to standard output as say() does to standard error, control
// characters escaped; `wholeLine` false writes `text` as it is (--help).
// When it cannot be written the run ends: the temporary files of the
// pictures being written removed, by SIGPIPE when its reader went away,
// else with a message on standard error and status lostStandardOutput.
void tell(const std::string& text, bool wholeLine = true);

// Makes SIGINT, SIGTERM and SIGHUP end the program without leaving a
// temporary file: the files being written are removed and the program ends
// by the same signal (status 130, 143, 129). Signals ignored on entry stay
// ignored. SIGPIPE is ignored, so that a lost standard error is seen by
// say(), which ends the same way. Call before any thread starts.
void endCleanlyOnSignals();

} // namespace converter

#endif
