#pragma once

#include "platform/core/ByteScan.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// UTF-8 as every part of the program reads it: each code point in its shortest form, none past U+10FFFF and
// no surrogates. Paths, names and payloads that fail it are refused or escaped, never passed on as text.
namespace platform::utf8 {

// The length of the well-formed sequence that starts at `at`; 0 when none starts there.
constexpr std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || length > text.size() - at)
        return 0;
    std::uint32_t point = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (next & 0x3Fu);
    }
    // The smallest code point of a sequence of each length: anything below is an overlong form.
    constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kMinimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

constexpr bool isValid(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (!std::is_constant_evaluated()) {
            // Most text is ASCII: its runs are read eight bytes at a time.
            at += bytescan::asciiPrefix(text.substr(at));
            if (at == text.size())
                break;
        }
        const std::size_t length = sequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace platform::utf8
