#pragma once

#include "app/localfolder/YVESConnector.h"

#include <string>
#include <vector>

// The English texts behind the string-table keys of the alerts and dialogs. A key without a text stands
// for itself.
class YVUIText
{
public:
    static std::string text(const std::string& key);
    // The text of `key` with each "%@" filled with `argument`.
    static std::string format(const std::string& key, const std::string& argument);
    // The text of `key` with its "%@" filled with `arguments` in order; one left over stays.
    static std::string format(const std::string& key, const std::vector<std::string>& arguments);
    // What a state of the guard means for online-only files, and what turns the guard on ("" while guarded).
    static std::string guardStateText(YVESConnector::GuardState state);
    static std::string guardRemedyText(YVESConnector::GuardState state);
    // Both in one line, for a warning; "" while guarded.
    static std::string guardWarning(YVESConnector::GuardState state);
};
