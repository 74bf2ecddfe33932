#pragma once

#include "platform/core/LocalizedStrings.h"

// The English texts of the failed items' problems: one text for each key of the fail codes
// (`YVFailItemInfo::getMsgFromCode`). One of the string tables of the application.
class YVFailItemText
{
public:
    static const platform::LocalizedStrings::Table& table();
};
