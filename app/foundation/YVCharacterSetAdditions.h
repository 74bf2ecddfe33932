#pragma once

#include <string_view>

class YVCharacterSetAdditions
{
public:
    // The characters that may not appear in a name on the drive: < > : / ? * " |
    static constexpr std::u32string_view yorviSpecialCharacterSet() { return U"<>:/?*\"|"; }
};
