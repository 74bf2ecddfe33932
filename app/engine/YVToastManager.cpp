/*
 * Chooses how a notice is shown from the action number of the request. Shared-folder kinds go
 * straight to YVSyncFileHandleHelper; lock kinds check the preference, try the notification center
 * and fall back to deliverLockNotice when it declines. A button click that comes back through the
 * delegate call clears the same preference, so the next lock request stops at that check.
 */
#include "app/engine/YVToastManager.h"

#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVPreferences.h"
#include "platform/core/NoDestructor.h"

#include <map>
#include <string>

namespace {

constexpr const char* kLockTitleKey = "noti_lock";
constexpr const char* kUnlockTitleKey = "noti_unlock";
constexpr const char* kLockUserKey = "noti_lock_user";
constexpr const char* kLockFileKey = "noti_lock_file";

// The application's texts of the lock notice keys (the string table of the windows takes their place).
// Never destroyed: notices of the server's push may still come while the process exits.
const std::map<std::string, std::string>& lockTexts()
{
    // Built on first use, which the language makes thread-safe, and const from then on, so lookups
    // need no lock.
    static platform::NoDestructor<const std::map<std::string, std::string>> texts(std::map<std::string, std::string>{
        {kLockTitleKey, "File locked"},
        {kUnlockTitleKey, "File unlocked"},
        {kLockUserKey, "By %@"},
        {kLockFileKey, "\"%@\""},
    });
    return *texts;
}

} // namespace

YVToastManager& YVToastManager::sharedManager()
{
    // The notification center is given this object's address as its delegate, so the instance has
    // to stay valid as long as a click may come back.
    static platform::NoDestructor<YVToastManager> manager;
    return *manager;
}

void YVToastManager::toastTooltips(const YVToolTipsDetail& detail)
{
    switch (detail.action) {
    case kSharedFolder:
        YVSyncFileHandleHelper::deliverNotificationForAddSharedFolder(detail.sourceName, detail.userName);
        break;
    case kCancelShared:
        YVSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(detail.sourceName);
        break;
    case kFolderUpdate:
        YVSyncFileHandleHelper::deliverNotification(detail.sourceName, true);
        break;
    case kChangeAuth:
        YVSyncFileHandleHelper::deliverNotification(detail.sourceName, false);
        break;
    case kFileLock:
    case kFileUnLock:
        // Read for each request, so a change of the preference counts from the next notice on.
        if (YVPreferences::isLockNotificationEnable()) {
            auto& center = YVUserNotificationManager::defaultCenter();
            // Set before the notice goes out, so that a click on it finds its receiver.
            center.setDelegate(this);
            YVCacheUserNotificationObject notice;
            notice.locktype = detail.action == kFileLock ? YVCacheUserNotificationObject::kLocked
                                                         : YVCacheUserNotificationObject::kUnlocked;
            notice.fileName = detail.sourceName;
            notice.handleByUserName = detail.userName;
            // False means the center did not take the notice; the plain message is then sent
            // instead, so the two are not both shown.
            if (!center.sendUserNotification(notice))
                deliverLockNotice(detail);
        }
        break;
    default:
        break;
    }
}

void YVToastManager::didReceiveButtonClickAction(bool action)
{
    if (action)
        YVPreferences::setLockNotificationEnable(false);
}

std::string YVToastManager::localizedText(const std::string& key)
{
    const auto& texts = lockTexts();
    const auto found = texts.find(key);
    // An unknown key comes back as its own text, so a missing entry shows the key, not an empty
    // notice.
    return found == texts.end() ? key : found->second;
}

// One notice per lock or unlock, kept until the user closes it: the user's line, then the file's.
void YVToastManager::deliverLockNotice(const YVToolTipsDetail& detail)
{
    const auto title = localizedText(detail.action == kFileLock ? kLockTitleKey : kUnlockTitleKey);
    // For user Ann and file a.txt the text is By Ann, a line break, then "a.txt" in quotes; with
    // no user name the first line is left out.
    std::string text;
    if (!detail.userName.empty())
        text = YVSyncFileHandleHelper::formatted(localizedText(kLockUserKey), {detail.userName}) + "\n";
    text.append(YVSyncFileHandleHelper::formatted(localizedText(kLockFileKey), {detail.sourceName}));
    YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(title, text, false);
}
