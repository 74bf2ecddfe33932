#include "app/engine/YVDispatchSyncAction.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/YVFailedItemRetry.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <sys/stat.h>

using namespace yvdispatch;

namespace {

// The open-with message and badge after a download wait this long, for the file manager to settle.
constexpr auto kDownloadNoticeDelay = std::chrono::milliseconds(200);

std::string withLeadingSlash(std::string path)
{
    if (!path.starts_with('/'))
        path.insert(path.begin(), '/');
    return path;
}

void removeFailItemAt(const std::string& path)
{
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        database->removeFailItem(path);
}

} // namespace

void YVDispatchSyncAction::callAPIFinishedReturnStatus(std::int64_t status,
                                                       const std::shared_ptr<YVMergeBase>& fileInfo,
                                                       const std::string& CallMethod)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(fileInfo);
    if (!file)
        return;
    TreeHold tree(YVTreeNodeManger::shareManager().treeLock());
    const bool isPut = CallMethod == YVAPIFactory::putCommandPath();
    if (isPut || CallMethod == YVAPIFactory::getCheckUploadPath()) {
        completeUpload(file, status, isPut, tree);
        return;
    }
    if (CallMethod == YVAPIFactory::getCommandPath()) {
        completeDownload(file, status);
        return;
    }
    if (status == kYVSyncFailCodeSuccess)
        sendNodeBadge(*file);
    if (hasState(*file, YVSyncState::Fail))
        addFailDetail(file, static_cast<YVSyncJob>(file->syncJob()), status);
}

void YVDispatchSyncAction::completeUpload(const std::shared_ptr<YVMergeFile>& file, std::int64_t status, bool isPut,
                                          TreeHold& tree)
{
    if (status == kYVSyncFailCodeSuccess) {
        const auto uploaded = file->revision(kServer);
        copySide(*file, kLocal, {kServer, kDB});
        file->setRevision(uploaded, kServer);
        file->setRevision(uploaded, kDB);
        finishNode(*file);
        file->setOrgName(std::nullopt);
        if (isPut) {
            file->setUploadCount(file->uploadCount() + 1);
            file->setPriority(3);
        }
        const auto path = localPathOf(*file);
        // The row is queued with the tree held, in order with the engine's changes of its folders.
        YVSyncDataBaseMgr::shareManager().queueLocalNodeRowToSqlite(file);
        // What is left reads the node and writes to the file, the database and the badge channel, none of it
        // to the tree: the other lanes and the engine go on meanwhile. The node stays marked queued until
        // the end, which holds the engine's jobs for it back.
        tree.unlock();
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*file);
        checkFilePathIsNeedChange(file, path);
        YVFolderIconManager::setPermissionWithNode(file);
        removeFailItemAt(path);
        sendNodeBadge(*file);
    } else {
        addFailDetail(file, static_cast<YVSyncJob>(file->syncJob()), status);
        failNode(*file);
    }
    file->setIsAddIntoQueue(false);
}

void YVDispatchSyncAction::completeDownload(const std::shared_ptr<YVMergeFile>& file, std::int64_t status)
{
    if (status == kYVSyncFailCodeFileNotExist) {
        finishNode(*file);
        return;
    }
    if (status != kYVSyncFailCodeSuccess) {
        const auto job = static_cast<YVSyncJob>(file->syncJob());
        failNode(*file);
        addFailDetail(file, job, status);
        return;
    }
    const auto path = localPathOf(*file);
    finishNode(*file);
    // The session recorded the file as it wrote it. The service hands out its current content, which may be
    // newer than the record the download began from: the local and synced sides keep what was written, so
    // the file is not taken for a local edit, and the newer record, once listed, comes down as a change.
    const auto writtenSize = file->getSize(kLocal);
    const auto writtenDate = file->getDate(kLocal);
    copySide(*file, kServer, {kLocal, kDB});
    for (const auto side : {kLocal, kDB})
        file->setFileInfo(file->name(), writtenSize, writtenDate, static_cast<std::int64_t>(side));
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0)
        file->setFileNO(static_cast<std::int64_t>(info.st_ino));
    YVSharePropertyHelper::saveSharePropertyToPath(path, file->sharePropery().get());
    YVSharePropertyHelper::saveGroupExtensionToPath(path, file->extension().get());
    if (file->isReadOnly())
        YVFileTypeManager::setPath(path, true);
    YVFolderIconManager::setPermissionWithNode(file);
    updateLockFileReadonlyProperty(file);
    removeFailItemAt(path);
    YVSyncDataBaseMgr::shareManager().queueLocalNodeInfoToSqlite(file);
    platform::DispatchQueue::global().after(kDownloadNoticeDelay, [file, path] {
        platform::MainQueue::shared().post([file, path] {
            YVOpenWithBridge::shared().fileDownLoadSuccess(path);
            sendBadge(*file, path, file->getFinderIconState());
        });
    });
}

void YVDispatchSyncAction::updateParentFolderForSparseFileDownload(const std::string&) {}

void YVDispatchSyncAction::addFailDetail(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job,
                                         YVSyncFailCode reasonCode)
{
    if (!node || !node->parent())
        return;
    YVFailItemInfo item;
    item.errCode = reasonCode;
    item.syncType = static_cast<std::int64_t>(node->syncType());
    item.syncNo = static_cast<std::int32_t>(job);
    item.isDir = node->isDir() ? 1 : 0;
    item.setLocalPath(withLeadingSlash(localPathOf(*node)));
    item.setServerPath(withLeadingSlash(serverPathOf(*node)));
    item.fileNumber = node->fileNO();
    item.lastTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    item.resourceKey = node->resourceKey();
    item.parentResourceKey = node->parent()->resourceKey();
    // The local rename did not happen: the node keeps its earlier name.
    if (job == YVSyncJob::RenameLocal)
        if (const auto orgName = node->orgName())
            node->setName(*orgName);
    const auto path = localPathOf(*node);
    if (reasonCode == kYVSyncFailCodeSuccess) {
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, node->getFinderIconState(), false,
                                                                   node->isLink());
        return;
    }
    if (reasonCode == kYVSyncFailCodeNoRow) {
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
        if (!folder || folder->getSubFolderCount() == 0)
            YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, kBadgeNone, false, node->isLink());
        return;
    }
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        database->addFailItem(item);
    YVCoreSyncController::sharedInstance().failedItemRetry().failed(path, reasonCode);
    if (reasonCode != kYVSyncFailCodeRetryMarker)
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, kBadgeFailed, false, node->isLink());
}
