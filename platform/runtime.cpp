#include "platform/runtime.h"

#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace platform {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

int StrToInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0) || i == firstDigit || i != text.size())
        throw EConvertError("'" + text + "' is not a valid integer value");
    return static_cast<int>(negative ? -value : value);
}

int StrToIntDef(const std::string& text, int defaultValue)
{
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return defaultValue;
    }
}

ucl::math::extended StrToFloat(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::string number = text.substr(begin, end - begin);
    if (!number.empty() && number[0] == '+')
        number.erase(0, 1);
    bool valid = !number.empty() && number[0] != '+';
    // One decimal separator, either kind; digits on at least one side.
    int separators = 0;
    for (char& c : number)
        if (c == ',' || c == '.') {
            c = '.';
            ++separators;
        }
    ucl::math::extended value = 0;
    if (valid && separators <= 1) {
        for (char c : number)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' || c == 'E'
                  || c == '+'))
                valid = false;
        if (valid) {
            valid = readNumber(number.data(), number.data() + number.size(), value);
        }
    } else {
        valid = false;
    }
    if (!valid)
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

namespace {

// Whether [first, last) is what from_chars reads in its general format and
// nothing more: what strtod would also take (blanks, "+", hexadecimal) is
// refused first. Infinity and NaN are refused too; every caller refuses
// them as out of range anyway.
[[maybe_unused]] bool isDecimalNumber(const char* first, const char* last)
{
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    int digits = 0;
    while (p != last && std::isdigit(static_cast<unsigned char>(*p)))
        ++p, ++digits;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && std::isdigit(static_cast<unsigned char>(*p)))
            ++p, ++digits;
    }
    if (digits == 0)
        return false;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != last && (*p == '-' || *p == '+'))
            ++p;
        int exponentDigits = 0;
        while (p != last && std::isdigit(static_cast<unsigned char>(*p)))
            ++p, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return p == last;
}

// The text read by the C library in the given rounding direction; where the
// direction cannot be set (WebAssembly rounds only to nearest), to nearest,
// which keeps a tie's rounding to even.
[[maybe_unused]] long double longDoubleOf(const std::string& text, int direction)
{
    const int previous = std::fegetround();
    const bool set = std::fesetround(direction) == 0;
    const long double result = std::strtold(text.c_str(), nullptr);
    if (set)
        std::fesetround(previous);
    return result;
}

// Where extended is the software type, the C library reads the text into
// its long double, which is rounded to extended's 64 bits. Where long
// double is the x87 format (x86-64 with the software type chosen) that is
// exact. Where it is wider (arm64's 128-bit quad) the two roundings give
// the one correct rounding except when the wide value lies exactly halfway
// between two extended values: then the text is read again rounded down and
// up, which tells whether its exact value lies above, below or on that
// point, so that the result is what the x87 reading gives.
[[maybe_unused]] bool readBySoftware(const char* first, const char* last, ucl::math::SoftExtended& value)
{
    if (!isDecimalNumber(first, last))
        return false;
    const std::string text(first, last);
    errno = 0;
    const long double result = std::strtold(text.c_str(), nullptr);
    if (errno == ERANGE)
        return false;
    value = ucl::math::SoftExtended::ofLongDouble(result);
#if LDBL_MANT_DIG > 64
    if (result != 0 && std::isfinite(result)) {
        int exponent;
        const long double fraction = std::frexp(std::fabs(result), &exponent);
        const long double scaled = std::ldexp(fraction, 64);
        const bool halfway = scaled - std::floor(scaled) == 0.5L;
        if (halfway) {
            const long double below = longDoubleOf(text, FE_DOWNWARD);
            const long double above = longDoubleOf(text, FE_UPWARD);
            // Exactly halfway (below == above) keeps the tie to even.
            if (below != above) {
                // The exact value lies strictly between below and above, on
                // the side of the halfway point away from the one equal to it.
                const long double toward = below == result ? HUGE_VALL : -HUGE_VALL;
                value = ucl::math::SoftExtended::ofLongDouble(std::nextafter(result, toward));
            }
        }
    }
#endif
    return true;
}

} // namespace

#if defined(__cpp_lib_to_chars)

bool readNumber(const char* first, const char* last, float& value)
{
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == last;
}

std::string shortestText(float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

#else

bool readNumber(const char* first, const char* last, float& value)
{
    if (!isDecimalNumber(first, last))
        return false;
    const std::string text(first, last);
    errno = 0;
    const float result = std::strtof(text.c_str(), nullptr);
    if (errno == ERANGE)
        return false;
    value = result;
    return true;
}

std::string shortestText(float value)
{
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return std::signbit(value) ? "-0" : "0";
    // The fewest significant digits that read back as the same float.
    char scientific[32];
    for (int precision = 0; precision < 9; ++precision) {
        std::snprintf(scientific, sizeof scientific, "%.*e", precision, static_cast<double>(value));
        if (std::strtof(scientific, nullptr) == value)
            break;
    }
    std::string text = scientific;
    const std::string sign = text[0] == '-' ? "-" : "";
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t k = sign.size(); k < e; ++k)
        if (text[k] != '.')
            digits += text[k];
    const int exponent = std::atoi(text.c_str() + e + 1);
    const int count = static_cast<int>(digits.size());
    std::string fixed;
    if (exponent >= count - 1) {
        // A whole number is written with all its digits, exact, as to_chars
        // writes it, not the shortest digits padded with zeros.
        char whole[64];
        std::snprintf(whole, sizeof whole, "%.0f", std::fabs(static_cast<double>(value)));
        fixed = whole;
    }
    else if (exponent >= 0)
        fixed = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." + digits.substr(exponent + 1);
    else
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // On a tie the fixed form, as to_chars chooses.
    return sign + (fixed.size() <= text.size() - sign.size() ? fixed : text.substr(sign.size()));
}

#endif

bool readNumber(const char* first, const char* last, ucl::math::extended& value)
{
#if UCL_MATH_EXTENDED_IS_LONG_DOUBLE && defined(__cpp_lib_to_chars)
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == last;
#elif UCL_MATH_EXTENDED_IS_LONG_DOUBLE
    if (!isDecimalNumber(first, last))
        return false;
    const std::string text(first, last);
    errno = 0;
    const long double result = std::strtold(text.c_str(), nullptr);
    if (errno == ERANGE)
        return false;
    value = result;
    return true;
#else
    return readBySoftware(first, last, value);
#endif
}

std::string Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        result.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return result;
}

std::string UpperCase(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string LowerCase(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string ExtractFileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const std::size_t mark = path.find_last_of("./");
    if (mark == std::string::npos || path[mark] != '.')
        return std::string();
    return path.substr(mark);
}

std::string NameWithoutExtension(const std::string& path)
{
    const std::string name = ExtractFileName(path);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

namespace {

// glibc's strerror_r returns the text; the XSI one (WebAssembly's C
// library) fills the buffer and returns 0.
[[maybe_unused]] const char* errorText(const char* text, const char*)
{
    return text;
}
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}

} // namespace

std::string SysErrorMessage(int error)
{
    char buffer[256];
    return errorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

} // namespace platform
