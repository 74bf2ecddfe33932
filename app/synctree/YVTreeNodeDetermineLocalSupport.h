#pragma once

#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"

#include <cstdint>
#include <memory>

// The typed node accessors the local half of the decider shares: nodes keep jobs, states and store states as
// plain numbers.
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

} // namespace yvdetermine
