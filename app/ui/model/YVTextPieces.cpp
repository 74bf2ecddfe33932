/*
 * Decodes UTF-8 one character at a time and encodes characters back. toCodePoints and utf16Pieces
 * both walk their input with pieceDecodeOne, which moves on by at least one byte at each call, so
 * their loops end on malformed input too. utf16Pieces encodes again what it decoded, so its pieces
 * differ from the input where that was malformed.
 */
#include "app/ui/model/YVTextPieces.h"

namespace {

constexpr char32_t kPieceReplacement = 0xFFFD;

// The length of the sequence a lead byte starts, 0 for a byte that cannot lead.
std::size_t pieceSequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of characters below
    // 0x80; this is why the overlong test further down has no case for length 2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Decodes one character at `at`, moving past it; a malformed sequence gives U+FFFD for its first byte.
char32_t pieceDecodeOne(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = pieceSequenceLength(lead);
    if (length == 0 || at + length > text.size()) {
        ++at;
        return kPieceReplacement;
    }
    if (length == 1) {
        ++at;
        return lead;
    }
    // Keeps the payload bits of the lead byte: for length 3 the mask is 0x0F, so E2 82 AC starts
    // as 2, becomes 0x82 and then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is given up, so the bytes after it are decoded afresh: E2 41 42
            // gives U+FFFD, "A" and "B".
            ++at;
            return kPieceReplacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return kPieceReplacement;
    }
    at += length;
    return value;
}

void pieceAppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::u32string YVTextPieces::toCodePoints(std::string_view utf8)
{
    std::u32string result;
    result.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();)
        result += pieceDecodeOne(utf8, at);
    return result;
}

std::string YVTextPieces::fromCodePoints(std::u32string_view codePoints)
{
    std::string result;
    result.reserve(codePoints.size());
    for (const auto c : codePoints)
        pieceAppendUtf8(result, c);
    return result;
}

std::vector<std::string> YVTextPieces::utf16Pieces(std::string_view utf8, std::size_t maxUnits)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t c = pieceDecodeOne(utf8, at);
        const std::size_t width = utf16Units(c);
        // The first test lets a character into an empty piece even when it alone exceeds maxUnits;
        // without it a bound of 1 would push an empty piece before a two-unit character.
        if (units > 0 && units + width > maxUnits) {
            pieces.push_back(std::move(piece));
            piece.clear();
            units = 0;
        }
        pieceAppendUtf8(piece, c);
        units += width;
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}
