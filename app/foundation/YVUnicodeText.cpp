#include "app/foundation/YVUnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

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

// Normalizes with one of ICU's shared instances; on an ICU failure the text is kept as it is.
icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

} // namespace

std::string YVUnicodeText::caseFolded(std::string_view text)
{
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
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string YVUnicodeText::precomposed(std::string_view text)
{
    return toUtf8(normalized(fromUtf8(text), true));
}

std::string YVUnicodeText::decomposed(std::string_view text)
{
    return toUtf8(normalized(fromUtf8(text), false));
}

std::size_t YVUnicodeText::utf16Length(std::string_view text)
{
    return static_cast<std::size_t>(fromUtf8(text).length());
}
