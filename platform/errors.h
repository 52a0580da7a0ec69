#ifndef PLATFORM_ERRORS_H
#define PLATFORM_ERRORS_H

// Refusals of the file calls that a caller tells apart, as types.

#include <stdexcept>

namespace platform {

// A file that cannot be opened for reading (missing, not permitted). The
// message is the reader's own ("Unable to open file!").
class CannotOpenFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform

#endif
