#pragma once

// What the executor's server operations and task helpers share: typed node accessors, the badge of a
// node, the sync root of a node and the executor as the facade's finish delegate.

#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class YVMergeFolder;

namespace yvserverops {

using yvdetermine::localPathOf;

inline bool isJob(const YVMergeBase& node, YVSyncJob job)
{
    return node.syncJob() == static_cast<std::int64_t>(job);
}

inline bool isState(const YVMergeBase& node, YVSyncState state)
{
    return node.fileSyncState() == static_cast<std::int64_t>(state);
}

using yvdetermine::isStore;

// A resource key as the facade takes it: nothing for none.
inline std::optional<std::string> keyOf(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return std::nullopt;
    auto key = node->resourceKey();
    if (key.empty())
        return std::nullopt;
    return key;
}

inline void sendBadge(const std::string& path, std::uint16_t status, bool isLocked = false, bool isLink = false)
{
    if (!path.empty())
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, isLocked, isLink);
}

// The node's own badge at its local path; a file also shows its lock.
void sendNodeBadge(const std::shared_ptr<YVMergeBase>& node, bool withLock);

// The local path of the sync root above the node; the configured sync root when the node hangs in no tree.
std::string syncRootOf(const std::shared_ptr<YVMergeBase>& node);

// The executor as the facade's delegate for the length of one blocking call: the facade reports before it
// returns, so it never outlives the executor.
inline std::shared_ptr<CallSyncAPIFinishedDelegate> borrowedDelegate(CallSyncAPIFinishedDelegate* delegate)
{
    return std::shared_ptr<CallSyncAPIFinishedDelegate>(std::shared_ptr<void>(), delegate);
}

// Whether a move or rename of the file may replace what the service holds under `name` in `folder`: when
// no other item of the tree stands there on the service, or when the file on disk under that name is this
// one (the user moved it over the other). Never an unrelated file that still stands on its own: a name
// taken from a stale node would otherwise delete that file's item on the service.
bool mayReplaceSameName(const YVMergeBase& node, const std::shared_ptr<YVMergeFolder>& folder, const std::string& name);

} // namespace yvserverops
