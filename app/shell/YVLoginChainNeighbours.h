#pragma once

#include "app/foundation/YVLogin.h"
#include "app/shell/YVNoticeInfo.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class YVSyncTarget : std::int64_t;

// What the login requests, the login outcomes and the post-login chain ask of the parts around the
// application delegate: the login framework, the notice service, the windows, the engine, the database and
// the access guard. live() gives the program's; the windows' entries are logging defaults that the tray
// program replaces with its dialogs. Tests record.
struct YVLoginChainNeighbours
{
    // ---- Login framework and login session
    // Starts a login: silently with restored cookies, else the login window with the message.
    std::function<void(const std::optional<std::string>&)> showLoginPageWith;
    // Logs out of the login framework and the sync controller (`SSOLoginOut`).
    std::function<void()> ssoLoginOut;
    // The end of a logout: menus, notices, state.
    std::function<void()> logoutDidFinish;
    // Hands a framework login to the login session (`ssoLoginFinished:` of the session).
    std::function<void(const YVLogin&)> handOverLogin;
    std::function<void()> getAdminConfig;
    // Brings the application's windows to the front.
    std::function<void()> activate;

    // ---- Notices
    // The notices of a signed-in user; the answer comes on any thread (none when the request failed).
    std::function<void(std::function<void(const std::optional<YVNoticeInfo>&)>)> getSignInNotices;
    std::function<bool(const std::optional<YVNoticeModel>&)> shouldShowNoticePop;
    std::function<bool()> isNoticePopupOpen;
    std::function<void()> raiseNoticePopup;
    // Opens the update popup with the notice; its cancel-update action continues the login.
    std::function<void(const YVNoticeModel&, std::function<void()> cancelUpdate)> showNoticePopup;
    std::function<void()> reloadReadNoticeList;

    // ---- Windows of a failed login
    // An alert on top of the login window (502's refused address).
    std::function<void(const std::string& text)> showAlertOnLoginWindow;
    // The read-only account's sheet on the login window; its answer is not used.
    std::function<void(const std::string& title, const std::string& text, const std::string& button)>
        showReadOnlySheet;
    // The drive web page of the transfer-by-code login (code 491).
    std::function<void()> openPolicyPage;

    // ---- The engine and the database
    std::function<void()> connectSystemExtensionIfNeed;
    std::function<void()> stopSyncTask;
    std::function<bool(const std::string& loginId, const std::string& userIdNo)> setupDatabase;
    std::function<bool()> hasPrivateFolder;
    std::function<void()> removePrivateFolder;
    // The one-time move of an old personal root; false when it failed.
    std::function<bool()> startMigrationFileTask;
    std::function<bool()> checkShareFolderNeedMigrate;
    // Runs the shared-folder migration; progress (total, done) and completion (success) on any thread.
    std::function<void(std::function<void(std::int64_t, std::int64_t)>, std::function<void(bool)>)>
        startMigrateShareFolder;
    // Opens the migration window, shown; the progress reaches it through updateMigrateProgress.
    std::function<void()> openMigrateWindow;
    std::function<void(std::int64_t total, std::int64_t done)> updateMigrateProgress;
    std::function<void()> closeMigrateWindow;
    std::function<void()> reloadSyncConfig;
    // Empties the file-information table and resets the last sync time.
    std::function<void()> clearFileInfo;
    std::function<void()> removeAllFailedItems;
    std::function<void()> checkStorageSence;
    // The completion gets the kind of the missing root folder and whether one is missing.
    std::function<void(std::function<void(YVSyncTarget, bool)>)> checkRootFolderMissing;
    // Starts sync (batch interval, engine start, task-count timer).
    std::function<void()> processAfterLoginFinish;
    std::function<void()> turnOnFinderSyncExtension;
    std::function<void()> clearFinderSyncStatus;
    // The folder's badge and icon back to normal.
    std::function<void(const std::string& path)> resetFinderStatus;
    std::function<void()> loadDocumentViewerConfig;
    std::function<void()> openWelcomeWindow;
    std::function<void()> openPreferences;

    // ---- Alerts of the chain (answers: 1000 first button, 1001 second)
    std::function<int(const std::string& title, const std::string& text, const std::string& first,
                      const std::string& second)>
        showSyncFolderChangedAlert;
    std::function<void()> showShareRootMissedAlert;
    std::function<int()> showContinueSetingAlert;

    // ---- The access guard
    std::function<bool()> isSystemExtensionRunning;
    // Each answers within 1 s.
    std::function<bool()> getESExtensionStatus;
    std::function<bool()> getFullDiskPermissionStatus;
    // Makes the activation object (which submits the activation request); the block gets its outcome.
    std::function<void(std::function<void(bool)>)> makeActivation;
    // Prompts; their "open settings" buttons open the guard's help page.
    std::function<int()> showSecuritySettingPrompt;
    std::function<int()> showFullDiskPrompt;
    // Waits until `done` answers YES or the bound passed, keeping the event loop turning; YES when done.
    std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds bound)> waitKeepingLoop;

    static YVLoginChainNeighbours live();
};
