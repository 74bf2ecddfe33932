#pragma once

// UTF-8 text cut on whole characters: the windows shorten names in the middle and hand long texts to a web
// page in pieces counted in UTF-16 units (the page's string length), never splitting a character (so never
// a surrogate pair). Invalid UTF-8 bytes become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class YVTextPieces
{
public:
    static std::u32string toCodePoints(std::string_view utf8);
    static std::string fromCodePoints(std::u32string_view codePoints);
    // UTF-16 units of one character: 2 above U+FFFF, else 1.
    static std::size_t utf16Units(char32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }
    // The text in pieces of at most `maxUnits` UTF-16 units (at least one character each), in order; none
    // for the empty text. A piece is one unit short when the next character would straddle the bound.
    static std::vector<std::string> utf16Pieces(std::string_view utf8, std::size_t maxUnits);
};
