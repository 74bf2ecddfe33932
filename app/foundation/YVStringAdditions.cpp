/*
 * Converts, compares and tests UTF-8 text: ciphers and digests, hex, Base64 and base 62, percent
 * escapes, trimming, and parsing into numbers, dates, maps and JSON. The public methods are mostly
 * thin choices over the helpers at the top, which walk whole code points and stop or fail at
 * malformed UTF-8. Work that can fail reports it by nullopt in some methods and by false, 0 or an
 * empty string in others, so callers of the latter cannot tell failure from such a result. No
 * state is kept between calls except the email pattern, compiled on first use.
 */
#include "app/foundation/YVStringAdditions.h"

#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "platform/core/HexDigits.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A character's position is its digit value, so the order is part of the format: 10 is "a", 35 is
// "z", 36 is "A" and 61 is "Z".
constexpr std::string_view kBase62Alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Characters each percent-encoder leaves as they are (all others are escaped).
constexpr std::string_view kURLEncodedKept = ":/?&=;+!@#$()',*";
// Unlike the set above, this one holds '%' and the square brackets, so encode() lets them through
// while URLEncodedString() escapes them.
constexpr std::string_view kEncodeKept = "!*'();:@&=+$,/?%#[]";
// Characters encodeParam escapes (all others are kept): the ASCII ones, plus the full-width comma.
constexpr std::string_view kEncodeParamEscapedASCII = "!*+'();@#$%^{}[]<>/?=.&:,_- `\"|\\";
constexpr UChar32 kFullWidthComma = 0xFF0C;

constexpr std::string_view kDefaultTimestampFormat = "yyyy-MM-dd'T'HH:mm:ssZZZZZ";
constexpr std::string_view kEmailPattern = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}";
constexpr std::size_t kAESKeyLength = 16;

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void appendPercentEscape(std::string& out, std::uint8_t byte)
{
    out += '%';
    platform::hex::appendByte(out, byte);
}

// Escapes every code point for which `escape` answers true, byte by byte; nullopt for invalid UTF-8.
template <class EscapePredicate> std::optional<std::string> percentEncode(std::string_view text, EscapePredicate escape)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    // The worst case turns each byte into three characters, '%' and two hex digits, so the string
    // never has to grow.
    out.reserve(text.size() * 3);
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past the whole code point and makes c negative when the bytes are malformed. The
        // bytes from start up to i are then the ones to copy or escape.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return std::nullopt;
        if (!escape(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // A code point outside ASCII yields one escape per byte: U+00E9, stored as C3 A9, gives
        // two.
        for (int32_t b = start; b < i; ++b)
            appendPercentEscape(out, bytes[b]);
    }
    return out;
}

bool isASCIIIn(UChar32 c, std::string_view set)
{
    // The range test has to come before the cast, which keeps only the low byte: U+0121 would
    // otherwise pass for '!' (0x21).
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Well-formed escapes can still spell bytes that are not text, such as "%FF", so the decoded
// result is checked as UTF-8 before it is handed out.
std::optional<std::string> percentDecode(std::string_view text)
{
    auto out = platform::hex::decodePercentEscapes(text);
    if (!out || !YVUnicodeText::isValidUTF8(*out))
        return std::nullopt;
    return out;
}

// ICU replaces malformed bytes with U+FFFD here, so callers get a usable string rather than an
// error.
icu::UnicodeString unicodeFromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// White space and line breaks: the separators of Unicode category Z, tab, LF..CR and NEL.
bool isWhitespaceOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Byte offset after the last code point that `keep` accepts (the text's end when it accepts the last).
template <class KeepPredicate> std::size_t endWithoutTrailing(std::string_view text, KeepPredicate keep)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t end = static_cast<int32_t>(text.size());
    while (end > 0) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        // A malformed sequence ends the walk just as a kept character does, so damaged bytes are
        // never trimmed away. The end moves only after this test: for "ab  " with spaces rejected
        // it goes 4, 3, 2 and stops at 2.
        if (c < 0 || keep(c))
            break;
        end = previous;
    }
    return static_cast<std::size_t>(end);
}

