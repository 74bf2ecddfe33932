// The sync-setting rows kept in step with the tasks' renames, moves and deletes, and the rows of items
// that land outside every selected folder. Each walk runs over the list as read when it starts.
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVDispatchSyncActionNodesSupport.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVMergeFolder.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <vector>

using namespace yvnodes;

namespace {

// Without a database or a readable list the result is empty, so the walks over it do nothing. The
// rows are copies: removing or updating one in the database leaves the running loop intact.
std::vector<YVLocalSyncInfo> syncSettingRows()
{
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return {};
    return database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{});
}

// The delete and rename walks ask this before each row, so a stop ends them midway. Rows handled
// before the stop keep their changes.
bool isEngineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

std::string markerFormOrSame(const std::string& path)
{
    return YVDispatchSyncAction::switchNotInFolderFilesPath(path).value_or(path);
}

// The path moved from below `from` to below `to`: only its leading part is replaced, matched as the
// relation test matches it (case and composition ignored, "/"-bounded). Nothing when the path is
// neither `from` nor below it.
std::optional<std::string> rebasedPath(const std::string& path, const std::string& from, const std::string& to)
{
    const auto relation = YVCommonDef::comparePath(path, from);
    if (relation == YVCommonDef::kSamePath)
        return to;
    if (relation != YVCommonDef::kPathInsideBase)
        return std::nullopt;
    // Folding keeps every "/", so the matched part of the path ends at its n-th "/", n being the
    // number of "/" in the bounded prefix.
    const auto slashes = std::count(from.begin(), from.end(), '/') + (from.ends_with('/') ? 0 : 1);
    // Worked case: from "/S/A" holds two "/" and gets one more for its missing end, so slashes is
    // 3. In "/S/A/B/C" the third "/" stands at index 4, the rest is "B/C", and with to "/S/X" the
    // result is "/S/X/B/C". Cutting at from.size() instead would go wrong where the two spell a
    // name in composed and decomposed form, which differ in byte length.
    std::size_t position = 0;
    for (std::int64_t seen = 0; position < path.size(); ++position) {
        if (path[position] == '/' && ++seen == slashes)
            break;
    }
    const std::string rest = position < path.size() ? path.substr(position + 1) : std::string();
    std::string rebased = to;
    if (!rebased.ends_with('/'))
        rebased += '/';
    return rebased + rest;
}

} // namespace

// Puts the marker folder between a file and its parent: with M as the marker, "/S/A/f.txt" becomes
// "/S/A/M/f.txt". checkFilePathIsNeedChange stores the rows of single files in this form, so a
// file's path must be converted before it is compared with them.
std::optional<std::string> YVDispatchSyncAction::switchNotInFolderFilesPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const auto folder = YVPathText::deletingLastPathComponent(path);
    const auto marked = YVPathText::appendingPathComponent(folder, YVServerDataModel::kVirtualFolderName);
    return YVPathText::appendingPathComponent(marked, YVPathText::lastPathComponent(path));
}

// The first row that equals or contains the path decides. A file in a selected folder still counts
// as inside, since "/S/A/M/f.txt" lies below "/S/A". An empty list leaves the path unrelated.
int YVDispatchSyncAction::getRelativeWithSyncConfig(const std::string& path, bool isFile)
{
    const std::string compared = isFile ? markerFormOrSame(path) : path;
    int relation = YVCommonDef::kPathsUnrelated;
    for (const auto& row : syncSettingRows()) {
        relation = YVCommonDef::comparePath(compared, row.localPath());
        if (relation == YVCommonDef::kSamePath || relation == YVCommonDef::kPathInsideBase)
            return relation;
        if (relation == YVCommonDef::kBaseInsidePath)
            YVLogError(YVLogCategorySyncAction, "check config error, real_path: {}, config_path: {}", compared,
                       row.localPath());
    }
    return relation;
}

void YVDispatchSyncAction::updateLocalSyncInfoListByDelete(const std::string& path, bool isFile)
{
    if (path.empty())
        return;
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return;
    const std::string deleted = isFile ? markerFormOrSame(path) : path;
    for (const auto& row : syncSettingRows()) {
        if (isEngineStopped())
            return;
        // Rows at or below the deleted path go. A row above it stays, because only something
        // inside that selected folder was deleted.
        const auto relation = YVCommonDef::comparePath(deleted, row.localPath());
        if (relation != YVCommonDef::kSamePath && relation != YVCommonDef::kBaseInsidePath)
            continue;
        database->remveConfigInfo(row.syncNo());
        database->removeFailItemUnderFolder(row.localPath());
        postSyncConfigReload();
    }
}

