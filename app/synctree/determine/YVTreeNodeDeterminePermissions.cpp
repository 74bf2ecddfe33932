// Permission changes of shared and team folders from the server, handed down their subtrees, and the
// read-only state of files that someone else has locked.

#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include <nlohmann/json.hpp>

namespace {

using namespace YVServerValue;

// Ownership value that makes handleServerPermissionChanage schedule a local delete instead of
// handing the permission down.
constexpr const char* kNoAccessOwnership = "N";

// A copy of the node's share property whose member share is the given one (none when none).
void setMemberShare(YVMergeBase& node, std::optional<YVFileMemberShare> member)
{
    // The property is shared as const, so the change goes into a copy that then replaces it. A
    // node without one ends up with a property even when member is empty.
    const auto current = node.sharePropery();
    YVFileSharedProperty property = current ? *current : YVFileSharedProperty();
    property.setMemberShare(std::move(member));
    node.setSharePropery(std::make_shared<const YVFileSharedProperty>(std::move(property)));
}

std::optional<YVFileMemberShare> memberShareOf(const YVMergeBase& node)
{
    const auto property = node.sharePropery();
    return property ? property->memberShare() : std::nullopt;
}

// The member share a child takes from its folder: a copy that is no share root, or none.
std::optional<YVFileMemberShare> childShare(const std::optional<YVFileMemberShare>& folderShare)
{
    return folderShare ? std::optional<YVFileMemberShare>(folderShare->duplicate()) : std::nullopt;
}

} // namespace

// Returns the node that now carries a job: the parent of an unknown item, or the item to delete
// locally. Null means that the permission was applied in place or that there was nothing to do.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::handleServerPermissionChanage(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return nullptr;
    const auto item = findItemWithServerPath(job->serverPath, job->syncType);
    if (!item) {
        YVLogInfo(YVLogCategoryDetermineMqtt, "handleServerPermissionChanage: {}", job->description());
        const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType);
        if (!parent) {
            YVLogInfo(YVLogCategoryDetermineMqtt, "parent not exist in local, ignore: {}", job->description());
            return nullptr;
        }
        parent->setSyncJob(static_cast<std::int64_t>(YVSyncJob::ServerFolderChange));
        return parent;
    }
    std::int64_t code = 0;
    const auto record = fetchFileRecord(item, &code);
    // Only the no-access code counts as a lost share. A fetch that fails for another reason leaves
    // the item alone and ends at the next check.
    if (!record && code == serverload::kNoAccessCode) {
        YVLogWarn(YVLogCategoryDetermineMqtt, "cancel share for: {}", item->getRelativePath());
        return scheduleLocalDelete(item);
    }
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(item);
    // updatePermission stores the new share on the folder as a side effect, so the ownership test
    // below reads the server's present answer. An item that is a file stops here.
    if (!record || !folder || !updatePermission(folder, *record))
        return nullptr;
    const auto member = memberShareOf(*folder);
    if (member && member->ownership() == kNoAccessOwnership)
        return scheduleLocalDelete(folder);
    YVFileTypeManager::setFolderReadOnly(folder, member && member->isReadOnly());
    if (const auto current = folder->extension()) {
        // The extension is const as well, so a changed copy is swapped in. Its share type is
        // derived from the property that updatePermission has just stored.
        YVMergeExtension updated = *current;
        updated.setOriginShareNo(member ? member->shareNo() : std::nullopt);
        const auto property = folder->sharePropery();
        updated.loadShareTypeWithProperty(property.get());
        folder->setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
    }
    updateSubItemPermission(folder);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(folder);
    YVFolderIconManager::setIconWithNode(folder);
    return nullptr;
}

// True means that a new member share was stored. A record without memberShare returns false and
// keeps the old property, while one of the wrong type returns false after clearing it.
bool YVTreeNodeDetermine::updatePermission(const std::shared_ptr<YVMergeFolder>& folder,
                                           const nlohmann::json& byServerData)
{
    if (!folder || !byServerData.is_object())
        return false;
    const auto* member = find(byServerData, "memberShare");
    if (!isPresent(member))
        return false;
    if (!member->is_object()) {
        // A member share that cannot be read leaves no share facts behind.
        folder->setSharePropery(nullptr);
        return false;
    }
    auto share = YVFileMemberShare::initWithDictionary(*member);
    const auto* resourceNo = find(byServerData, "resourceNo");
    if (isPresent(resourceNo))
        folder->setResourceNo(integerValue(resourceNo));
    const auto* folderNo = find(*member, "permissionFolderNo");
    // A folder is a share root when its permission hangs on itself: resourceNo 512 with
    // permissionFolderNo 512 is a root, with permissionFolderNo 400 it is not marked here. Both
    // numbers must be present, so that two missing ones do not count as a match.
    if (isPresent(resourceNo) && isPresent(folderNo) && integerValue(resourceNo) == integerValue(folderNo))
        share.setIsRoot(true);
    setMemberShare(*folder, std::move(share));
    return true;
}

// Sets the direct children first and then recurses, so that each level reads the share its parent
// has just received. Below a nested share root, that root's own share is what travels further
// down.
void YVTreeNodeDetermine::updateSubItemPermission(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return;
    const auto folderShare = memberShareOf(*folder);
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        // With no share on either side the file stays without a property. If it has one and the
        // folder has no share, its member share is cleared below.
        if (!file->sharePropery() && !folderShare)
            return;
        setMemberShare(*file, childShare(folderShare));
    });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool&) {
        if (!child->sharePropery()) {
            if (folderShare)
                setMemberShare(*child, childShare(folderShare));
            return;
        }
        const auto own = memberShareOf(*child);
        if (own && own->isRoot()) {
            // A nested share root keeps its own permission, as the server gives it.
            if (const auto record = fetchFileRecord(child, nullptr))
                updatePermission(child, *record);
            YVFolderIconManager::setIconWithNode(child);
            return;
        }
        setMemberShare(*child, childShare(folderShare));
    });
    // A separate pass, because the children must hold their new shares before they pass them on.
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool&) {
        updateSubItemPermission(child);
    });
}

void YVTreeNodeDetermine::handleLockedFileReadonlyProperty(const std::shared_ptr<YVMergeBase>& node,
                                                           bool originLockStatus)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (!file)
        return;
    // The file was locked before and is not any more, so its normal permissions are put back.
    if (originLockStatus && !file->isLocked()) {
        YVFolderIconManager::setPermissionWithNode(file);
        return;
    }
    if (!file->isLocked() || file->storeState() == static_cast<std::int64_t>(YVStoreState::Online))
        return;
    const auto lock = YVServerDataModel::getFileLockInfo(file->resourceKey(), file->getRelativePath());
    // Without lock details the holder is unknown, and the permissions stay as they are.
    if (!lock)
        return;
    file->setFileLockInfo(std::make_shared<const YVFileLockDetailInfo>(*lock));
    // The user's own lock leaves the permissions alone, though its details are already stored on
    // the file.
    if (lock->lockUserId == YVPreferences::getUserIDNum().value_or(std::string()))
        return;
    YVFolderIconManager::setPermissionForLockedFile(file);
}
