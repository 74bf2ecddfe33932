#include "app/ui/model/YVSyncRootChange.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVPathHelper.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVCoreSyncUtil.h"
#include "app/ui/model/YVPreferenceModel.h"

#include <nlohmann/json.hpp>

#include <filesystem>

YVSyncRootChange::Facts YVSyncRootChange::Facts::live()
{
    Facts facts;
    facts.createRootFolder = [](const std::string& path) { return YVSyncRootChange::createRootFolder(path); };
    facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
    facts.exists = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
    facts.stopSync = [] { YVCoreSyncController::sharedInstance().stopSyncTask(); };
    facts.moveFiles = [](const std::string& newPath, const std::string& oldPath) {
        return YVPathHelper::changeSyncRootMoveFiles(newPath, oldPath);
    };
    facts.storeRoot = [](const std::string& path) { YVPreferences::setUrlFormatRootDirectory(path); };
    facts.restartSync = [] { YVCoreSyncController::sharedInstance().startSync(); };
    return facts;
}

bool YVSyncRootChange::createRootFolder(const std::string& path)
{
    if (!YVCoreSyncUtil::createRootFolder(path, nullptr)) {
        YVLogError(YVLogCategoryUserAction, "createRootFolder failed: {}", path);
        return false;
    }
    // A sync root chosen again is read-only already: its marks need its write bit.
    YVRootFolderWriteAccess::withWriteAccess(path, [&] {
        YVFileExtraTool::addPlacefolderRootfolderFlag(path);
        YVFileExtraTool::addSparsefileFlagKeyForFolder(path);
        if (const auto userId = YVPreferences::getUserIDNum())
            YVFileExtraPropertyHelper::pendingExraAttribute(path, *userId, kRootUserIdAttribute);
    });
    return true;
}

YVSyncRootChange::Result YVSyncRootChange::place(const std::string& path, const Facts& facts)
{
    if (!facts.createRootFolder(path)) {
        YVLogError(YVLogCategoryUserAction, "create root folder failed: {}", path);
        return Result::CreateFailed;
    }
    const auto oldRoot = facts.storedRoot();
    if (oldRoot && facts.exists(*oldRoot) && !YVPreferenceModel::samePath(*oldRoot, path)) {
        facts.stopSync();
        // The move takes the old root folder itself to the new place, which must not exist yet: the empty
        // folder just made gives way, and the moved root is marked again once it is there.
        std::error_code ignored;
        if (std::filesystem::is_directory(path, ignored) && std::filesystem::is_empty(path, ignored))
            std::filesystem::remove(path, ignored);
        if (!facts.moveFiles(path, *oldRoot)) {
            // The move leaves the old root whole: its rows still describe it, so sync goes on there.
            YVLogError(YVLogCategoryUserAction, "moving the sync root's contents to {} failed; syncing {} again", path,
                       *oldRoot);
            facts.restartSync();
            return Result::MoveFailed;
        }
        facts.createRootFolder(path);
    }
    facts.storeRoot(path);
    return Result::Placed;
}
