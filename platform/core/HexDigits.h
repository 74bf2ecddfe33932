#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Hex digits of bytes, for every place that writes or reads bytes as two hex digits (percent escapes,
// digests, keys).
namespace platform::hex {

inline constexpr std::string_view kUpperDigits = "0123456789ABCDEF";
inline constexpr std::string_view kLowerDigits = "0123456789abcdef";

// The value of one hex digit of either case; -1 for any other character.
constexpr int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the byte as two digits, the high half first.
inline void appendByte(std::string& out, std::uint8_t byte, std::string_view digits = kUpperDigits)
{
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// The bytes of `text` with every "%XY" escape decoded; nothing when an escape is cut short or not hex.
inline std::optional<std::string> decodePercentEscapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = digitValue(text[i + 1]);
        const int low = digitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace platform::hex
