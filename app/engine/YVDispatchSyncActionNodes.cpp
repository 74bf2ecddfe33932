// Share properties, permissions and locks of nodes kept in step on the local side as tasks move, rename
// and download items.
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVDispatchSyncActionLocalSide.h"
#include "app/engine/YVDispatchSyncActionNodesSupport.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVFileLockDetailInfo.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeFolder.h"

using namespace yvnodes;

namespace {

// The root kind's display-name file in a direct child of the group, shared-drive or shared-folder root.
void writeRootDisplayNameFile(YVSyncTarget kind, const std::string& path)
{
    switch (kind) {
    case YVSyncTarget::Group:
        YVCommonTool::createGroupLocalConfigFile(path);
        break;
    case YVSyncTarget::Public:
        YVCommonTool::createPublicLocalConfigFile(path);
        break;
    case YVSyncTarget::Share:
        YVCommonTool::createShareLocalConfigFile(path);
        break;
    default:
        break;
    }
}

bool moveFolder(const std::string& source, const std::string& destination, YVError* error)
{
    // The move always needs somewhere to report to, even when the caller passed null. The caller's
    // error is written on failure only and keeps its old content on success.
    YVError failure;
    if (yvdispatch::asOwnChange(platform::fswatch::OwnChangeKind::Rename, {source, destination}, destination,
                                [&] { return YVFileManager::moveItemAtPath(source, destination, &failure); }))
        return true;
    if (error != nullptr)
        *error = failure;
    return false;
}

} // namespace

// Brings the folder's member share in line with its present parent and returns the local path it
// has under that parent. A folder without a member share is not given one.
std::string YVDispatchSyncAction::setMemberShareProperties(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return {};
    const auto parent = node->parent();
    const auto parentShare = parent ? parent->sharePropery() : nullptr;
    const auto share = node->sharePropery();
    if (share && share->memberShare()) {
        // Works on a copy and sets a new object at the end, so whoever still holds the old
        // properties sees them unchanged.
        YVFileSharedProperty changed = *share;
        if (!parentShare || !parentShare->memberShare()) {
            // Under a parent that has no member share, the folder loses its own.
            changed.setMemberShare(std::nullopt);
        } else {
            const auto& from = *parentShare->memberShare();
            auto member = *changed.memberShare();
            // The share is now inherited from above, so the folder cannot be the root of it;
            // owner, ownership, comment count and permission ids come from the parent.
            member.setIsRoot(false);
            member.setCommentCount(from.commentCount());
            member.setOwnership(from.ownership());
            member.setOwnerId(from.ownerId());
            member.setPermissionId(from.permissionId());
            member.setPermissionFolderNo(from.permissionFolderNo());
            changed.setMemberShare(member);
        }
        node->setSharePropery(std::make_shared<const YVFileSharedProperty>(std::move(changed)));
    }
    if (!parent)
        return localPathOf(*node);
    return YVPathText::appendingPathComponent(localPathOf(*parent), node->name());
}

// The order is top down on purpose: each subfolder copies from its parent, which must already hold
// the new values. In the reverse order the old permissions would be passed on.
void YVDispatchSyncAction::recursiveSetFolderPermission(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    setMemberShareProperties(node);
    if (node->isReadOnly())
        YVFolderIconManager::setReadOnlyIcon(node);
    else
        YVFolderIconManager::removeIconWithNode(node);
    node->enumerateSubFolders([this](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
        recursiveSetFolderPermission(sub);
    });
}

// Strips an item and everything below it of its server identity, so that only the local side
// remains.
void YVDispatchSyncAction::clearDataAfterRenameReadonlyItem(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    node->setExistPos(YVExistPosition::DB, false);
    node->setExistPos(YVExistPosition::Server, false);
    node->setResourceKey(std::string());
    node->setSharePropery(nullptr);
    // Comes after the clearing, so the node is saved without its old key and share properties.
    YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*node);
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
    if (!folder)
        return;
    folder->enumerateSubFiles([this](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        clearDataAfterRenameReadonlyItem(file);
    });
    folder->enumerateSubFolders([this](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
        clearDataAfterRenameReadonlyItem(sub);
    });
}

// When no record comes back, the stored one is replaced by null, so an outdated lock owner does
// not linger.
void YVDispatchSyncAction::updateLockDetailInfo(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node || !node->isLocked())
        return;
    const auto record = YVServerDataModel::getFileLockInfo(node->resourceKey(), node->getRelativePath());
    node->setFileLockInfo(record ? std::make_shared<const YVFileLockDetailInfo>(*record) : nullptr);
}

// Relies on the record that updateLockDetailInfo stores; without one, or with one that says
// unlocked, nothing is changed.
void YVDispatchSyncAction::updateLockFileReadonlyProperty(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node || !node->isLocked())
        return;
    const auto record = node->fileLockInfo();
    if (!record || !record->isLocked)
        return;
    // The user's own lock must not make the file read-only for them. With no user id known, a lock
    // with a named owner counts as someone else's.
    if (record->lockUserId == YVPreferences::getUserIDNum().value_or(std::string()))
        return;
    YVFolderIconManager::setPermissionForLockedFile(node);
}

// Moves the folder on disk from rename to to. A null node, or one whose parent is not one of the
// three roots, gets the plain move with no flag or name file.
bool YVDispatchSyncAction::handleLocalFolder(const std::shared_ptr<YVMergeFolder>& node, const std::string& rename,
                                             const std::string& to, YVError* error)
{
    const auto parent = node ? node->parent() : nullptr;
    const bool isRootChild = parent && (parent->isGroupRoot() || parent->isPublicRoot() || parent->isSharedRoot());
    if (!isRootChild)
        return moveFolder(rename, to, error);

    // A group folder, shared drive or share root: its flag and display-name file follow the folder.
    YVFileExtraTool::removePlacefolderRootfolderFlag(rename);
    const bool moved = moveFolder(rename, to, error);
    // After a failed move from "/r/G1" to "/r/G2" the folder still stands at "/r/G1", so the flag
    // taken off before the move goes back on there.
    const std::string standing = moved ? to : rename;
    YVFileExtraTool::addPlacefolderRootfolderFlag(standing);
    // Written where the folder stands: a destination that was taken belongs to another folder.
    writeRootDisplayNameFile(node->syncType(), standing);
    return moved;
}