void YVDispatchSyncAction::updateLocalSyncInfoListByRename(const std::string& src, const std::string& DestPath,
                                                           const std::string& ServerSrcPath,
                                                           const std::string& ServerDstPath, bool isFile)
{
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return;
    // For a file all four paths take the marker form, so that they match, and then replace, the
    // form its row is stored in.
    const auto form = [isFile](const std::string& path) { return isFile ? markerFormOrSame(path) : path; };
    const std::string from = form(src), to = form(DestPath);
    const std::string serverFrom = form(ServerSrcPath), serverTo = form(ServerDstPath);
    for (auto row : syncSettingRows()) {
        if (isEngineStopped())
            return;
        // A row changes when it is the renamed item or lies below it. Renaming "/S/A/B" leaves the
        // row of "/S/A" as it is.
        const auto relation = YVCommonDef::comparePath(from, row.localPath());
        if (relation == YVCommonDef::kSamePath) {
            row.setLocalPath(to);
            row.setServerPath(serverTo);
        } else if (relation == YVCommonDef::kBaseInsidePath) {
            // The local and the server path are rebased separately, each with its own pair of
            // prefixes. If the server path does not lie below serverFrom it is kept, while the
            // local path still moves.
            row.setLocalPath(rebasedPath(row.localPath(), from, to).value_or(row.localPath()));
            if (const auto server = rebasedPath(row.serverPath(), serverFrom, serverTo))
                row.setServerPath(*server);
            else
                YVLogWarn(YVLogCategorySyncAction, "server path {} not below {}, kept", row.serverPath(), serverFrom);
        } else {
            continue;
        }
        // The reload is posted only after a successful write, since otherwise the stored rows have
        // not changed.
        if (database->updateConfigInfo(row))
            postSyncConfigReload();
    }
}

// Works out the paths before the rename from the node itself: its current path has the new name,
// and orgName in the same parent gives the old one. With orgName "a" and the path "/S/b" the
// source is "/S/a". Both names are placed in the current parent, so this serves renames and not
// moves.
void YVDispatchSyncAction::updateRenameLocalSyncList(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    const std::string oldName = node->orgName().value_or(std::string());
    const std::string local = localPathOf(*node);
    const std::string src = YVPathText::deletingLastPathComponent(local) + "/" + oldName;
    const auto parent = node->parent();
    const std::string parentServer = parent ? serverPathOf(*parent) : std::string();
    updateLocalSyncInfoListByRename(src, local, YVPathText::appendingPathComponent(parentServer, oldName),
                                    serverPathOf(*node), !node->isDir());
}

void YVDispatchSyncAction::checkFilePathIsNeedChange(const std::shared_ptr<YVMergeBase>& node, const std::string& path)
{
    if (!node || getRelativeWithSyncConfig(path, true) != YVCommonDef::kPathsUnrelated)
        return;
    // A non-empty name implies a non-empty path, so the two optionals dereferenced below hold a
    // value.
    const std::string name = YVPathText::lastPathComponent(path);
    const std::string serverPath = serverPathOf(*node);
    if (name.empty() || serverPath.empty())
        return;
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return;
    YVLocalSyncInfo row;
    row.setLocalPath(*switchNotInFolderFilesPath(path));
    // The server folder comes from the node and the name from the local path: a node at
    // "/T/old.txt" with the path "/S/new.txt" gives "/T/M/new.txt", M being the marker.
    row.setServerPath(*switchNotInFolderFilesPath(
        YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(serverPath), name)));
    row.isDir = 0;
    row.resourceKey = node->resourceKey();
    row.syncInfoType =
        static_cast<std::int64_t>(YVCommonTool::judgeTypeFolder(path, YVPreferences::getLocationSyncRootPath()));
    database->addConfigInfo(row);
    YVLogInfo(YVLogCategorySyncAction, "sync config changed: {}", row.localPath());
    postSyncConfigReload();
}

void YVDispatchSyncAction::checkFolderPathIsNeedChange(const std::shared_ptr<YVMergeBase>& node,
                                                       const std::string& path)
{
    if (!node || getRelativeWithSyncConfig(path, false) != YVCommonDef::kPathsUnrelated)
        return;
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return;
    const auto kind = YVCommonTool::judgeTypeFolder(path, YVPreferences::getLocationSyncRootPath());
    YVLocalSyncInfo row;
    // The row takes its paths from the node. The path argument serves only the relation test and
    // the choice of the kind.
    row.setLocalPath(localPathOf(*node));
    row.setServerPath(serverPathOf(*node));
    row.isDir = 1;
    row.resourceKey = node->resourceKey();
    row.syncInfoType = static_cast<std::int64_t>(kind);
    database->addConfigInfo(row);
    postSyncConfigReload();

    // The engine then loads the folder's content from the server, after this task.
    auto update = std::make_shared<YVServerUpdateInfo>();
    update->isFolder = true;
    update->syncType = kind;
    update->dest = row.serverPath();
    update->act = 0;
    update->resourceKey = node->resourceKey();
    if (const auto parent = node->parent())
        update->parentResourceKey = parent->resourceKey();
    // The lambda shares ownership of the update, because onServerUpdate receives a raw pointer
    // that must stay valid until it returns.
    platform::DispatchQueue::global().async(
        [update] { YVCoreSyncController::sharedInstance().onServerUpdate(update.get(), std::nullopt); });
}
