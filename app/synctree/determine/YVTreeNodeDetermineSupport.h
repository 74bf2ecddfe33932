#pragma once

#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"

#include <cstdint>
#include <memory>
#include <string>

// The typed node accessors the decider's halves share: nodes keep jobs, states and store states as plain
// numbers.
namespace yvdetermine {

inline void setJob(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job, YVSyncState state)
{
    node->setSyncInfo(static_cast<std::int64_t>(job), static_cast<std::int32_t>(state));
}

inline bool isJob(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job)
{
    return node->syncJob() == static_cast<std::int64_t>(job);
}

inline bool isStore(const std::shared_ptr<YVMergeBase>& node, YVStoreState state)
{
    return node->storeState() == static_cast<std::int64_t>(state);
}

inline bool isStore(const YVMergeBase& node, YVStoreState state)
{
    return node.storeState() == static_cast<std::int64_t>(state);
}

inline void setStore(const std::shared_ptr<YVMergeBase>& node, YVStoreState state)
{
    node->setStoreState(static_cast<std::int64_t>(state));
}

inline bool onServer(const std::shared_ptr<YVMergeBase>& node)
{
    return node->isExist(YVExistPosition::Server);
}

// A file whose server copy changed since the last sync: another device's version, which no local deletion
// may remove.
inline bool isServerNewerThanSynced(const YVMergeBase& node)
{
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    return file && file->isExist(YVExistPosition::Server) && file->isExist(YVExistPosition::DB) &&
           !file->isSame(static_cast<std::int64_t>(YVExistPosition::DB),
                         static_cast<std::int64_t>(YVExistPosition::Server));
}

// The roots of shared folders, team folders and shared drives.
inline bool isSharingRoot(const YVMergeFolder& folder)
{
    return folder.isSharedRoot() || folder.isGroupRoot() || folder.isPublicRoot();
}

inline void setJobAndState(YVMergeBase& node, YVSyncJob job, YVSyncState state)
{
    node.setSyncJob(static_cast<std::int64_t>(job));
    node.setFileSyncState(static_cast<std::int32_t>(state));
}

// Local and server hold the same: the synced side becomes the local one, with the server's revision, before
// the row is saved (the row takes the revision of the synced side the local one matches).
inline void setSyncedFromEqualSides(YVMergeFile& file)
{
    file.setFileInfo(file.name(), file.getSize(YVExistPosition::Local), file.getDate(YVExistPosition::Local),
                     static_cast<std::int64_t>(YVExistPosition::DB));
    file.setRevision(file.revision(YVExistPosition::Server), static_cast<std::int64_t>(YVExistPosition::DB));
}

inline bool isOnline(const YVMergeBase& node)
{
    return node.storeState() == static_cast<std::int64_t>(YVStoreState::Online);
}

// The node's local full path; empty when it has none.
inline std::string localPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Local).value_or(std::string());
}

// The badges, sides and notice the decider's halves share.
inline constexpr std::uint16_t kBadgeNone = 0;
inline constexpr std::uint16_t kBadgeSyncing = 64;
inline constexpr std::int64_t kLocal = static_cast<std::int64_t>(YVExistPosition::Local);
inline constexpr std::int64_t kServer = static_cast<std::int64_t>(YVExistPosition::Server);
inline constexpr std::int64_t kDB = static_cast<std::int64_t>(YVExistPosition::DB);
inline constexpr const char* kSyncFailedNotification = "YVSyncFailedNotification";

inline std::int64_t jobValue(YVSyncJob value)
{
    return static_cast<std::int64_t>(value);
}

inline std::int32_t stateValue(YVSyncState value)
{
    return static_cast<std::int32_t>(value);
}

// The text after the last "/": a job's path that ends in "/" names nothing.
inline std::string lastComponent(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace yvdetermine
