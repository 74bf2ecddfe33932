#pragma once

#include "app/shell/YVMainMenuFacts.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

// The tray menu's facts of a machine where nothing syncs: no sync root path, nothing failed, paused or on its
// way, and menu commands that do nothing. The login status and the two facts the delegate's tests vary are
// the test's.
inline YVMainMenuFacts quietMenuFacts(std::function<int()> loginStatus, bool syncRootExistsOnDisk,
                                      bool syncSettingListEmpty)
{
    YVMainMenuFacts facts;
    facts.loginStatus = std::move(loginStatus);
    facts.syncRootPath = [] { return std::string(); };
    facts.syncRootExistsOnDisk = [syncRootExistsOnDisk] { return syncRootExistsOnDisk; };
    facts.isSyncSettingListEmpty = [syncSettingListEmpty] { return syncSettingListEmpty; };
    facts.isExistSyncFailedItem = [] { return false; };
    facts.isSyncEnginePaused = [] { return false; };
    facts.currentSyncFile = [] { return std::nullopt; };
    facts.pauseSyncTask = [](bool) {};
    facts.closeMqtt = [] {};
    facts.localConfigEnv = [] { return std::string(); };
    facts.changeConfigEnv = [](const std::string&) {};
    facts.relaunchApplication = [] {};
    return facts;
}