// The mirror of endWithoutTrailing(): the byte offset of the first code point that `keep` accepts
// or that is malformed, or the text's length when there is none.
template <class KeepPredicate> std::size_t startWithoutLeading(std::string_view text, KeepPredicate keep)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || keep(c))
            break;
        start = next;
    }
    return static_cast<std::size_t>(start);
}

// Lets a unique_ptr own the OpenSSL context, so that each early return below frees it.
struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-ECB with PKCS#7 padding. The key text's UTF-8 bytes fill a zeroed 16-byte key; a longer key
// text is cut to its first 16 bytes.
std::optional<std::vector<std::uint8_t>> aes128ECB(std::span<const std::uint8_t> input, std::string_view keyText,
                                                   bool encrypt)
{
    std::array<unsigned char, kAESKeyLength> key{};
    std::copy_n(keyText.begin(), std::min(keyText.size(), key.size()), key.begin());

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return std::nullopt;

    // Padding adds 1 to 16 bytes, so the output can exceed the input by a full block: 5 bytes
    // encrypt to 16, and 16 bytes to 32. The key length serves as the block size here, both being
    // 16 for AES-128.
    std::vector<std::uint8_t> output(input.size() + kAESKeyLength);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1)
        return std::nullopt;
    int finalWritten = 0;
    // Encrypting, this writes the padded last block. Decrypting, it checks and strips the padding,
    // and fails when the input is not a whole number of blocks or the padding does not fit, as a
    // wrong key usually causes.
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1)
        return std::nullopt;
    // The buffer was sized for the worst case; only the bytes the two calls reported belong to the
    // result.
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

} // namespace

// The result is hex text, two digits per cipher byte: a 5-byte text pads to one 16-byte block and
// comes back as 32 digits. AESDecrypt() reverses it with the same key.
std::optional<std::string> YVStringAdditions::AESEncrypt(std::string_view text, std::string_view key)
{
    const auto cipher = aes128ECB(bytesOf(text), key, true);
    if (!cipher) {
        YVLogError(YVLogCategoryLogin, "AESEncrypt failed");
        return std::nullopt;
    }
    return hexStringFromData(*cipher);
}

std::optional<std::string> YVStringAdditions::AESDecrypt(std::string_view hexText, std::string_view key)
{
    const auto plain = aes128ECB(dataForHexString(hexText), key, false);
    if (!plain)
        return std::nullopt;
    std::string text(plain->begin(), plain->end());
    // A wrong key can by chance leave valid padding, so the bytes must also prove to be UTF-8
    // before they count as text.
    if (!YVUnicodeText::isValidUTF8(text))
        return std::nullopt;
    return text;
}

std::string YVStringAdditions::hexStringFromData(std::span<const std::uint8_t> data)
{
    std::string out;
    out.reserve(data.size() * 2);
    for (const std::uint8_t byte : data)
        platform::hex::appendByte(out, byte);
    return out;
}

// Lenient on purpose: spaces are skipped, a character that is not a hex digit counts as 0 and an odd
// last digit is the high half of a final byte.
std::vector<std::uint8_t> YVStringAdditions::dataForHexString(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2 + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        // Only a space in the place of a high digit is skipped. One in the low place counts as a
        // non-digit and uses up that place, so "4A 6" gives 4A 60 but "4 A" gives 40 A0.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const int high = platform::hex::digitValue(text[i]);
        std::uint8_t byte = static_cast<std::uint8_t>((high < 0 ? 0 : high) << 4);
        if (i + 1 < text.size()) {
            const int low = platform::hex::digitValue(text[i + 1]);
            if (low >= 0)
                byte = static_cast<std::uint8_t>(byte | low);
        }
        out.push_back(byte);
        i += 2;
    }
    return out;
}

std::string YVStringAdditions::encode(const std::uint8_t* input, std::size_t length)
{
    std::string out;
    // An empty span may carry a null pointer, which base64StringFromData() passes straight on; the
    // answer is then the empty string.
    if (input == nullptr)
        return out;
    // Each group of three bytes, a partial one included, becomes four characters: 4 bytes need (4
    // + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t remaining = length - i;
        // Packs up to three bytes into 24 bits, missing ones as zero, which are then read as four
        // 6-bit indexes. For the single byte 4D the value is 4D0000, the first two indexes are 19
        // and 16, and the output is "TQ==".
        const std::uint32_t triple = (std::uint32_t{input[i]} << 16) |
                                     (remaining > 1 ? std::uint32_t{input[i + 1]} << 8 : 0) |
                                     (remaining > 2 ? std::uint32_t{input[i + 2]} : 0);
        out += kBase64Alphabet[(triple >> 18) & 0x3F];
        out += kBase64Alphabet[(triple >> 12) & 0x3F];
        out += remaining > 1 ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
        out += remaining > 2 ? kBase64Alphabet[triple & 0x3F] : '=';
    }
    return out;
}

