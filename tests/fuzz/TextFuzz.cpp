// The text helpers on text from outside (server names and paths, answers, settings, query strings):
// percent and base64 coding, hex and cipher texts, Unicode folding and normalisation, path pieces,
// name rules and small conversions.
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/rest/URLQueryEncoding.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Results are thrown away because surviving the bytes is the test; the one property compared is
// the seal-and-open round trip. The text may be invalid UTF-8 and may hold NUL bytes, as the
// caller passes the input unsplit.
void coding(std::string_view text)
{
    (void)YVStringAdditions::URLEncodedString(text);
    (void)YVStringAdditions::encode(text);
    (void)YVStringAdditions::encodeParam(text);
    (void)YVStringAdditions::URLDecodedString(text);
    (void)YVStringAdditions::decode(text);
    (void)URLQueryEncoding::escape(text);
    (void)YVStringAdditions::base64String(text);
    (void)YVStringAdditions::dataForHexString(text);
    (void)YVStringAdditions::AESDecrypt(text, "0123456789abcdef");
    // What was sealed opens again; only text (valid UTF-8) is given back.
    const bool isText = YVUnicodeText::isValidUTF8(text);
    // The initialiser runs whatever isText says, so AESEncrypt also meets invalid UTF-8; just the
    // comparison is held back for such input.
    if (const auto sealed = YVStringAdditions::AESEncrypt(text, "0123456789abcdef"); sealed && isText) {
        const auto opened = YVStringAdditions::AESDecrypt(*sealed, "0123456789abcdef");
        // Trapping ends the process by a signal, so a mismatch is reported like a crash. Sealing
        // "ab" must give back exactly "ab": a failed opening and an altered text both count.
        if (!opened || *opened != text)
            __builtin_trap();
    }
    (void)YVStringAdditions::stringBySHA256(text);
    (void)YVStringAdditions::JSONValue(text);
    (void)YVStringAdditions::stringToDictionary(text);
    (void)YVStringAdditions::longValue(text);
}

// The first text holds no NUL byte, while the second may be empty or hold more of them. The
// trimming set is given as code points because the no-break space takes two bytes in UTF-8.
void unicode(std::string_view text, std::string_view other)
{
    (void)YVUnicodeText::caseFolded(text);
    (void)YVUnicodeText::equalIgnoringCase(text, other);
    (void)YVUnicodeText::lowercased(text);
    (void)YVUnicodeText::precomposed(text);
    (void)YVUnicodeText::decomposed(text);
    (void)YVUnicodeText::utf16Length(text);
    (void)YVUnicodeText::isValidUTF8(text);
    (void)YVStringAdditions::isEncodeStringEqualToEncodeString(text, other);
    (void)YVStringAdditions::isEncodeStringHasPrefixEncodeString(text, other);
    (void)YVStringAdditions::isContainByString(text, other);
    (void)YVStringAdditions::stringContainsEmoji(text);
    (void)YVStringAdditions::isValidateEmail(text);
    (void)YVStringAdditions::trim(text);
    (void)YVStringAdditions::stringByTrimmingRightCharactersInSet(text, U" ./\u00A0");
}

// For the bytes "a/b", NUL, "c" the join gets "a/b" and "c". Without a NUL the second text is
// empty, so joining with nothing is covered as well.
void paths(std::string_view text, std::string_view other)
{
    (void)YVPathText::pathComponents(text);
    (void)YVPathText::appendingPathComponent(text, other);
    (void)YVPathText::lastPathComponent(text);
    (void)YVPathText::deletingLastPathComponent(text);
    (void)YVStringAdditions::stringByDeletingTrailingSlash(text);
    (void)YVStringAdditions::stringByDeletingPrefixSlash(text);
    (void)YVStringAdditions::isInTrash(text);
    (void)YVCommonTool::isIgnoreSyncFile(text);
    (void)YVCommonTool::isHiddenFile(text);
    (void)YVCommonTool::regexSpecialRule(text);
    (void)YVCommonTool::hasSpecialLetters(text);
    (void)YVCommonTool::isBookkeepingEntry(text);
    (void)YVCommonTool::isFirstLayerUnderPath(text, other);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A second text for the helpers that compare two: what follows the first NUL byte, if any.
    const size_t split = input.find('\0');
    // With no NUL, split is npos and substr returns the whole input, also when that is empty.
    const std::string_view text = input.substr(0, split);
    // The npos test has to come first: npos + 1 wraps to 0, and the whole input would become the
    // second text. A NUL in last place is fine, since substr accepts a start equal to the size.
    const std::string_view other = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    coding(input);
    unicode(text, other);
    paths(text, other);
    return 0;
}
