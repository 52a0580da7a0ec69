#include "platform/runtime.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
            auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                          std::chars_format::general);
            valid = result.ec == std::errc() && result.ptr == number.data() + number.size();
        }
    } else {
        valid = false;
    }
    if (!valid)
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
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

std::string SysErrorMessage(int error)
{
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace platform
