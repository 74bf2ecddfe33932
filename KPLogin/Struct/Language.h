#pragma once

#include <string>
#include <string_view>

// The language of the login pages, request headers and texts.
enum class Language { english, korean, chineseSimple, chineseTradition, japanese };

// "english", "korean", ...
std::string_view rawValue(Language language);

// Any text that is none of the five raw texts reads as english.
Language languageFromRawValue(std::string_view text);

// The header form: "en_US", "ko_KR", "zh_CN", "zh_TW", "ja_JP".
std::string_view languageCode(Language language);
