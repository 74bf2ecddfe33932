#pragma once

// Unicode steps on UTF-8 text that the layout rules need: case folding that does not depend on the
// user's locale (a Turkish "I" still folds to "i"), canonical forms and UTF-16 lengths. Invalid UTF-8
// bytes become U+FFFD in the results.

#include <cstddef>
#include <string>
#include <string_view>

class YVUnicodeText
{
public:
    // Full default case folding, then the precomposed form (NFC): two texts that differ only in case or
    // in composition fold to the same bytes.
    static std::string caseFolded(std::string_view text);
    // YES when both texts fold to the same bytes.
    static bool equalIgnoringCase(std::string_view a, std::string_view b);
    // Lower case without regard to the user's locale.
    static std::string lowercased(std::string_view text);
    static std::string precomposed(std::string_view text); // NFC
    static std::string decomposed(std::string_view text);  // NFD
    // The number of UTF-16 code units of the text.
    static std::size_t utf16Length(std::string_view text);
    // YES when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF
    // and no sequence cut short.
    static bool isValidUTF8(std::string_view text);
    // YES when every byte is below 0x80: such text is its own normal form and folds letter by letter.
    static bool isPlainAscii(std::string_view text);
};
