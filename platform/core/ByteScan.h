#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Tests on every byte of a text, made eight bytes at a time where the text is long enough: the paths of a
// sync pass are checked this way many times each.
namespace platform::bytescan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether some byte of the word is zero.
constexpr bool hasZeroByte(std::uint64_t word)
{
    return ((word - kOnes) & ~word & kHighBits) != 0;
}

// Whether every byte passes `byteTest`; `wordTest` answers the same for eight bytes at once.
template <class WordTest, class ByteTest> bool everyByte(std::string_view text, WordTest wordTest, ByteTest byteTest)
{
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (!wordTest(word))
            return false;
    }
    for (; at < text.size(); ++at)
        if (!byteTest(static_cast<unsigned char>(text[at])))
            return false;
    return true;
}

// The length of the text's leading run of bytes below 0x80.
inline std::size_t asciiPrefix(std::string_view text)
{
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & kHighBits) != 0)
            break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}

// Whether every byte is below 0x80.
inline bool isAscii(std::string_view text)
{
    return asciiPrefix(text) == text.size();
}

} // namespace platform::bytescan
