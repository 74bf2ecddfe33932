#pragma once

#include "platform/core/LocalizedStrings.h"

#include <string>

// The English texts behind the string-table keys of the notice and update windows. A key without a text
// stands for itself.
class YVNoticeText
{
public:
    static const platform::LocalizedStrings::Table& table();
    static std::string text(const std::string& key);
};
