/*
 * Translates a language to its raw text or header code by table index, and a raw text back by
 * searching the table.
 */
#include "KPLogin/Struct/Language.h"

#include <array>

namespace {

struct LanguageNames
{
    Language language;
    std::string_view raw;
    std::string_view code;
};

// The rows must follow the order of the Language enumerators, since languageNamesOf indexes by
// their number: korean is 1 and reads the second row. The language field is used only by the
// search.
constexpr std::array<LanguageNames, 5> kLanguages{{
    {Language::english, "english", "en_US"},
    {Language::korean, "korean", "ko_KR"},
    {Language::chineseSimple, "chineseSimple", "zh_CN"},
    {Language::chineseTradition, "chineseTradition", "zh_TW"},
    {Language::japanese, "japanese", "ja_JP"},
}};

const LanguageNames& languageNamesOf(Language language)
{
    return kLanguages[static_cast<std::size_t>(static_cast<int>(language))];
}

} // namespace

std::string_view rawValue(Language language)
{
    return languageNamesOf(language).raw;
}

Language languageFromRawValue(std::string_view text)
{
    for (const LanguageNames& names : kLanguages) {
        if (names.raw == text)
            return names.language;
    }
    return Language::english;
}

std::string_view languageCode(Language language)
{
    return languageNamesOf(language).code;
}
