#include "app/foundation/YVUnicodeText.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/ByteScan.h"
#include "platform/core/Utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace {

icu::UnicodeString fromUtf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's shared instance, or nullptr when ICU cannot build it. Fetched once under a static's guard: ICU
// publishes the instance it builds on first use through its own atomics, and a thread that is handed it
// that way has no ordering the thread checker (or the standard) can vouch for with the thread that built it.
const icu::Normalizer2* sharedNormalizer(bool compose)
{
    static const icu::Normalizer2* const nfc = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    static const icu::Normalizer2* const nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return compose ? nfc : nfd;
}

// Normalizes with one of ICU's shared instances; on an ICU failure the text is kept as it is.
icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose)
{
    const icu::Normalizer2* normalizer = sharedNormalizer(compose);
    if (normalizer == nullptr)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

// ASCII folds and lowercases alike, letter by letter, in the default folding and the root locale: the names a
// sync compares are mostly ASCII, and ICU's case tables stay unread for them.
std::string asciiLowercased(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), platform::asciiLower);
    return lower;
}

} // namespace

std::string YVUnicodeText::caseFolded(std::string_view text)
{
    if (isPlainAscii(text))
        return asciiLowercased(text);
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(normalized(unicode, true));
}

bool YVUnicodeText::equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a == b || caseFolded(a) == caseFolded(b);
}

std::string YVUnicodeText::lowercased(std::string_view text)
{
    if (isPlainAscii(text))
        return asciiLowercased(text);
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string YVUnicodeText::precomposed(std::string_view text)
{
    if (isPlainAscii(text))
        return std::string(text);
    return toUtf8(normalized(fromUtf8(text), true));
}

std::string YVUnicodeText::decomposed(std::string_view text)
{
    if (isPlainAscii(text))
        return std::string(text);
    return toUtf8(normalized(fromUtf8(text), false));
}

std::size_t YVUnicodeText::utf16Length(std::string_view text)
{
    return static_cast<std::size_t>(fromUtf8(text).length());
}

bool YVUnicodeText::isValidUTF8(std::string_view text)
{
    return platform::utf8::isValid(text);
}

bool YVUnicodeText::isPlainAscii(std::string_view text)
{
    // ASCII text is its own normal form, composed or decomposed: it needs no trip through ICU.
    return platform::bytescan::isAscii(text);
}
