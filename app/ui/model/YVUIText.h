#pragma once

#include "app/localfolder/YVESConnector.h"
#include "platform/core/LocalizedStrings.h"

#include <cstdint>
#include <string>
#include <vector>

// The English texts behind the string-table keys of the alerts and dialogs: one of the application's string
// tables. A key of another installed table reads as that table says; a key no table holds stands for itself.
class YVUIText
{
public:
    static const platform::LocalizedStrings::Table& table();
    static std::string text(const std::string& key);
    // The text of `key` with each "%@" filled with `argument`.
    static std::string format(const std::string& key, const std::string& argument);
    // The text of `key` with its "%@" filled with `arguments` in order; one left over stays.
    static std::string format(const std::string& key, const std::vector<std::string>& arguments);
    // The key's text for `count` things, its "%@" filled with the count (a count of one reads the key's form
    // for one where there is one: "1 item").
    static std::string plural(const std::string& key, std::int64_t count);
    // What a state of the guard means for online-only files, and what turns the guard on ("" while guarded).
    static std::string guardStateText(YVESConnector::GuardState state);
    static std::string guardRemedyText(YVESConnector::GuardState state);
    // Both in one line, for a warning; "" while guarded.
    static std::string guardWarning(YVESConnector::GuardState state);
};
