#pragma once

#include "app/localfolder/YVESConnector.h"
#include "app/shell/YVMainMenuFacts.h"
#include "app/shell/YVTrayMenuSyncStatusView.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The status menu as data: every item by tag with its hidden and enabled flags and its title, the status
// icon's image name and the tooltip, the status row (in the menu or not, and its contents) and the
// environment switch. Each operation sets only what its state names; everything else keeps its value.
// The tray view draws it after every change. Main thread only.
class YVMainMenuModel
{
public:
    enum Tag : int {
        kSeparator = 0,
        kOpenFolder = 100,
        kDriveWeb = 101,
        kFailedItems = 103,
        kLogin = 108,
        kLogout = 109,
        kQuit = 111,
        kPauseSync = 112,
        kNotices = 120,
        kStatusRow = 121,
        kHelp = 122,
        kPreferences = 123,
        kResynchronize = 124,
        // Online-only files are not guarded: what that is (disabled), the command that turns the guard on
        // (disabled), and the item that asks to turn it on (only when it is installed but not running).
        kGuardState = 125,
        kGuardRemedy = 126,
        kGuardTurnOn = 127,
        kEnvAlpha = 911,
        kEnvStage = 912,
        kEnvReal = 913,
    };

    struct Item
    {
        bool hidden = false;
        bool enabled = true;
        std::string title;
        bool operator==(const Item&) const = default;
    };

    struct EnvItem
    {
        int tag = 0;
        std::string title;
        bool checked = false;
    };

    static constexpr std::chrono::milliseconds kIconInterval{900};
    static constexpr const char* kSwitchEnvTitle = "Switch Env";
    static constexpr const char* kDeveloperTitle = "Developer";

    // With `hasEnvMenu` the menu's last item holds the "Switch Env" submenu.
    YVMainMenuModel(YVMainMenuFacts facts, std::unique_ptr<YVIconTimer> iconTimer, bool hasEnvMenu);
    ~YVMainMenuModel();

    // Run after every change; the view redraws.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // ---- What the view draws
    // The items in menu order, kSeparator between groups; the row and its separator lead while in the menu.
    std::vector<int> layout() const;
    const Item& item(int tag) const;
    const std::string& icon() const { return icon_; }
    const std::string& tooltip() const { return tooltip_; }
    const YVTrayMenuSyncStatusView& syncStatusView() const { return row_; }
    // A tick of the view's frame timer while the row's animation runs (no change notice: the view redraws).
    void advanceSyncingFrame() { row_.advanceFrame(); }
    // The menu opens: a syncing row shows the syncing title again.
    void menuWillShow();
    bool isStatusRowInMenu() const { return rowInMenu_; }
    bool hasNoticeBadge() const { return noticeBadge_; }
    bool hasEnvMenu() const { return hasEnvMenu_; }
    const std::vector<EnvItem>& envItems() const { return envItems_; }
    bool isIconAnimating() const;

    // The login id shown as the detail line of most row states.
    void setUserName(const std::string& userName) { sUserName_ = userName; }
    const std::string& userName() const { return sUserName_; }

    // ---- The states
    void initMainMenuStatus();
    // The titles of the launch's title step.
    void configMenuLanguage();
    void refreshMainMenuAfrerLogout();
    void refreshMainMenuAfterLogin();
    void refreshMainMenuAfterKeepLogin();
    void refreshMainMenuShareMigrate(bool finished);
    void refreshMainMenuWithSyncConfigEmpted(bool emptied);
    void refreshMainMenuAfterRootFolderChanged();
    void refreshMainMenuAfterFailureListsChanged();
    void refreshMainMenuWithPauseStatue(bool paused);
    void refreshMainMenuAfterNoPermission();
    // The guard's state as the application's link knows it: its lines stand at the top while it does not guard.
    void refreshMainMenuWithGuardState(YVESConnector::GuardState state);
    // Also pauses sync, stops the animation and closes the push session.
    void updateForceUpdateState();
    void setLoginMenuItemEnable(bool enabled);
    void refreshMainMeunWithSyncStatus(std::int64_t state);
    void refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish);
    void showSyncStatusMenuItem(bool show);
    void cancelIconSyncTimer();
    // The notice item's badge: set while unread notices exist.
    void setNoticeBadge(bool unread);
    // Other parts that write single items directly (the launch's item 108, the welcome window's item 123).
    void setItemEnabled(int tag, bool enabled);
    void setItemHidden(int tag, bool hidden);
    void setIcon(const std::string& icon);
    // The status row's still image with its title key's text and the login id (the login chain's states).
    void setStatusRow(const std::string& image, const std::string& titleKey);
    // The status row's still image with its title and details keys' texts (network error, engine not stopped).
    void setStatusRowDetails(const std::string& image, const std::string& titleKey, const std::string& detailsKey);
    void setTooltip(const std::string& tooltip);

    void clickEnv(int tag);
    void reloadDevelopEnvSelections();
    // The developer-environment selection is asked for (five clicks on the version): the menu gains its
    // "Switch Env" submenu where it had none, and the view opens the menu once to show it.
    void showEnvMenu();
    // Whether the view is to open the menu now; asking clears it.
    bool takeShowMenuRequest() { return std::exchange(showMenuRequested_, false); }

private:
    Item& edit(int tag);
    void show(int tag, bool shown) { edit(tag).hidden = !shown; }
    void enable(int tag, bool enabled) { edit(tag).enabled = enabled; }
    void setLoggedInTooltip();
    // What the logged-in and the no-permission states share: the session's items, the login icon, the tooltip.
    void showSignedInItems();
    void startIconAnimation();
    void tickIcon();
    void notify();

    YVMainMenuFacts facts_;
    std::unique_ptr<YVIconTimer> iconTimer_;
    bool hasEnvMenu_;
    std::function<void()> changed_;
    std::map<int, Item> items_;
    std::string icon_;
    std::string tooltip_;
    std::string sUserName_;
    YVTrayMenuSyncStatusView row_;
    bool rowInMenu_ = false;
    bool noticeBadge_ = false;
    bool guardWarning_ = false;
    std::vector<EnvItem> envItems_;
    bool showMenuRequested_ = false;
};
