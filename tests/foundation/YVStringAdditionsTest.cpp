/*
 * Checks the text helpers of YVStringAdditions against fixed answers. Encoders, decoders, Base64,
 * base-62, hex and SHA-256 go through one table of label, actual and expected value; AES, presence
 * checks, text comparisons and small conversions have tests of their own. The helpers are called
 * without an object and the tests share no state, so they can run in any order. Many expectations
 * pin the answer for empty, malformed or out-of-range input, where a helper may give nullopt, an
 * empty text, 0 or the input unchanged.
 */
#include "app/foundation/YVStringAdditions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

using S = YVStringAdditions;

// Turns decoded bytes into upper-case hex so that a byte result fits the table's text columns. The
// decoding rows therefore rely on hexStringFromData, which has rows of its own.
std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    return S::hexStringFromData(bytes);
}

// One row of the table. Both values are optional because some helpers answer nullopt for input
// they cannot handle, while a plain text converts to a filled optional; an expected "" therefore
// does not match a failure.
struct EncoderCase
{
    // Printed when the row fails, since all rows share one EXPECT_EQ line.
    const char* what;
    std::optional<std::string> actual;
    std::optional<std::string> expected;
};

} // namespace

// All rows are computed while the table is built, before the first comparison. Base-62 digits run
// 0-9, a-z, A-Z, so 61 is "Z", 62 is "10" and 3844, which is 62 * 62, is "100". Hex decoding takes
// digits in pairs: "abc" becomes AB and C0, the absent last digit counting as 0, and "zz1g"
// becomes 00 and 10.
TEST(YVStringAdditions, EncoderTable)
{
    const std::vector<EncoderCase> cases = {
        // URLEncodedString keeps only : / ? & = ; + ! @ # $ ( ) ' , *
        {"URLEncodedString space", S::URLEncodedString("a b"), "%61%20%62"},
        {"URLEncodedString slash", S::URLEncodedString("a/b"), "%61/%62"},
        {"URLEncodedString kept set", S::URLEncodedString(":/?&=;+!@#$()',*"), ":/?&=;+!@#$()',*"},
        {"URLEncodedString digits and percent", S::URLEncodedString("9%~"), "%39%25%7E"},
        {"URLEncodedString non-ASCII", S::URLEncodedString("\xC3\xA9"), "%C3%A9"},
        {"URLEncodedString invalid UTF-8 unchanged", S::URLEncodedString("a\xFF"), "a\xFF"},
        {"urlEncoderString alias", S::urlEncoderString("a b"), "%61%20%62"},
        // encode keeps only ! * ' ( ) ; : @ & = + $ , / ? % # [ ]
        {"encode percent stays", S::encode("100%"), "%31%30%30%"},
        {"encode kept set", S::encode("!*'();:@&=+$,/?%#[]"), "!*'();:@&=+$,/?%#[]"},
        {"encode space and tilde", S::encode(" ~"), "%20%7E"},
        {"encode invalid UTF-8", S::encode("\xC3"), std::nullopt},
        // encodeParam escapes exactly the query-breaking set
        {"encodeParam percent", S::encodeParam("100%"), "100%25"},
        {"encodeParam punctuation", S::encodeParam("a-b_c.d"), "a%2Db%5Fc%2Ed"},
        {"encodeParam whole set", S::encodeParam("!*+'();@#$%^{}[]<>/?=.&:,_- `\"|\\"),
         "%21%2A%2B%27%28%29%3B%40%23%24%25%5E%7B%7D%5B%5D%3C%3E%2F%3F%3D%2E%26%3A%2C%5F%2D%20%60%22%7C%5C"},
        {"encodeParam full-width comma",
         S::encodeParam("a\xEF\xBC\x8C"
                        "b"),
         "a%EF%BC%8Cb"},
        {"encodeParam keeps letters and tilde", S::encodeParam("Zz9~"), "Zz9~"},
        {"encodeParam composes first, keeps non-ASCII", S::encodeParam("e\xCC\x81"), "\xC3\xA9"},
        {"encodeParam invalid UTF-8", S::encodeParam("\xFF"), std::nullopt},
        // decoders
        {"URLDecodedString", S::URLDecodedString("%61%20b%2f"), "a b/"},
        {"URLDecodedString keeps plus", S::URLDecodedString("a+b"), "a+b"},
        {"URLDecodedString bad digit", S::URLDecodedString("%zz"), std::nullopt},
        {"URLDecodedString cut escape", S::URLDecodedString("ab%4"), std::nullopt},
        {"URLDecodedString not UTF-8", S::URLDecodedString("%FF"), std::nullopt},
        {"URLDecodedString UTF-8", S::URLDecodedString("%C3%A9"), "\xC3\xA9"},
        {"urlDecoderString alias", S::urlDecoderString("%41"), "A"},
        {"decode plus", S::decode("a+b%2Bc"), "a b+c"},
        // Base64
        {"base64 three bytes", S::base64String("abc"), "YWJj"},
        {"base64 two bytes", S::base64String("ab"), "YWI="},
        {"base64 one byte", S::base64String("a"), "YQ=="},
        {"base64 empty", S::base64String(""), ""},
        {"base64 high bytes", S::base64StringFromData(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/"},
        // base-62
        {"base62 zero", S::converTo62String(0), ""},
        {"base62 negative", S::converTo62String(-5), ""},
        {"base62 61", S::converTo62String(61), "Z"},
        {"base62 62", S::converTo62String(62), "10"},
        {"base62 3844", S::converTo62String(3844), "100"},
        {"base62 max", S::converTo62String(INT64_MAX), "aZl8N0y58M7"},
        // hex
        {"hex of bytes", S::hexStringFromData(std::vector<std::uint8_t>{0x0A, 0xFF}), "0AFF"},
        {"hex of nothing", S::hexStringFromData({}), ""},
        {"hex decode with space", hexOf(S::dataForHexString("0a ff")), "0AFF"},
        {"hex decode upper case", hexOf(S::dataForHexString("0A FF")), "0AFF"},
        {"hex decode odd length", hexOf(S::dataForHexString("abc")), "ABC0"},
        {"hex decode non-digits count as 0", hexOf(S::dataForHexString("zz1g")), "0010"},
        {"hex decode empty", hexOf(S::dataForHexString("")), ""},
        // SHA-256
        {"sha256 abc", S::stringBySHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256 empty", S::stringBySHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256 stops at NUL", S::stringBySHA256(std::string_view("abc\0def", 7)),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one failing row does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(YVStringAdditions, AESMatchesTheStandardCipherAndRoundTrips)
{
    // Known answers of AES-128-ECB with PKCS#7 padding under a zero-padded key.
    EXPECT_EQ(S::AESEncrypt("hello", "Yavi"), "B9D10B8A22692D8F36224B3A830478C7");
    // An empty text still gives one block, all of it padding: 16 bytes, or 32 hex digits.
    EXPECT_EQ(S::AESEncrypt("", "Yavi"), "A3BF4C03D0DFCE6323B99E97033F1010");
    // The text is exactly 16 bytes, so PKCS#7 adds a whole second block and the answer has 64 hex
    // digits. The key fills its 16 bytes without zero padding.
    EXPECT_EQ(S::AESEncrypt("user@example.com", "0123456789abcdef"),
              "4A6311CABA2F99C0636C9BD48691EB46377222E061A924C591CD9C27EA163ED4");
    // A key text longer than 16 bytes uses its first 16.
    EXPECT_EQ(S::AESEncrypt("user@example.com", "0123456789abcdefXYZ"),
              S::AESEncrypt("user@example.com", "0123456789abcdef"));

    // The lengths are 0, 1, 16 and 38 bytes, which cover no text, a partly filled block, a full
    // block and several blocks. The last pads to 48 bytes, or 96 hex digits.
    for (const std::string plain : {"", "a", "exactly16bytes!!", "long text \xC3\xA9 with more than two blocks"}) {
        const auto cipher = S::AESEncrypt(plain, "Yavi");
        // Stops here on a failed encryption, because the next lines dereference the optional.
        ASSERT_TRUE(cipher);
        // Each 16-byte block is written as 32 hex digits.
        EXPECT_EQ(cipher->size() % 32, 0U) << plain;
        EXPECT_EQ(S::AESDecrypt(*cipher, "Yavi"), plain);
    }
    // This is the cipher text of "hello" under "Yavi"; with another key the answer is nullopt, not
    // garbled text.
    EXPECT_EQ(S::AESDecrypt("B9D10B8A22692D8F36224B3A830478C7", "other"), std::nullopt);
    // Four hex digits are two bytes, less than one cipher block.
    EXPECT_EQ(S::AESDecrypt("B9D1", "Yavi"), std::nullopt);
}

TEST(YVStringAdditions, PresenceTests)
{
    EXPECT_TRUE(S::isValidString("a"));
    EXPECT_FALSE(S::isValidString(""));
    // Of JSON values only a non-empty string counts as valid; null and numbers do not.
    EXPECT_FALSE(S::isValidString(nlohmann::json()));
    EXPECT_FALSE(S::isValidString(nlohmann::json(5)));
    EXPECT_TRUE(S::isValidString(nlohmann::json("x")));

    EXPECT_TRUE(S::isEmpty(nlohmann::json()));
    EXPECT_TRUE(S::isEmpty(nlohmann::json("")));
    EXPECT_FALSE(S::isEmpty(nlohmann::json("x")));
    EXPECT_TRUE(S::isEmpty(""));

    // Unlike isValidString, this accepts an empty JSON string and refuses null.
    EXPECT_TRUE(S::isValidResouceKey(nlohmann::json("")));
    EXPECT_FALSE(S::isValidResouceKey(nlohmann::json()));

    EXPECT_TRUE(S::isContainByString("abc", "bc"));
    EXPECT_FALSE(S::isContainByString("abc", std::nullopt));
    // An empty search text counts as not contained, although std::string::find would report it at
    // position 0.
    EXPECT_FALSE(S::isContainByString("abc", ""));
    EXPECT_FALSE(S::isContainByString("abc", "x"));
}

TEST(YVStringAdditions, TextTests)
{
    EXPECT_TRUE(S::isValidateEmail("first.last+tag@mail.example.com"));
    // The ten-letter ending is refused, while "com" above passes.
    EXPECT_FALSE(S::isValidateEmail("user@example.technology"));
    // The whole text has to be an address; one followed by other words does not match.
    EXPECT_FALSE(S::isValidateEmail("user@example.com trailing"));
    EXPECT_FALSE(S::isValidateEmail("no-at-sign.com"));

    // The same word in two spellings: é as U+00E9 takes 5 bytes in all, e followed by U+0301 takes
    // 6. A byte comparison would call them different.
    const std::string composed = "caf\xC3\xA9";
    const std::string decomposed = "cafe\xCC\x81";
    EXPECT_TRUE(S::isEncodeStringEqualToEncodeString(composed, decomposed));
    EXPECT_FALSE(S::isEncodeStringEqualToEncodeString(composed, "cafe"));
    // The prefix is found although the longer text is decomposed and the prefix composed.
    EXPECT_TRUE(S::isEncodeStringHasPrefixEncodeString(decomposed + "/x", composed));
    EXPECT_FALSE(S::isEncodeStringHasPrefixEncodeString("caf", composed));

    // An item counts as trashed when it lies directly in the files folder of a trash directory:
    // the home trash, .Trash-1000 or .Trash/1000. A trailing slash does not matter, but a relative
    // path, or an item deeper inside a trashed folder, is refused.
    EXPECT_TRUE(S::isInTrash("/home/u/.local/share/Trash/files/report.txt"));
    EXPECT_TRUE(S::isInTrash("/media/usb/.Trash-1000/files/photo/"));
    EXPECT_TRUE(S::isInTrash("/media/usb/.Trash/1000/files/photo"));
    EXPECT_FALSE(S::isInTrash("/media/usb/old/1000/files/photo"));
    EXPECT_FALSE(S::isInTrash("Trash/files"));
    EXPECT_FALSE(S::isInTrash("/home/u/.local/share/Trash/files/folder/inner.txt"));
    EXPECT_FALSE(S::isInTrash("/home/u/files/report.txt"));
    EXPECT_FALSE(S::isInTrash("/home/u/Documents/report.txt"));

    EXPECT_TRUE(S::stringContainsEmoji("ok \xF0\x9F\x98\x80"));      // U+1F600
    EXPECT_TRUE(S::stringContainsEmoji("\xE2\x9C\x85"));             // U+2705
    EXPECT_TRUE(S::stringContainsEmoji("\xE2\x98\x80\xEF\xB8\x8F")); // U+2600 with a variation selector
    EXPECT_FALSE(S::stringContainsEmoji("plain caf\xC3\xA9"));
    // A code point that needs four UTF-8 bytes is not an emoji for that reason alone.
    EXPECT_FALSE(S::stringContainsEmoji("\xF0\xA0\x80\x80")); // U+20000, a CJK ideograph
}

TEST(YVStringAdditions, SmallConversions)
{
    EXPECT_EQ(S::stringByDeletingTrailingSlash("/a/"), "/a");
    // One slash is removed, not the whole run, and a lone "/" stays as it is.
    EXPECT_EQ(S::stringByDeletingTrailingSlash("a//"), "a/");
    EXPECT_EQ(S::stringByDeletingTrailingSlash("/"), "/");
    EXPECT_EQ(S::stringByDeletingPrefixSlash("/a"), "a");
    EXPECT_EQ(S::stringByDeletingPrefixSlash("/"), "/");
    EXPECT_EQ(S::stringByDeletingPrefixSlash("a"), "a");
    // The set holds characters, not bytes, so the two bytes of é go together. Trimming removes é
    // and both slashes, then stops at "b"; the slash before it stays.
    EXPECT_EQ(S::stringByTrimmingRightCharactersInSet("a/b//\xC3\xA9", U"/\u00E9"), "a/b");
    EXPECT_EQ(S::stringByTrimmingRightCharactersInSet("//", U"/"), "");
    EXPECT_EQ(S::trim(" \t\n a b \r\n\xE3\x80\x80"), "a b"); // ends with U+3000 ideographic space
    EXPECT_EQ(S::trim("   "), "");

    using Map = std::map<std::string, std::string>;
    // A repeated key keeps its last value, so "a" ends as 3.
    EXPECT_EQ(S::stringToDictionary("a=1&b=2&a=3"), (Map{{"a", "3"}, {"b", "2"}}));
    // With two equals signs the value is the last part, and a part without one becomes both key
    // and value. The empty text below follows the same pattern.
    EXPECT_EQ(S::stringToDictionary("k=x=y&flag"), (Map{{"k", "y"}, {"flag", "flag"}}));
    EXPECT_EQ(S::stringToDictionary(""), (Map{{"", ""}}));

    // 03:04:05 at +09:00 is 18:04:05 UTC on the day before, so this value is 32400 seconds less
    // than the one for the same clock time in UTC.
    EXPECT_EQ(S::stringToTimestamp("2024-01-02T03:04:05+09:00"), 1704132245);
    EXPECT_EQ(S::stringToTimestamp("2024-01-02T03:04:05Z"), 1704164645);
    EXPECT_EQ(S::stringToTimestamp("20240102", "yyyyMMdd") > 0, true);
    // Unreadable text gives 0, which is also the timestamp of the epoch itself.
    EXPECT_EQ(S::stringToTimestamp("not a date"), 0);
    EXPECT_EQ(S::stringToTimestamp(""), 0);

    ASSERT_TRUE(S::JSONValue(R"({"id": 9007199254740993, "n": [1.5]})"));
    // The number is 2^53 + 1, which a double cannot hold, so this fails if integers pass through
    // floating point.
    EXPECT_EQ(S::JSONValue(R"({"id": 9007199254740993})")->at("id").get<std::int64_t>(), 9007199254740993);
    EXPECT_EQ(S::JSONValue("{broken"), std::nullopt);

    // Leading spaces and a sign are accepted and reading stops at the first non-digit; without
    // leading digits the answer is 0.
    EXPECT_EQ(S::longValue("  -42abc"), -42);
    EXPECT_EQ(S::longValue("+7"), 7);
    EXPECT_EQ(S::longValue("x1"), 0);
    EXPECT_EQ(S::longValue("9223372036854775807"), INT64_MAX);
    // Values beyond 64 bits are clamped to the nearest limit instead of wrapping.
    EXPECT_EQ(S::longValue("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(S::longValue("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(S::longValue("-99999999999999999999"), INT64_MIN);
}
