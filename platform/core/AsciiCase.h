#pragma once

#include <algorithm>
#include <string_view>

// Names compared as protocols and SQL compare them: ASCII letters without regard to case, every other byte as
// it is (header fields, methods, table names).
namespace platform {

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace platform
