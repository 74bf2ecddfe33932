#pragma once

#include <string>
#include <string_view>

namespace platform {

// The language of the user's interface as "language[-Script]" ("ja", "zh-Hant", "en"), from the first of
// LC_ALL, LC_MESSAGES and LANG that is set; "en" when none is, or for the C and POSIX locales.
std::string interfaceLanguage();

// The same for one locale name of the form language[_TERRITORY][.codeset][@modifier]. Chinese carries its
// script: traditional for Taiwan, Hong Kong and Macao, simplified otherwise.
std::string languageOfLocale(std::string_view localeName);

} // namespace platform
