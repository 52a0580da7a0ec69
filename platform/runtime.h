#ifndef PLATFORM_RUNTIME_H
#define PLATFORM_RUNTIME_H

// The run-time routines the forms rely on: text to number conversions that
// raise the conversion error, printf-style formatting, case, and file-name
// parts (on this platform "/" separates directories). Independent of any
// toolkit, so the batch converter and tests use them too.

#include "ucl/math/extended.h"

#include <stdexcept>
#include <string>

namespace platform {

// The form library's exception: a message shown by the error box. A
// std::exception too, so that a handler of the engine's refusals catches it
// (it is never lost to std::terminate).
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : text(std::move(message)) {}
    const std::string& message() const { return text; }
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Raised by the text to number conversions.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Optional leading blanks and sign, then decimal digits, within 32 bits;
// anything else raises "'text' is not a valid integer value".
int StrToInt(const std::string& text);
int StrToIntDef(const std::string& text, int defaultValue);
// Optional blanks around a decimal number with "." or "," as separator and
// an optional exponent; anything else raises "'text' is not a valid
// floating point value". Formed in extended precision.
ucl::math::extended StrToFloat(const std::string& text);

// A whole text [first, last) read as std::from_chars reads a number in its
// general format ("-1.5", "2e3"; no leading "+" or blanks), rounded once to
// the type; false when the text is not such a number or is out of range.
// Where the C++ library lacks the floating-point from_chars and to_chars
// (WebAssembly's), the C library reads the text, which it does the same
// way there (one locale, correctly rounded).
bool readNumber(const char* first, const char* last, float& value);
bool readNumber(const char* first, const char* last, ucl::math::extended& value);
// The shortest text that reads back as the same float, as std::to_chars
// writes it: fixed or with an exponent, whichever is shorter.
std::string shortestText(float value);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);

// "/dir/photo.tar.dib" -> "photo.tar.dib"
std::string ExtractFileName(const std::string& path);
// "/dir/photo.tar.dib" -> ".dib"; "" when the name part has no "."
std::string ExtractFileExt(const std::string& path);
// The name part without its extension: "/dir/photo.tar.dib" -> "photo.tar"
std::string NameWithoutExtension(const std::string& path);

// The system's text for an error number (errno): "No space left on device".
std::string SysErrorMessage(int error);

} // namespace platform

#endif
