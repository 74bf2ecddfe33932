#pragma once

#include <string>

// The module's own titles (the two store entries of the context menu) in the languages of the
// application's string tables, chosen by the file manager's locale; English otherwise.
class YVFinderModuleStrings
{
public:
    static std::string localized(const std::string& key);
    // The title of a key in one language ("de", "ja", "zh-Hans", "en"); the key when unknown.
    static std::string localized(const std::string& key, const std::string& language);
};
