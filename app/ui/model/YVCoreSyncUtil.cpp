/*
 * Turns stored selection rows into JSON records, and prepares or opens the folder that serves as
 * sync root. Preparing it notes which folders are missing, creates them, tests the result and, on
 * failure, takes back only what was noted.
 */
#include "app/ui/model/YVCoreSyncUtil.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVUIText.h"
#include "platform/process/UrlOpener.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

nlohmann::json YVCoreSyncUtil::dictionaryListWithSyncInfoList(const std::vector<YVLocalSyncInfo>& rows)
{
    auto list = nlohmann::json::array();
    for (const auto& row : rows) {
        auto record = nlohmann::json::object();
        // A row without a server path still adds an empty record, so the list keeps one entry per
        // row in the same order.
        if (!row.serverPath().empty()) {
            record["fullPath"] = row.serverPath();
            record["isFolder"] = row.isDir != 0 ? 1 : 0; // a number, as the controller reads it
            record["syncType"] = row.syncInfoType;
            if (!row.resourceKey.empty())
                record["resourceKey"] = row.resourceKey;
        }
        list.push_back(std::move(record));
    }
    return list;
}

bool YVCoreSyncUtil::createRootFolder(const std::optional<std::string>& path, YVSyncSettingAlerts* alerts)
{
    if (!path || path->empty())
        return false;
    // The folders that do not exist yet, deepest last: only these may be removed again.
    std::vector<fs::path> made;
    std::error_code error;
    // Walks upwards to the first folder that exists: for /a/b/c with only /a present, the list
    // becomes /a/b, /a/b/c.
    for (fs::path folder = fs::path(*path).lexically_normal(); !folder.empty() && !fs::exists(folder, error);
         folder = folder.parent_path()) {
        made.insert(made.begin(), folder);
        // The file system root is its own parent, so without this the walk could go on forever.
        if (folder == folder.parent_path())
            break;
    }
    fs::create_directories(*path, error);
    // A sync root chosen again is one this program keeps read-only: it writes there all the same.
    const bool usable =
        !error && fs::is_directory(*path) &&
        (::access(path->c_str(), W_OK | X_OK) == 0 || YVRootFolderWriteAccess::isProtectedFolderOfThisUser(*path));
    if (usable)
        return true;
    YVLogError(YVLogCategoryUserAction, "sync root could not be made: {}", error ? error.message() : "not writable");
    if (alerts)
        alerts->ask(
            YVTipText{YVUIText::text("your choose folder can't sync"), YVUIText::text("ok btn title"), {}, {}, false});
    // Deepest first, so that a parent is already empty when its turn comes; a folder that has
    // gained other content stays.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        std::error_code ignored;
        if (fs::is_directory(*folder, ignored) && fs::is_empty(*folder, ignored))
            fs::remove(*folder, ignored);
    }
    return false;
}

void YVCoreSyncUtil::openSelectedRootFolder()
{
    platform::UrlOpener::openLocation(YVPreferences::getLocationSyncRootPath());
}
