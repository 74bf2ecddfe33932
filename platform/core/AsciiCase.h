#pragma once

#include <algorithm>
#include <string_view>

// Names compared as protocols and SQL compare them: ASCII letters without regard to case, every other byte as
// it is (header fields, methods, table names).
namespace platform {

// An ASCII capital as its small letter; every other byte as it is.
constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

} // namespace platform
