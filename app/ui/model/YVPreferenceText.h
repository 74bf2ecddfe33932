#pragma once

#include <string>
#include <vector>

// The English texts of the preferences window's string-table keys; other keys go to YVUIText (a key
// without a text stands for itself).
class YVPreferenceText
{
public:
    static std::string text(const std::string& key);
    // The key's text with its "%@" filled with `arguments` in order.
    static std::string format(const std::string& key, const std::vector<std::string>& arguments);
    // `format` with each "%@" filled with the next of `arguments` (placeholders beyond them stay).
    static std::string fill(std::string format, const std::vector<std::string>& arguments);
};