std::string YVStringAdditions::base64StringFromData(std::span<const std::uint8_t> data)
{
    return encode(data.data(), data.size());
}

std::string YVStringAdditions::base64String(std::string_view text)
{
    return base64StringFromData(bytesOf(text));
}

// Zero and negative numbers give an empty string, as the loop never runs. Remainders come lowest
// digit first, hence the insertion at the front: 125 leaves 1, then 2, and gives "21".
std::string YVStringAdditions::converTo62String(std::int64_t number)
{
    std::string out;
    while (number > 0) {
        out.insert(out.begin(), kBase62Alphabet[static_cast<std::size_t>(number % 62)]);
        number /= 62;
    }
    return out;
}

std::string YVStringAdditions::URLEncodedString(std::string_view text)
{
    auto encoded = percentEncode(text, [](UChar32 c) { return !isASCIIIn(c, kURLEncodedKept); });
    // Malformed UTF-8 is returned unchanged here, whereas encode() reports it as nullopt.
    return encoded ? std::move(*encoded) : std::string(text);
}

std::optional<std::string> YVStringAdditions::encode(std::string_view text)
{
    return percentEncode(text, [](UChar32 c) { return !isASCIIIn(c, kEncodeKept); });
}

std::optional<std::string> YVStringAdditions::encodeParam(std::string_view text)
{
    // Malformed text is refused before it is composed. Escaping works on the composed form, and
    // non-ASCII characters other than the full-width comma stay unescaped.
    if (!YVUnicodeText::isValidUTF8(text))
        return std::nullopt;
    return percentEncode(YVUnicodeText::precomposed(text),
                         [](UChar32 c) { return c == kFullWidthComma || isASCIIIn(c, kEncodeParamEscapedASCII); });
}

std::optional<std::string> YVStringAdditions::URLDecodedString(std::string_view text)
{
    return percentDecode(text);
}

std::optional<std::string> YVStringAdditions::decode(std::string_view text)
{
    std::string spaced(text);
    // Must precede the decoding: a literal plus arrives as "%2B" and would become a space if the
    // replacement came later. "a+b%2Bc" gives "a b+c".
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percentDecode(spaced);
}

std::string YVStringAdditions::stringBySHA256(std::string_view text)
{
    // Only the text before the first NUL is hashed; without one, find() answers npos and the whole
    // text is taken. The digest comes back as 64 lower-case hex digits, or as an empty string on
    // failure.
    const std::string_view hashed = text.substr(0, text.find('\0'));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(hashed.data(), hashed.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) {
        YVLogError(YVLogCategoryLogin, "SHA-256 digest failed");
        return {};
    }
    std::string out;
    out.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i)
        platform::hex::appendByte(out, digest[i], platform::hex::kLowerDigits);
    return out;
}

