#pragma once

#include <functional>
#include <string>

// What the session ends, the system events, quitting and the menu commands ask of the parts around the
// application delegate: the sync controller, the keyring, the relauncher, the database, the badges, the
// browser and the file manager, the windows. live() gives the program's; tests record.
struct YVSessionNeighbours
{
    // ---- Session ends
    // Logs the sync controller out (push and session records closed, engine stopped, badges cleared).
    std::function<void()> syncLogout;
    std::function<void()> clearResourceLocation;
    std::function<void()> clearNoticePopupShowedInfo;
    // Keeps the session cookies of `userName` in the keyring; false when the keyring refused them.
    std::function<bool(const std::string& userName)> saveCookies;
    // Ends this process and starts the program again; false (after logging why) when no new process could
    // be started and this one goes on.
    std::function<bool()> relaunch;
    // The other-clients window is open.
    std::function<bool()> isLoginListOpen;

    // ---- Termination
    std::function<void()> removeDeliveredNotifications;
    std::function<void()> clearFinderSyncStatus;
    std::function<void()> closeDB;
    // Ends the event loop; termination follows.
    std::function<void()> terminate;

    // ---- Menu commands
    std::function<void(const std::string& path)> openLocation;
    std::function<void(const std::string& url)> openUrl;
    // The drive web page through the transfer-by-code page.
    std::function<void()> openDriveWeb;
    // An alert with one button as a sheet on the key window; no action on close.
    std::function<void(const std::string& message, const std::string& button)> showSheet;
    // Resets the last sync time of the user's database; false when no database is open.
    std::function<bool()> resetLastSyncTime;
    std::function<void()> processAfterLoginFinish;
    std::function<bool()> isSyncEnginePaused;
    std::function<void(bool pause)> pauseSyncTask;
    // The application's own menu is titled with the device's product name.
    std::function<void(const std::string& title)> setApplicationMenuTitle;

    static YVSessionNeighbours live();
};
