#pragma once

// Node accessors, paths and bookkeeping the executor's file task and completion share: nodes keep jobs,
// states and store states as plain numbers; badges, rows and failed items go through their one sink each.

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace yvdispatch {

inline bool isJob(std::int64_t job, YVSyncJob which)
{
    return job == static_cast<std::int64_t>(which);
}

// Job NoJob and state Success; the Success also drops the node's failed item.
inline void finishNode(YVMergeBase& node)
{
    node.setSyncInfo(static_cast<std::int64_t>(YVSyncJob::NoJob), static_cast<std::int32_t>(YVSyncState::Success));
}

inline void failNode(YVMergeBase& node)
{
    node.setSyncInfo(static_cast<std::int64_t>(YVSyncJob::NoJob), static_cast<std::int32_t>(YVSyncState::Fail));
}

inline void setState(YVMergeBase& node, YVSyncState state)
{
    node.setFileSyncState(static_cast<std::int32_t>(state));
}

inline bool hasState(const YVMergeBase& node, YVSyncState state)
{
    return node.fileSyncState() == static_cast<std::int64_t>(state);
}

using yvdetermine::isStore;

inline void setStore(YVMergeBase& node, YVStoreState state)
{
    node.setStoreState(static_cast<std::int64_t>(state));
}

// Priority 3 for a file this client uploaded before, else 1.
inline void setTransferPriority(YVMergeBase& node)
{
    node.setPriority(node.uploadCount() > 0 ? 3 : 1);
}

using yvdetermine::localPathOf;

inline std::string serverPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Server).value_or(std::string());
}

// The directory of the path joined with another name.
inline std::string siblingPath(const std::string& path, const std::string& name)
{
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// The node's paths by the name before its pending rename (an absent name counts as empty).
inline std::string oldLocalPathOf(const YVMergeBase& node)
{
    return siblingPath(localPathOf(node), node.orgName().value_or(std::string()));
}

inline std::string oldServerPathOf(const YVMergeBase& node)
{
    return siblingPath(serverPathOf(node), node.orgName().value_or(std::string()));
}

// The destination folder's local path joined with the node's name; empty without destination.
inline std::string pathInDestinationOf(const YVMergeBase& node)
{
    const auto dest = node.destParent();
    if (!dest)
        return {};
    const auto folder = dest->getFullPath(YVExistPosition::Local);
    return folder ? *folder + "/" + node.name() : std::string();
}

inline bool isLockedNode(const YVMergeBase& node)
{
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    return file && file->isLocked();
}

// Badge S at P: the node's lock and link bits go with it.
inline void sendBadge(const YVMergeBase& node, const std::string& path, std::uint16_t status)
{
    if (!path.empty())
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, isLockedNode(node), node.isLink());
}

inline void sendPlainBadge(const std::string& path, std::uint16_t status)
{
    if (!path.empty())
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, false, false);
}

// The node's badge: the one of its store state (or malware, restriction) at its local path.
inline void sendNodeBadge(const YVMergeBase& node)
{
    sendBadge(node, localPathOf(node), node.getFinderIconState());
}

inline constexpr auto kLocal = YVExistPosition::Local;
inline constexpr auto kServer = YVExistPosition::Server;
inline constexpr auto kDB = YVExistPosition::DB;

// Copies the size, date and revision of one side of the file to the others.
inline void copySide(YVMergeFile& node, YVExistPosition from, std::initializer_list<YVExistPosition> to)
{
    const auto size = node.getSize(from);
    const auto date = node.getDate(from);
    const auto revision = node.revision(from);
    for (const auto side : to) {
        node.setFileInfo(node.name(), size, date, static_cast<std::int64_t>(side));
        node.setRevision(revision, side);
    }
}

inline constexpr std::uint16_t kBadgeNone = 0;
inline constexpr std::uint16_t kBadgeFailed = 16;
inline constexpr std::uint16_t kBadgeCloud = 4;

// Save the row, and mark DB when it was saved.
inline bool saveRowAndMark(const std::shared_ptr<YVMergeBase>& node)
{
    const bool saved = YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    if (saved)
        node->setExistPos(YVExistPosition::DB, true);
    return saved;
}

// Delete the row, and unmark DB when it was deleted.
inline bool deleteRowAndUnmark(const std::shared_ptr<YVMergeBase>& node)
{
    const bool deleted = YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    if (deleted)
        node->setExistPos(YVExistPosition::DB, false);
    return deleted;
}

inline void removeFromParent(const std::shared_ptr<YVMergeBase>& node)
{
    if (const auto parent = node->parent())
        parent->removeSubItem(node);
}

// Renames the tree's entry of the node from its earlier name to its current one.
inline void renameChildInParent(const std::shared_ptr<YVMergeBase>& node)
{
    const auto orgName = node->orgName();
    const auto parent = node->parent();
    if (parent && orgName && *orgName != node->name())
        parent->updateSubNodeName(node, *orgName, node->name());
}

// YES while the node's parent still holds this very node under its name (or the name before its
// pending rename or move): a task that let go of the tree re-checks this before it writes its outcome.
inline bool isStillInTree(const std::shared_ptr<YVMergeBase>& node)
{
    const auto parent = node->parent();
    if (!parent)
        return false;
    const auto holds = [&](const std::string& key) {
        return node->isDir() ? parent->getSubFolderByNameHash(key) == node : parent->getFileByNameHash(key) == node;
    };
    const auto orgName = node->orgName();
    return holds(node->name()) || (orgName && holds(*orgName));
}

// A rename or move the service did not answer with success while the sync was stopping was most likely cut off
// by the stop (its request cancelled), not refused. The item's row and bits stay as they were, so that the next
// start finds the item under its new name by its row and does the job again: handled as a refusal, the row
// would go, and the renamed or moved item would come back as a new one beside the service's old one.
inline bool cutOffByStop(std::int64_t result)
{
    return result != 0 && YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

} // namespace yvdispatch
