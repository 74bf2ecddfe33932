/*
 * Makes text fit for a single line of output by writing control characters, backslashes and bytes
 * that form no UTF-8 sequence as visible escapes. needsEscape() and escapeControls() scan by the
 * same rules, so a false from the first means the second would return the text unchanged.
 * formatEscaped() relies on this to format such text without a copy; a rule changed in one scan
 * has to change in the other.
 */
#include "platform/core/TextEscape.h"

#include "platform/core/EscapedText.h"

#include "platform/core/ByteScan.h"
#include "platform/core/HexDigits.h"
#include "platform/core/Utf8.h"

#include <fmt/format.h>

namespace platform::text {

namespace {

using bytescan::kHighBits;
using bytescan::kOnes;

// Whether some byte of the word is below 0x20.
constexpr bool hasControlByte(std::uint64_t word)
{
    // A byte of 0x1f minus 0x20 wraps to 0xff and sets the high bit, while 0x20 gives 0. `~word`
    // drops bytes that had the high bit from the start.
    return ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
}

constexpr bool hasByte(std::uint64_t word, unsigned char byte)
{
    // XOR turns a byte equal to the one sought into zero.
    return bytescan::hasZeroByte(word ^ (kOnes * byte));
}

// Plain printable ASCII other than the backslash is shown as it is.
constexpr bool isPlain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// C1 controls (U+0080 to U+009F) steer terminals as well.
bool isC1(std::string_view text, std::size_t at, std::size_t length)
{
    // The lead byte 0xc2 covers U+0080 to U+00BF, so the second byte decides: c2 85 matches, c2 a0
    // does not.
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xc2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

void appendHex(std::string& shown, unsigned char byte)
{
    shown += "\\x";
    hex::appendByte(shown, byte, hex::kLowerDigits);
}

} // namespace

bool needsEscape(std::string_view text)
{
    // Text of plain ASCII, the common case, is answered eight bytes at a time.
    const bool plain = bytescan::everyByte(
        text,
        [](std::uint64_t word) {
            return (word & kHighBits) == 0 && !hasControlByte(word) && !hasByte(word, 0x7f) && !hasByte(word, '\\');
        },
        isPlain);
    if (plain)
        return false;
    // The word test does not tell where it failed, so this scan starts from the beginning.
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (!isPlain(byte))
                return true;
            ++at;
            continue;
        }
        const auto length = utf8::sequenceLength(text, at);
        if (length == 0 || isC1(text, at, length))
            return true;
        at += length;
    }
    return false;
}

std::string escapeControls(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\\') {
            // Doubled so that a backslash followed by n, shown as \\n, stays distinct from a line
            // break, shown as \n.
            shown += "\\\\";
        } else if (byte < 0x80) {
            if (isPlain(byte))
                shown += text[at];
            else
                appendHex(shown, byte);
        } else if (const auto length = utf8::sequenceLength(text, at); length > 0) {
            if (isC1(text, at, length)) {
                appendHex(shown, byte);
                appendHex(shown, static_cast<unsigned char>(text[at + 1]));
            } else {
                shown.append(text, at, length);
            }
            at += length;
            continue;
        } else {
            // Only this byte is passed over, so readable text right after a broken sequence is
            // still shown.
            appendHex(shown, byte);
        }
        ++at;
    }
    return shown;
}

fmt::format_context::iterator formatEscaped(const fmt::formatter<fmt::string_view>& format, std::string_view text,
                                            fmt::format_context& context)
{
    if (!needsEscape(text))
        return format.format(fmt::string_view(text.data(), text.size()), context);
    const std::string shown = escapeControls(text);
    return format.format(fmt::string_view(shown), context);
}

} // namespace platform::text
