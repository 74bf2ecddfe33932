#pragma once

// Colours from hexadecimal values, as the windows and menus give them. Each channel is 0 to 1.

#include <cstdint>
#include <string_view>

struct YVColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const YVColor&) const = default;
};

class YVColorAddtions
{
public:
    // The hexadecimal number at the start of the text (leading white space and "0x" skipped; reading stops
    // at the first other character; nothing read is 0, so "#FF0000" is black) taken as 0xRRGGBB; a number
    // wider than 32 bits reads as 0xFFFFFFFF.
    static YVColor colorWithHexColorString(std::string_view text);
    static YVColor colorWithHexColorString(std::string_view text, double alpha);

    // The low 24 bits taken as 0xRRGGBB.
    static YVColor colorWithHex(std::uint32_t hex);
    static YVColor colorWithHex(std::uint32_t hex, double alpha);

    // Red, green and blue each a random byte divided by 256; opaque.
    static YVColor random();
};
