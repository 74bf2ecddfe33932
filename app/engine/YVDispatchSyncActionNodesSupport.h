#pragma once

// Node accessors shared by the executor's node, placeholder and sync-setting operations.

#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/core/NotificationCenter.h"

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace yvnodes {

// The same entities as the file task's, so that files using both namespaces see one of each.
using yvdispatch::isLockedNode;
using yvdispatch::kBadgeFailed;
using yvdispatch::localPathOf;
using yvdispatch::serverPathOf;

// A node date as the file system takes it; nothing for no date.
inline std::optional<timespec> timespecOf(const std::optional<YVMergeFile::Date>& date)
{
    if (!date)
        return std::nullopt;
    const auto since = date->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

inline void sendPathBadge(const std::string& path, std::uint16_t status, bool isLocked, bool isLink)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, isLocked, isLink);
}

// The sync controller reloads its copy of the sync-setting list on this notice.
inline void postSyncConfigReload()
{
    platform::NotificationCenter::defaultCenter().post(YVSyncConfigDataNeedReloadNotification);
}

} // namespace yvnodes
