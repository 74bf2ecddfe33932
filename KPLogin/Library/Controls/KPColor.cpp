/*
 * Converts colours between hexadecimal text, components from 0 to 1 and packed ARGB. hexString
 * strips and lower-cases the text, parseHex turns it into a number, and the count of digits
 * decides how channel cuts that number up.
 */
#include "KPLogin/Library/Controls/KPColor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>

KPColor KPColor::rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha)
{
    return {r / 255.0, g / 255.0, b / 255.0, alpha, false};
}

std::uint32_t KPColor::argb() const
{
    const auto byte = [](double component) {
        // The clamp keeps the result within 0 to 255, so its bits cannot spill into a neighbour
        // once shifted; 0.5 gives 127.5, rounded to 128.
        return static_cast<std::uint32_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
    };
    return byte(alpha) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

namespace {

std::optional<std::uint64_t> parseHex(const std::string& digits)
{
    // Sixteen digits of four bits fill the 64-bit value, so a longer text would overflow it.
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

double channel(std::uint32_t value, int shift, std::uint32_t mask, double scale)
{
    return static_cast<double>((value >> shift) & mask) * scale / 255.0;
}

} // namespace

KPColor hexString(std::string_view text, double alpha)
{
    std::string digits;
    for (const char c : text) {
        if (c != '#')
            digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    const auto parsed = parseHex(digits);
    if (!parsed)
        return {};
    // The narrowing loses nothing that is used, because texts over eight digits end in the default
    // case.
    const auto value = static_cast<std::uint32_t>(*parsed);
    switch (digits.size()) {
    case 8:
        return {channel(value, 24, 0xFF, 1), channel(value, 16, 0xFF, 1), channel(value, 8, 0xFF, 1),
                channel(value, 0, 0xFF, 1), false};
    case 6:
        return {channel(value, 16, 0xFF, 1), channel(value, 8, 0xFF, 1), channel(value, 0, 0xFF, 1), alpha, false};
    case 3:
        // Scale 17 doubles a digit as in the long form: A becomes 10 * 17 = 170, which is AA.
        return {channel(value, 8, 0xF, 17), channel(value, 4, 0xF, 17), channel(value, 0, 0xF, 17), alpha, false};
    default:
        return {};
    }
}
