#pragma once

#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeBase.h"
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

inline bool isOnline(const YVMergeBase& node)
{
    return node.storeState() == static_cast<std::int64_t>(YVStoreState::Online);
}

// The node's local full path; empty when it has none.
inline std::string localPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Local).value_or(std::string());
}

} // namespace yvdetermine
