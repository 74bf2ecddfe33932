// Placeholders of server-only items: a sparse file of the server size for a file, an empty folder for a
// folder, each recorded in the node, the badge, the database row and the item's attributes.
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVDispatchSyncActionNodesSupport.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathFacts.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"

#include <cerrno>

using namespace yvnodes;

namespace {

constexpr auto kNoJob = static_cast<std::int64_t>(YVSyncJob::NoJob);
constexpr auto kStateSuccess = static_cast<std::int32_t>(YVSyncState::Success);
constexpr auto kStateFail = static_cast<std::int32_t>(YVSyncState::Fail);
// "Duplicated File Exist": an item of the user stands where the placeholder goes.
constexpr YVSyncFailCode kFailItemExists = 4;
constexpr const char* kPlaceholderPackageSuffix = ".rtfd";

// The fail code of a failed placeholder write. The safe update keeps any real item at the path and
// answers EEXIST: that item is the user's and is reported as standing in the way.
YVSyncFailCode failCodeOfPlaceholderError(int error, const std::string& path)
{
    if (error == EEXIST)
        return kFailItemExists;
    const auto code = YVCommonTool::getFailCodeByError(YVError::errorWithPOSIXCode(error), path);
    return code == kYVSyncFailCodeSuccess ? kYVSyncFailCodeUnknown : code;
}

void recordFailure(const std::shared_ptr<YVMergeBase>& node, YVSyncFailCode code)
{
    node->setFileSyncState(kStateFail);
    YVSyncDataBaseMgr::addFailDetail(node, node->syncJob(), code);
}

// Writes the display-name file of a root kind's direct child and says how it went.
void writeDisplayNameFile(const YVMergeFolder& parent, const std::string& path)
{
    const char* kind = nullptr;
    bool written = false;
    if (parent.isGroupRoot()) {
        kind = "group";
        written = YVCommonTool::createGroupLocalConfigFile(path);
    } else if (parent.isPublicRoot()) {
        kind = "public";
        written = YVCommonTool::createPublicLocalConfigFile(path);
    } else if (parent.isSharedRoot()) {
        kind = "shared";
        written = YVCommonTool::createShareLocalConfigFile(path);
    }
    if (kind != nullptr)
        YVLogInfo(YVLogCategorySyncAction, "{} .localized create {}", kind, written ? "success" : "failed");
}

} // namespace

bool YVDispatchSyncAction::handleSparseFile(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node)
        return false;
    return createAndUpdateSparseFile(node);
}

bool YVDispatchSyncAction::createAndUpdateSparseFile(const std::shared_ptr<YVMergeFile>& node)
{
    const std::string path = localPathOf(*node);
    const auto size = node->getSize(YVExistPosition::Server);
    const auto serverDate = node->getDate(YVExistPosition::Server);
    errno = 0;
    const bool written = !path.empty() && YVSparseFileManager::updateSparseFileWith(
                                              path, static_cast<std::uint64_t>(size), {}, timespecOf(serverDate));
    if (!written) {
        const int error = path.empty() ? ENOENT : errno;
        sendPathBadge(path, kBadgeFailed, node->isLocked(), node->isLink());
        recordFailure(node, failCodeOfPlaceholderError(error, path));
        YVLogError(YVLogCategorySyncAction, "placeholder not written at {}: errno {}", path, error);
        node->setSyncJob(kNoJob);
        return false;
    }

    node->setFileNO(YVPathFacts::fileSystemFileNumber(path));
    YVFolderIconManager::setFileIconWithNode(node);
    // Opening the placeholder starts the file-launch helper, which asks for the content.
    YVOpenWithBridge::shared().pendingOpenWithAttribute(path);
    node->setSyncInfo(node->syncJob(), kStateSuccess);
    node->setFileInfo(node->name(), size, serverDate, static_cast<std::int64_t>(YVExistPosition::Local));
    if (!serverDate) {
        YVLogError(YVLogCategorySyncAction, "date not found for: {}, rsk: {}", node->name(), node->resourceKey());
        return false;
    }

    sendPathBadge(path, node->getFinderIconState(), node->isLocked(), node->isLink());
    // The row names the revision the placeholder stands for. The synced side is set first: the row takes
    // the revision of the synced side the local one matches, and without it would keep none, so a later
    // version of the same size within the same second would look like the one synced.
    node->setFileInfo(node->name(), size, serverDate, static_cast<std::int64_t>(YVExistPosition::DB));
    node->setRevision(node->revision(YVExistPosition::Server), YVExistPosition::DB);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    YVSharePropertyHelper::saveResourcekey(node->resourceKey(), path);
    if (node->isReadOnly())
        YVFileTypeManager::setPath(path, true);
    node->setSyncJob(kNoJob);
    return true;
}

void YVDispatchSyncAction::handleCloudFolder(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    const std::string path = localPathOf(*node);
    YVError error;
    if (path.empty() || !YVPathFacts::createFolder(path, &error)) {
        if (path.empty())
            error = YVError::errorWithPOSIXCode(ENOENT);
        recordFailure(node, YVCommonTool::getFailCodeByError(error, path));
        YVLogError(YVLogCategorySyncAction, "folder not created at {}: {}", path, error.localizedDescription());
        sendPathBadge(path, kBadgeFailed, false, node->isLink());
        node->setSyncJob(kNoJob);
        return;
    }

    if (const auto parent = node->parent())
        writeDisplayNameFile(*parent, path);
    node->setFileNO(YVPathFacts::fileSystemFileNumber(path));
    node->setSyncInfo(node->syncJob(), kStateSuccess);
    node->setFolderInfo(node->name(), static_cast<std::int64_t>(YVExistPosition::Local));
    node->setFolderInfo(node->name(), static_cast<std::int64_t>(YVExistPosition::DB));
    sendPathBadge(path, node->getFinderIconState(), false, node->isLink());
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    YVFolderIconManager::setIconWithNode(node);
    if (node->name().ends_with(kPlaceholderPackageSuffix))
        YVOpenWithBridge::shared().pendingOpenWithAttribute(path);
    YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
    if (node->isReadOnly())
        YVFileTypeManager::setPath(path, true);
    node->setSyncJob(kNoJob);
}
