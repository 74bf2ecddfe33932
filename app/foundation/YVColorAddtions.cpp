#include "app/foundation/YVColorAddtions.h"

#include "platform/core/HexDigits.h"

#include <limits>
#include <random>

namespace {

constexpr double kChannelMaximum = 255.0;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::uint32_t scanHex(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        platform::hex::digitValue(text[at + 2]) >= 0)
        at += 2;
    std::uint64_t value = 0;
    for (; at < text.size() && platform::hex::digitValue(text[at]) >= 0; ++at) {
        value = value * 16 + static_cast<std::uint64_t>(platform::hex::digitValue(text[at]));
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

YVColor YVColorAddtions::colorWithHexColorString(std::string_view text)
{
    return colorWithHexColorString(text, 1.0);
}

YVColor YVColorAddtions::colorWithHexColorString(std::string_view text, double alpha)
{
    return colorWithHex(scanHex(text), alpha);
}

YVColor YVColorAddtions::colorWithHex(std::uint32_t hex)
{
    return colorWithHex(hex, 1.0);
}

YVColor YVColorAddtions::colorWithHex(std::uint32_t hex, double alpha)
{
    return {((hex >> 16) & 0xFF) / kChannelMaximum, ((hex >> 8) & 0xFF) / kChannelMaximum,
            (hex & 0xFF) / kChannelMaximum, alpha};
}

YVColor YVColorAddtions::random()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    return {byte(generator) / 256.0, byte(generator) / 256.0, byte(generator) / 256.0, 1.0};
}
