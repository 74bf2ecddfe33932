#pragma once

#include "platform/core/LocalizedStrings.h"

#include <string>

// The English texts behind the string-table keys of the status menu and its row: one of the application's
// string tables. Other keys read as the installed tables say; a key no table holds stands for itself.
class YVMenuText
{
public:
    static const platform::LocalizedStrings::Table& table();
    static std::string text(const std::string& key);
    // The text of `key` with its one "%@" filled in.
    static std::string format(const std::string& key, const std::string& argument);
};
