#pragma once

#include <string>
#include <string_view>

// Small helpers of the library.
class VantorDataHelper
{
public:
    // The MD5 digest of the bytes as 32 lower-case hex digits.
    static std::string md5Text(std::string_view bytes);
    // True when the pattern (ECMAScript syntax) matches anywhere in the text; false for a pattern that does not
    // compile.
    static bool stringIsValid(const std::string& text, const std::string& pattern);
};
