/*
 * Binds the status menu's questions and requests to the running program. Nothing is read while the
 * struct is built: each entry looks up its source when called, so answers follow the current
 * state. Only the login status comes from the caller.
 */
#include "app/shell/YVMainMenuFacts.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeFile.h"

#include <algorithm>

YVMainMenuFacts YVMainMenuFacts::live(std::function<int()> loginStatus)
{
    YVMainMenuFacts facts;
    facts.loginStatus = std::move(loginStatus);
    facts.syncRootPath = [] { return YVPreferences::getLocationSyncRootPath(); };
    facts.syncRootExistsOnDisk = [] {
        const auto url = YVPreferences::getUrlFormatRootDirectory();
        // No recorded root URL answers false, and the test keeps an empty one from being
        // dereferenced.
        return url && YVCommonDef::isExistSyncUrlPath(*url);
    };
    facts.isSyncSettingListEmpty = [] { return YVSyncDataBaseMgr::isSetingSyncListEmpty(); };
    facts.isExistSyncFailedItem = [] { return YVSyncDataBaseMgr::isExistSyncFailedItem(); };
    facts.isSyncEnginePaused = [] { return YVCoreSyncController::sharedInstance().isSyncEnginePaused(); };
    facts.currentSyncFile = []() -> std::optional<SyncFile> {
        const auto file = YVCoreSyncController::sharedInstance().currentSyncFile();
        // A file without a name counts as no file, so the progress line keeps its previous text.
        if (!file || file->name().empty())
            return std::nullopt;
        return SyncFile{file->name(), std::max(file->getSize(std::int64_t{1}), file->getSize(std::int64_t{2}))};
    };
    facts.pauseSyncTask = [](bool pause) { YVCoreSyncController::sharedInstance().pauseSyncTask(pause); };
    facts.closeMqtt = [] { YVLoginManager::defaultManager().closeMqtt(); };
    // An unset environment becomes an empty string, which the environment menu marks as "real".
    facts.localConfigEnv = [] { return YVDomainConfig::localConfigEnv().value_or(""); };
    facts.changeConfigEnv = [](const std::string& environment) { YVDomainConfig::changeConfigEnv(environment); };
    facts.relaunchApplication = [] { YVCommonTool::relaunchApplication(); };
    return facts;
}