bool YVStringAdditions::isValidString(const nlohmann::json& value)
{
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// Not the opposite of isValidString(): a number or an object is neither valid nor empty. The type
// test guards get_ref(), which throws for a value that is not a string.
bool YVStringAdditions::isEmpty(const nlohmann::json& value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

bool YVStringAdditions::isValidResouceKey(const nlohmann::json& value)
{
    return value.is_string();
}

bool YVStringAdditions::isContainByString(std::string_view receiver, std::optional<std::string_view> text)
{
    // An absent or empty text counts as not contained, although find() would locate an empty one
    // at offset 0.
    return text && !text->empty() && receiver.find(*text) != std::string_view::npos;
}

bool YVStringAdditions::isValidateEmail(std::string_view text)
{
    // Never destroyed, like the other shared objects that threads may use while the process exits.
    static platform::NoDestructor<std::unique_ptr<icu::RegexPattern>> pattern([] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(unicodeFromUTF8(kEmailPattern), parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }());
    // The pattern is compiled once, so a failed compilation stays null and makes each later call
    // answer false too.
    if (!*pattern)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input, so this must be a named string that outlives it,
    // not a temporary.
    const icu::UnicodeString input = unicodeFromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher((*pattern)->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    const bool matches = matcher->matches(status);
    return U_SUCCESS(status) && matches;
}

bool YVStringAdditions::isEncodeStringEqualToEncodeString(std::string_view text, std::string_view other)
{
    // Decomposing both sides makes U+00E9 equal to "e" followed by U+0301.
    return YVUnicodeText::decomposed(text) == YVUnicodeText::decomposed(other);
}

bool YVStringAdditions::isEncodeStringHasPrefixEncodeString(std::string_view text, std::string_view prefix)
{
    // The comparison is on decomposed text and not on whole characters, so a text starting with
    // U+00E9 has the prefix "e".
    return std::string_view(YVUnicodeText::decomposed(text)).starts_with(YVUnicodeText::decomposed(prefix));
}

bool YVStringAdditions::isInTrash(std::string_view path)
{
    // Components from the end: the item, "files", then the trash folder's own name.
    std::vector<std::string_view> components;
    // Four components are enough for the longest form tested below. A name counts only if a slash
    // stands before it, so the relative path "Trash/files/a" yields two and is refused.
    while (!path.empty() && components.size() < 4) {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos || path == "/")
            break;
        components.push_back(path.substr(slash + 1));
        path = path.substr(0, slash);
    }
    // Only an item directly inside "files" passes: "/x/Trash/files/a" does, while
    // "/x/Trash/files/dir/a" and the "files" folder itself do not.
    if (components.size() < 3 || components[1] != "files")
        return false;
    const std::string_view trash = components[2];
    if (trash == "Trash" || trash.starts_with(".Trash-"))
        return true;
    // "$topdir/.Trash/$uid/files" on another volume.
    const bool isUid =
        !trash.empty() && std::all_of(trash.begin(), trash.end(), [](char c) { return c >= '0' && c <= '9'; });
    return isUid && components.size() > 3 && components[3] == ".Trash";
}

// Walks user-perceived characters; one counts as emoji when its first UTF-16 unit is in U+2100..U+27BF,
// or when it starts with a surrogate pair whose code point is in U+1D000..U+1F9FF.
bool YVStringAdditions::stringContainsEmoji(std::string_view text)
{
    const icu::UnicodeString units = unicodeFromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        YVLogError(YVLogCategoryLogin, "character break iterator unavailable: {}", u_errorName(status));
        return false;
    }
    characters->setText(units);
    // Boundaries are offsets in UTF-16 units, so they index `units` directly. Empty text has no
    // second boundary and the loop ends at once.
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        // Only the start of each character decides: a keycap made of "1" and combining marks
        // begins with a digit and is not counted.
        const char16_t first = units.charAt(start);
        if (first >= 0x2100 && first <= 0x27BF)
            return true;
        // The bound keeps the second unit within the same character. U+1F600, for instance, is the
        // pair D83D DE00.
        if (U16_IS_LEAD(first) && start + 1 < end) {
            const char16_t second = units.charAt(start + 1);
            if (!U16_IS_TRAIL(second))
                continue;
            const UChar32 codePoint = U16_GET_SUPPLEMENTARY(first, second);
            if (codePoint >= 0x1D000 && codePoint <= 0x1F9FF)
                return true;
        }
    }
    return false;
}

