#pragma once

#include "app/database/YVLocalSyncInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

class YVSyncSettingAlerts;

// Helpers of the preferences window around the sync root and the stored selection. Class operations on
// the GUI thread.
class YVCoreSyncUtil
{
public:
    // One record per configuration row ("fullPath", "isFolder", "syncType", "resourceKey"); a record ends
    // at its first missing value.
    static nlohmann::json dictionaryListWithSyncInfoList(const std::vector<YVLocalSyncInfo>& rows);
    // Makes the sync root with the folders missing above it and checks that it can be written. On failure
    // the alert is shown and the folders this call made are removed again while empty; NO.
    static bool createRootFolder(const std::optional<std::string>& path, YVSyncSettingAlerts* alerts);
    // Shows the sync root in the file manager.
    static void openSelectedRootFolder();
};
