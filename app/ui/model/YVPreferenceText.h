#pragma once

#include "platform/core/LocalizedStrings.h"

#include <cstdint>
#include <string>
#include <vector>

// The English texts of the preferences window's string-table keys; other keys go to YVUIText (a key
// without a text stands for itself).
class YVPreferenceText
{
public:
    static const platform::LocalizedStrings::Table& table();
    static std::string text(const std::string& key);
    // The key's text with its "%@" filled with `arguments` in order.
    static std::string format(const std::string& key, const std::vector<std::string>& arguments);
    // The key's text for `count` things, its "%@" filled with the count (a count of one reads the key's form
    // for one where there is one: "1 day").
    static std::string plural(const std::string& key, std::int64_t count);
    // `format` with each "%@" filled with the next of `arguments` (placeholders beyond them stay).
    static std::string fill(std::string format, const std::vector<std::string>& arguments);
};
