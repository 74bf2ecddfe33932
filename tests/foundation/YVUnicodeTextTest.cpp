#include "app/foundation/YVUnicodeText.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(YVUnicodeTextTest, ValidUTF8IsWellFormedOnly)
{
    const struct
    {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain/path.txt", true},
        {"a\0b"s, true},
        {"\xC3\xA9", true},             // é
        {"\xE2\x82\xAC", true},         // €
        {"\xF0\x9F\x98\x80", true},     // an emoji, four bytes
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF, the last code point
        {"\xEF\xBF\xBD", true},         // U+FFFD itself
        {"\xFF", false},                // never a UTF-8 byte
        {"\x80", false},                // a continuation byte without a lead
        {"ab\xC3", false},              // cut short at the end
        {"\xE2\x82", false},            // cut short at the end
        {"\xC3\x28", false},            // the continuation is not one
        {"\xC0\xAF", false},            // overlong "/"
        {"\xE0\x80\xAF", false},        // overlong "/"
        {"\xF0\x82\x82\xAC", false},    // overlong "€"
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false} // five-byte forms are gone
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVUnicodeText::isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
    // Runs of ASCII are read eight bytes at a time: each case at every offset of such a run, and before one,
    // answers the same.
    for (const auto& c : cases)
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::string text = std::string(before, 'a') + c.text + std::string(17 - before, 'b');
            EXPECT_EQ(YVUnicodeText::isValidUTF8(text), c.valid) << testing::PrintToString(text);
        }
}

// Plain ASCII, control bytes and NUL included, is its own form both ways; a text with one accented letter
// anywhere takes the form asked for.
TEST(YVUnicodeTextTest, NormalFormsKeepAsciiAndConvertAccents)
{
    const std::string composed = "caf\xC3\xA9";    // é as one code point
    const std::string decomposed = "cafe\xCC\x81"; // e + combining acute
    const struct
    {
        std::string text;
        std::string precomposed;
        std::string decomposed;
    } cases[] = {
        {"", "", ""},
        {"/My Drive.localized/a b/file~1.txt", "/My Drive.localized/a b/file~1.txt",
         "/My Drive.localized/a b/file~1.txt"},
        {std::string("tab\tnul\0end\x7F", 12), std::string("tab\tnul\0end\x7F", 12),
         std::string("tab\tnul\0end\x7F", 12)},
        {composed, composed, decomposed},
        {decomposed, composed, decomposed},
        {"/x/" + composed + "/y", "/x/" + composed + "/y", "/x/" + decomposed + "/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YVUnicodeText::precomposed(c.text), c.precomposed) << c.text;
        EXPECT_EQ(YVUnicodeText::decomposed(c.text), c.decomposed) << c.text;
    }
}

// Text is plain ASCII until one byte anywhere, in a whole word of eight or in the tail, has its high bit.
TEST(YVUnicodeTextTest, PlainAsciiIsFoundAtEveryPlace)
{
    EXPECT_TRUE(YVUnicodeText::isPlainAscii(""));
    EXPECT_TRUE(YVUnicodeText::isPlainAscii(std::string("\0\x01 ~\x7F", 5)));
    for (std::size_t size = 1; size <= 20; ++size)
        for (std::size_t at = 0; at < size; ++at)
            for (const char high : {'\x80', '\xC3', '\xFF'}) {
                std::string text(size, '\x7F');
                EXPECT_TRUE(YVUnicodeText::isPlainAscii(text)) << size;
                text[at] = high;
                EXPECT_FALSE(YVUnicodeText::isPlainAscii(text)) << size << " " << at;
            }
}

// ASCII folds and lowercases without ICU: every ASCII character gives what ICU's default folding and root
// lowercasing give, and a text with one non-ASCII letter still goes through ICU.
TEST(YVUnicodeTextTest, AsciiCaseMatchesICUAndOtherTextStillFolds)
{
    const auto viaICU = [](const std::string& text, bool fold) {
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
        if (fold)
            unicode.foldCase(U_FOLD_CASE_DEFAULT);
        else
            unicode.toLower(icu::Locale::getRoot());
        std::string out;
        return unicode.toUTF8String(out);
    };
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c)
        everyAscii.push_back(static_cast<char>(c));
    EXPECT_EQ(YVUnicodeText::caseFolded(everyAscii), viaICU(everyAscii, true));
    EXPECT_EQ(YVUnicodeText::lowercased(everyAscii), viaICU(everyAscii, false));
    EXPECT_EQ(YVUnicodeText::caseFolded("Report.PDF"), "report.pdf");
    EXPECT_TRUE(YVUnicodeText::equalIgnoringCase("/Drive/ABC.txt", "/drive/abc.TXT"));

    // Non-ASCII: "Straße" folds to "strasse" but lowercases to "straße"; "CAFÉ" both ways to "café".
    EXPECT_EQ(YVUnicodeText::caseFolded("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_EQ(YVUnicodeText::lowercased("Stra\xC3\x9F" "e"), "stra\xC3\x9F" "e");
    EXPECT_EQ(YVUnicodeText::lowercased("CAF\xC3\x89"), "caf\xC3\xA9");
    EXPECT_TRUE(YVUnicodeText::equalIgnoringCase("CAF\xC3\x89", "cafe\xCC\x81"));
}

} // namespace

// Plain ASCII is lowered byte by byte, every other byte kept; a text with one non-ASCII letter anywhere is
// lowered whole by the root locale's rules.
TEST(YVUnicodeTextTest, LowercasedAsciiAndBeyond)
{
    std::string everyAscii;
    std::string everyAsciiLowered;
    for (int c = 0; c < 0x80; ++c) {
        everyAscii.push_back(static_cast<char>(c));
        everyAsciiLowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    const struct
    {
        std::string text;
        std::string lowered;
    } cases[] = {
        {"", ""},
        {"/My Drive.localized/SETUP.EXE", "/my drive.localized/setup.exe"},
        {everyAscii, everyAsciiLowered},
        {"\xC3\x84PFEL.TXT", "\xC3\xA4pfel.txt"},            // Ä
        {"SETUP.EX\xC3\x89", "setup.ex\xC3\xA9"},            // É at the end
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"}, // ΣΑΣ: the last sigma is final
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVUnicodeText::lowercased(c.text), c.lowered) << testing::PrintToString(c.text);
}
