#pragma once

#include <string>

// The English texts behind the string-table keys of the status menu and its row. A key without a text
// stands for itself.
class YVMenuText
{
public:
    static std::string text(const std::string& key);
    // The text of `key` with its one "%@" filled in.
    static std::string format(const std::string& key, const std::string& argument);
};
