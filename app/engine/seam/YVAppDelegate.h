#pragma once

#include <cstdint>
#include <optional>
#include <string>

class YVServerUpdateInfo;

// What the sync engine asks of the application and its windows: the status menu's task counts, the end
// of a modal window (a stop closes a waiting conflict alert), the toast of a server change and the
// removal of delivered user notifications. The login state travels the other way: the application
// copies it into the controller (YVCoreSyncController::setLoginStatus) on every change.
//
// The program installs its delegate at start; until then the shared one only logs. Calls come from the
// main queue (menu counts) or from engine threads (modal end, toast, notifications).
class YVAppDelegate
{
public:
    virtual ~YVAppDelegate() = default;

    // 0 logged out, 1 session kept while disconnected, 2 logged in.
    virtual int loginStatus() const;
    virtual void refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish);
    // Ends the modal window that is up without an answer; called from any thread.
    virtual void abortModal();
    virtual void toastUserNotification(const YVServerUpdateInfo& info, const std::optional<std::string>& serverInfo);
    virtual void clearAllUserNotification();

    static YVAppDelegate& shared();
    // Installs a delegate; nullptr restores the logging one. The caller keeps it alive.
    static void setShared(YVAppDelegate* delegate);
};
