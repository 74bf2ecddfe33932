#pragma once

#include "app/engine/seam/YVSyncNotifications.h"
#include "platform/core/NotificationCenter.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <mutex>
#include <vector>

namespace enginetest {

// Records, in order, the sync states the engine announces from the moment start() is called.
class SyncStateRecorder
{
public:
    void start()
    {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            YVSyncStateChangedNotification, [this](const platform::Notification& note) {
                const auto found = note.userInfo.find(YVSyncStateKey);
                if (found == note.userInfo.end())
                    return;
                std::lock_guard lock(mutex_);
                states_.push_back(std::any_cast<std::int64_t>(found->second));
            });
    }
    std::vector<std::int64_t> seen() const
    {
        std::lock_guard lock(mutex_);
        return states_;
    }
    int count(std::int64_t state) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(states_.begin(), states_.end(), state));
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        states_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int64_t> states_;
    // Last, so the observer goes before what it writes to.
    platform::NotificationToken token_;
};

} // namespace enginetest
