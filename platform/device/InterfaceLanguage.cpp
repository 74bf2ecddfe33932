/*
 * Turns a POSIX locale name into a short language tag. interfaceLanguage() picks the name from the
 * environment and hands it to languageOfLocale(), which works on the text alone and never reads
 * the environment itself. Nothing is cached, so a later call sees changed variables.
 */
#include "platform/device/InterfaceLanguage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
constexpr std::string_view kDefaultLanguage = "en";
constexpr std::string_view kTraditionalChineseTerritories[] = {"TW", "HK", "MO"};

std::string lowerCase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string upperCase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

} // namespace

std::string languageOfLocale(std::string_view localeName)
{
    // Codeset and modifier are cut first: "zh_TW.UTF-8" becomes "zh_TW", then splits into "zh" and
    // "TW" and ends as "zh-Hant".
    std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
    size_t separator = name.find_first_of("_-");
    std::string language = lowerCase(name.substr(0, separator));
    std::string territory = separator == std::string_view::npos ? "" : upperCase(name.substr(separator + 1));
    bool letters = !language.empty() &&
                   std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalpha(c); });
    // An empty name, or a language part with a digit in it, ends here too; "C.UTF-8" arrives as
    // "c".
    if (!letters || language == "c" || language == "posix")
        return std::string(kDefaultLanguage);
    if (language != "zh")
        return language;
    bool traditional = std::find(std::begin(kTraditionalChineseTerritories), std::end(kTraditionalChineseTerritories),
                                 territory) != std::end(kTraditionalChineseTerritories);
    return traditional ? "zh-Hant" : "zh-Hans";
}

std::string interfaceLanguage()
{
    for (const char* variable : kLocaleVariables) {
        const char* value = std::getenv(variable);
        // An empty value counts as unset. The first one set decides, so LC_ALL=C gives "en"
        // whatever LANG says.
        if (value && *value)
            return languageOfLocale(value);
    }
    return std::string(kDefaultLanguage);
}

} // namespace platform
