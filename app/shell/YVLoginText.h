#pragma once

#include "platform/core/LocalizedStrings.h"

#include <optional>
#include <string>

// The English texts behind the string-table keys of the login's messages and the login chain's alerts. A
// key without a text stands for itself.
class YVLoginText
{
public:
    static const platform::LocalizedStrings::Table& table();
    static std::string text(const std::string& key);
    // The text of `key` as a format: its one placeholder ("%@" or "%d") takes the argument; without one
    // the placeholder goes, with the brackets or the space around it.
    static std::string format(const std::string& key, const std::optional<std::string>& argument);
};
