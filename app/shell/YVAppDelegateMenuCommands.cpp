// The application delegate's menu commands, the reopen of the tray icon and the notifications that only
// touch the status menu.
#include "app/shell/YVAppDelegate.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeText.h"
#include "platform/core/MainQueue.h"

namespace yvshell {

namespace {

// The help center's page on the documentation site.
constexpr const char* kHelpCenterPath = "/de-tray-hc";

void openDocument(const char* type)
{
    YVDocumentController::sharedDocumentController().openDocumentWithType(type, true);
}

} // namespace

void YVAppDelegate::menuItemClicked(bool sender, const std::string& name)
{
    // Commands the application runs itself leave no click behind.
    if (sender)
        YVLogInfo(YVLogCategoryUserAction, "click menu item \"{}\".", name);
}

void YVAppDelegate::runMenuCommand(int tag)
{
    switch (tag) {
    case YVMainMenuModel::kOpenFolder:
        openYorviPath(true);
        break;
    case YVMainMenuModel::kDriveWeb:
        openYorvilink(true);
        break;
    case YVMainMenuModel::kFailedItems:
        showFailureItems(true);
        break;
    case YVMainMenuModel::kLogin:
        loginYorviFromMenu();
        break;
    case YVMainMenuModel::kLogout:
        loginOutYorvi(true);
        break;
    case YVMainMenuModel::kQuit:
        quitApp(true);
        break;
    case YVMainMenuModel::kPauseSync:
        pauseSync(true);
        break;
    case YVMainMenuModel::kNotices:
        showNoticeList(true);
        break;
    case YVMainMenuModel::kHelp:
        showHelpPage(true);
        break;
    case YVMainMenuModel::kPreferences:
        showSetting();
        break;
    case YVMainMenuModel::kResynchronize:
        reSynchronize(true);
        break;
    case YVMainMenuModel::kGuardTurnOn:
        // The user asked for it: the activation runs again, whatever this run did before.
        chain_.makeActivation(nullptr);
        break;
    default:
        YVLogInfo(YVLogCategoryUserAction, "menu item {} has no command", tag);
        break;
    }
}

void YVAppDelegate::openYorviPath(bool sender)
{
    menuItemClicked(sender, "Open Drive Sync Folder");
    const std::string root = YVPreferences::getLocationSyncRootPath();
    if (root.empty()) {
        session_.showSheet("Local location not set yet", YVNoticeText::text("ok btn title"));
        return;
    }
    session_.openLocation(root);
}

void YVAppDelegate::openYorvilink(bool sender)
{
    menuItemClicked(sender, "Go to Drive Web page");
    session_.openDriveWeb();
}

void YVAppDelegate::showFailureItems(bool sender)
{
    menuItemClicked(sender, "Failure items");
    openDocument(YVDocumentController::kFailedItemsDocumentType);
}

void YVAppDelegate::showSetting()
{
    openDocument(YVDocumentController::kPreferenceDocumentType);
}

void YVAppDelegate::showEvnSetting(bool)
{
    showSetting();
}

void YVAppDelegate::reSynchronize(bool sender)
{
    menuItemClicked(sender, "Resynchronize");
    // Without a last sync time the next pass is a full one.
    if (!session_.resetLastSyncTime())
        YVLogWarn(YVLogCategorySyncControl, "last sync time not reset: no database open");
    session_.processAfterLoginFinish();
}

void YVAppDelegate::showHelpPage(bool sender)
{
    menuItemClicked(sender, "Help");
    session_.openUrl(settings_.helpSite + kHelpCenterPath);
}

void YVAppDelegate::showNoticeList(bool sender)
{
    menuItemClicked(sender, "Notice");
    openDocument(YVDocumentController::kNoticeListDocumentType);
}

void YVAppDelegate::pauseSync(bool sender)
{
    const bool paused = session_.isSyncEnginePaused();
    menu_->refreshMainMenuWithPauseStatue(!paused);
    session_.pauseSyncTask(!paused);
    if (paused) {
        menuItemClicked(sender, "Restart synchronization");
        return;
    }
    cancelIconSyncTimer();
    menu_->setIcon("sync pause");
    menu_->setItemHidden(YVMainMenuModel::kResynchronize, true);
    menuItemClicked(sender, "Pause synchronization");
}

void YVAppDelegate::configMenuLanguage()
{
    menu_->configMenuLanguage();
    session_.setApplicationMenuTitle(YVDevice::sharedDevice().localizedProductName());
}

bool YVAppDelegate::applicationShouldHandleReopen()
{
    // The clients window waits for the user's answer; the login goes on behind it.
    if (session_.isLoginListOpen())
        return false;
    // Logged in, or kept while offline: the preferences stand for the program, its status and its switches.
    const auto status = loginStatus_.load();
    if (status == 0)
        loginYorvi();
    else
        showSetting();
    return true;
}

void YVAppDelegate::showSyncStatusMenuItem(bool show)
{
    // The model inserts the row and its separator once, and removes both.
    menu_->showSyncStatusMenuItem(show);
}

// ---- Notifications that only touch the menu

void YVAppDelegate::updateLoginMenuItem(std::optional<bool> loginEnable)
{
    if (loginEnable)
        menu_->setLoginMenuItemEnable(*loginEnable);
}

void YVAppDelegate::nBadgeStatusChanged(bool unread)
{
    onMain([this, unread] { menu_->setNoticeBadge(unread); });
}

void YVAppDelegate::closeWelcomeDocumentNote()
{
    menu_->setItemEnabled(YVMainMenuModel::kPreferences, true);
}

void YVAppDelegate::syncStatusChanged(std::optional<std::int64_t> state)
{
    if (state && loginStatus_.load() == 2)
        menu_->refreshMainMeunWithSyncStatus(*state);
}

void YVAppDelegate::syncFailedNote()
{
    onMain([this] { menu_->refreshMainMenuAfterFailureListsChanged(); });
}

void YVAppDelegate::syncRootFolderChanged()
{
    onMain([this] { menu_->refreshMainMenuAfterRootFolderChanged(); });
}

} // namespace yvshell
