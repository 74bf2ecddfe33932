/*
 * Looks up menu titles in a flat table of language, key and text. The one-argument form tries the
 * user's languages in GLib's order of preference, then English through the two-argument form,
 * which returns the key itself when no row matches.
 */
#include "finder-extension/YVFinderModuleStrings.h"

#include <glib.h>

#include <array>
#include <string_view>

namespace {

struct ModuleTitle
{
    std::string_view language;
    std::string_view key;
    std::string_view text;
};

constexpr std::array kModuleTitles{
    ModuleTitle{"en", "hybrid_rightbutten_keeplocal", "Always keep on this device"},
    ModuleTitle{"en", "hybrid_rightbutten_keeponline", "Free up space"},
    ModuleTitle{"de", "hybrid_rightbutten_keeplocal", "Immer auf diesem Gerät behalten"},
    ModuleTitle{"de", "hybrid_rightbutten_keeponline", "Speicherplatz freigeben"},
    ModuleTitle{"ja", "hybrid_rightbutten_keeplocal", "常にこのデバイスに保持する"},
    ModuleTitle{"ja", "hybrid_rightbutten_keeponline", "空き容量を増やす"},
    ModuleTitle{"zh-Hans", "hybrid_rightbutten_keeplocal", "始终保留在此设备上"},
    ModuleTitle{"zh-Hans", "hybrid_rightbutten_keeponline", "释放空间"},
};

// The table's language of a locale name ("de_DE.UTF-8" -> "de", "zh_CN" -> "zh-Hans").
std::string tableLanguageOf(std::string_view locale)
{
    // Without a separator find_first_of gives npos and substr keeps the whole name, so "ja" stays
    // "ja".
    const std::string_view base = locale.substr(0, locale.find_first_of("_.@"));
    // "zh_TW" and "zh_HK" yield an empty name that matches no row, so the search moves on instead
    // of showing Simplified Chinese.
    if (base == "zh")
        return locale.find("TW") != std::string_view::npos || locale.find("HK") != std::string_view::npos
                   ? std::string()
                   : std::string("zh-Hans");
    return std::string(base);
}

} // namespace

std::string YVFinderModuleStrings::localized(const std::string& key, const std::string& language)
{
    for (const ModuleTitle& title : kModuleTitles)
        if (title.language == language && title.key == key)
            return std::string(title.text);
    return key;
}

std::string YVFinderModuleStrings::localized(const std::string& key)
{
    // With the preferences "fr" then "de", "fr" has no rows and the German title is returned
    // before English is considered. GLib owns the list, so it is not freed.
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        const std::string language = tableLanguageOf(*name);
        for (const ModuleTitle& title : kModuleTitles)
            if (title.language == language && title.key == key)
                return std::string(title.text);
    }
    return localized(key, "en");
}
