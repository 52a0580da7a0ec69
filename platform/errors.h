#ifndef PLATFORM_ERRORS_H
#define PLATFORM_ERRORS_H

// Refusals of a file as a whole that a caller tells apart, as types. Each
// carries the reader's own words ("Unable to open file!"); what() is the
// whole message.

#include <stdexcept>

namespace platform {

// A file that cannot be opened for reading (missing, not permitted).
class CannotOpenFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that is none of the kinds the program reads.
class UnknownFileType : public std::runtime_error {
public:
    UnknownFileType() : std::runtime_error("Unknown file type!") {}
};

} // namespace platform

#endif
