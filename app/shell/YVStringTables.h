#pragma once

#include "platform/core/LocalizedStrings.h"

#include <vector>

// The string tables of the application, which both of its programs install at start (platform::LocalizedStrings):
// the status menu's, the login's, the notices', the windows', the preferences', the file manager's and the failed
// items'. The first table that holds a key answers for it.
class YVStringTables
{
public:
    static const std::vector<const platform::LocalizedStrings::Table*>& applicationTables();
    static void installApplicationTables();
};
