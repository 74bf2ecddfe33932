#pragma once

#include <cstdint>
#include <string_view>

// A colour of the login framework's controls, in components 0...1. The plain colour is what an unusable
// hexadecimal text gives: no components at all, drawn as transparent black.
struct KPColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool isPlain = true;

    static KPColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha = 1.0);
    static KPColor white() { return rgb(0xFF, 0xFF, 0xFF); }
    static KPColor clear() { return {0, 0, 0, 0, false}; }

    // 0xAARRGGBB, each component rounded to a byte.
    std::uint32_t argb() const;

    bool operator==(const KPColor&) const = default;
};

// A colour from hexadecimal text: "RGB" and "RRGGBB" take `alpha`, "RRGGBBAA" carries its own; "#" anywhere
// and case are ignored. Any other text gives the plain colour.
KPColor hexString(std::string_view text, double alpha);
