#include "platform/core/TextEscape.h"
#include "platform/core/EscapedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::text::escapeControls;
using platform::text::needsEscape;

// The quick answer (eight bytes at a time) agrees with the escaping wherever in a longer text the byte stands.
TEST(TextEscape, TheQuickTestAgreesWithTheEscapeAtEveryOffset)
{
    const std::vector<std::string> specials = {"\n",   "\r",   "\t",   "\x1b",     "\x7f", "\\", "\xc2\x9b",
                                               "\xff", "\x01", "\x1f", "\xc3\xa9", " ",    "~"};
    for (const std::string& special : specials) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string text(17, 'a');
            text.insert(at, special);
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(needsEscape(text), escapeControls(text) != text);
        }
    }
    EXPECT_FALSE(needsEscape(""));
    EXPECT_FALSE(needsEscape("/My Drive.localized/caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.txt"));
}

// A log line escapes its text arguments, whatever their type, and nothing else: numbers and the format's own
// characters stay, and the width of a field still counts.
TEST(TextEscape, LogLinesEscapeTheirTextArguments)
{
    const std::string path = "a\nb";
    const char* reason = "no\rway";
    const std::string_view view = "\x1b[2J";
    EXPECT_EQ(platform::text::formatLoggable("{} {} {} {}\n{:>6}|", path, reason, view, 42, std::string("x\ty")),
              "a\\nb no\\x0dway \\x1b[2J 42\n  x\\ty|");
}

} // namespace
