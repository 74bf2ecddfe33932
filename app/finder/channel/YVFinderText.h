#pragma once

#include "platform/core/LocalizedStrings.h"

// The English texts of the file manager's side: the titles of its context menu's items, the labels of the
// badges and the alerts of the menu's actions. One of the string tables of the application; the helper
// service and the file-manager module install it too (the helper adds a menu item of its own).
class YVFinderText
{
public:
    static const platform::LocalizedStrings::Table& table();
};