std::string YVStringAdditions::stringByDeletingTrailingSlash(std::string_view text)
{
    // Removes a single slash and keeps a lone "/": "a//" becomes "a/".
    if (text.size() >= 2 && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

std::string YVStringAdditions::stringByDeletingPrefixSlash(std::string_view text)
{
    // Here too only one slash goes and the root stays: "//a" becomes "/a".
    if (text != "/" && text.starts_with('/'))
        text.remove_prefix(1);
    return std::string(text);
}

std::string YVStringAdditions::stringByTrimmingRightCharactersInSet(std::string_view text,
                                                                    std::u32string_view characterSet)
{
    const auto inSet = [characterSet](UChar32 c) {
        return characterSet.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
    };
    return std::string(text.substr(0, endWithoutTrailing(text, [&](UChar32 c) { return !inSet(c); })));
}

std::string YVStringAdditions::trim(std::string_view text)
{
    const auto keep = [](UChar32 c) { return !isWhitespaceOrNewline(c); };
    const std::size_t end = endWithoutTrailing(text, keep);
    // Leading white space is sought only in what the first pass left, so text made of white space
    // alone gives an empty head and an empty result.
    const std::string_view head = text.substr(0, end);
    return std::string(head.substr(startWithoutLeading(head, keep)));
}

// The key ends at the first '=' and the value starts after the last one: "a=b=c" maps "a" to "c".
// A part without '=' is both key and value, a repeated key keeps its last value, and an empty
// part, even from empty text, adds an empty key. Nothing is percent-decoded.
std::map<std::string, std::string> YVStringAdditions::stringToDictionary(std::string_view text)
{
    std::map<std::string, std::string> dictionary;
    std::size_t partStart = 0;
    while (true) {
        const std::size_t partEnd = std::min(text.find('&', partStart), text.size());
        const std::string_view part = text.substr(partStart, partEnd - partStart);
        const std::string_view key = part.substr(0, part.find('='));
        const auto lastEquals = part.rfind('=');
        const std::string_view value = lastEquals == std::string_view::npos ? part : part.substr(lastEquals + 1);
        dictionary[std::string(key)] = std::string(value);
        if (partEnd == text.size())
            break;
        partStart = partEnd + 1;
    }
    return dictionary;
}

std::int64_t YVStringAdditions::stringToTimestamp(std::string_view text, std::optional<std::string_view> format)
{
    const YVDateFormatter formatter(format.value_or(kDefaultTimestampFormat), YVDateFormatter::kPOSIXLocale,
                                    YVDateFormatter::TimeZone::defaultZone());
    const auto date = formatter.dateFromString(text);
    // Text that does not parse gives 0, the same answer as the epoch itself.
    if (!date)
        return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

std::optional<nlohmann::json> YVStringAdditions::JSONValue(std::string_view text)
{
    nlohmann::json value = platform::parseJson(text);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::int64_t YVStringAdditions::longValue(std::string_view text)
{
    // Parsing takes leading white space, one optional sign and then digits up to the first other
    // character: "12abc" gives 12 and "abc" gives 0.
    std::size_t i = startWithoutLeading(text, [](UChar32 c) { return !isWhitespaceOrNewline(c); });
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so INT64_MIN is reachable; clamp on overflow.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Division truncates toward zero, so this tests exactly whether the next step would pass
        // INT64_MIN. At -922337203685477580 a digit 8 is accepted and reaches INT64_MIN, while a 9
        // is clamped.
        if (value < (INT64_MIN + digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign becomes
    // INT64_MAX instead of overflowing in the negation.
    return value == INT64_MIN ? INT64_MAX : -value;
}

std::string YVStringAdditions::decodeType(std::string_view typeEncoding)
{
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"@", "id"},     {"v", "void"},   {"f", "float"}, {"i", "int"}, {"c", "BOOL"},
        {"*", "char *"}, {"d", "double"}, {"#", "class"}, {":", "SEL"}, {"I", "unsigned int"},
    };
    // Pointers are counted, not recursed into: a long run of "^" cannot exhaust the stack.
    size_t pointers = 0;
    while (pointers < typeEncoding.size() && typeEncoding[pointers] == '^')
        ++pointers;
    const std::string_view pointee = typeEncoding.substr(pointers);
    std::string name;
    // The table is compared with the whole pointee, so "i" becomes "int" but a longer encoding
    // that merely starts with "i" falls through. Quoted class names need at least three
    // characters, which keeps size() - 3 from wrapping, and what fits no case is returned as it
    // stands.
    const auto known =
        std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& entry) { return entry.first == pointee; });
    if (known != std::end(kNames))
        name = known->second;
    else if (pointee.starts_with('@') && pointee.find('?') == std::string_view::npos && pointee.size() >= 3)
        name = pointee.substr(2, pointee.size() - 3); // @"NSString" names its class between the quotes
    else
        name = pointee;
    // One suffix for each "^" counted: "^^i" gives "int * *".
    for (size_t i = 0; i < pointers; ++i)
        name += " *";
    return name;
}
