#pragma once

// Node accessors shared by the executor's node, placeholder and sync-setting operations.

#include "app/engine/YVSyncNotifications.h"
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

inline constexpr std::uint16_t kBadgeFailed = 16;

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

inline std::string localPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Local).value_or(std::string());
}

inline std::string serverPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Server).value_or(std::string());
}

inline bool isLockedNode(const YVMergeBase& node)
{
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    return file != nullptr && file->isLocked();
}

inline void sendBadge(const std::string& path, std::uint16_t status, bool isLocked, bool isLink)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, isLocked, isLink);
}

// The sync controller reloads its copy of the sync-setting list on this notice.
inline void postSyncConfigReload()
{
    platform::NotificationCenter::defaultCenter().post(YVSyncConfigDataNeedReloadNotification);
}

} // namespace yvnodes
