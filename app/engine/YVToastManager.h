#pragma once

#include "app/engine/seam/YVCacheUserNotificationObject.h"
#include "app/engine/seam/YVToolTipsDetail.h"

#include <cstdint>

namespace platform {
template <typename T> class NoDestructor;
}

// Turns a toast request into a user notification: the shared-folder kinds (12 to 15) through the
// shared-folder notices of YVSyncFileHandleHelper, a lock or unlock (10, 11) into the gateway's bursts
// (or as one notification that stays, where the gateway has none), and only while lock notifications are
// on. Any other kind shows nothing. The second button of a lock notice turns lock notifications off.
//
// No state: runs on its caller's thread (the push handler's); the notification gateway takes its own
// locks.
class YVToastManager final : public YVUserNotificationActionDelegate
{
public:
    static YVToastManager& sharedManager();

    void toastTooltips(const YVToolTipsDetail& detail);
    void didReceiveButtonClickAction(bool action) override;

    // Toast kinds.
    static constexpr std::int32_t kFileLock = 10;
    static constexpr std::int32_t kFileUnLock = 11;
    static constexpr std::int32_t kSharedFolder = 12;
    static constexpr std::int32_t kCancelShared = 13;
    static constexpr std::int32_t kChangeAuth = 14;
    static constexpr std::int32_t kFolderUpdate = 15;

    // The text of a lock notice key, with "%@" where its values go.
    static std::string localizedText(const std::string& key);

private:
    YVToastManager() = default;
    friend class platform::NoDestructor<YVToastManager>;
    void deliverLockNotice(const YVToolTipsDetail& detail);
};
