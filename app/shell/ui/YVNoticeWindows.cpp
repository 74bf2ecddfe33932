/*
 * Gives the notice manager the functions it calls to reach the login state, the sync engine, the
 * menu and the notice windows. The constructor builds that set and installs it, and the destructor
 * replaces it with an empty one. The popup and the updater are each kept as a document plus a
 * window that refers to it, in the shared Open state. The login uses the same popup through
 * showLoginPopup, so a notice from either side reuses one that is open.
 */
#include "app/shell/ui/YVNoticeWindows.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVRelaunch.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVMainMenuModel.h"
#include "app/shell/YVNoticeDetailDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"
#include "app/shell/YVUpdaterDocument.h"
#include "app/shell/ui/YVNoticeDetailWindow.h"
#include "app/shell/ui/YVNoticePopupWindow.h"
#include "app/shell/ui/YVUpdaterWindow.h"

// Each document is declared before its window: members are destroyed in reverse order, so a window
// goes before the document it refers to.
struct YVNoticeWindows::Open
{
    std::shared_ptr<YVNoticePopupDocument> popup;
    std::unique_ptr<YVNoticePopupWindow> popupWindow;
    std::shared_ptr<YVUpdaterDocument> updater;
    std::unique_ptr<YVUpdaterWindow> updaterWindow;
};

YVNoticeWindows::YVNoticeWindows(YVMainMenuModel& menu, std::function<void()> quit) : open_(std::make_unique<Open>())
{
    auto& manager = YVNoticeManager::shareNoticeManager();
    YVNoticeManager::Windows windows;
    windows.loginState = [] { return YVLoginManager::defaultManager().loginState(); };
    windows.stopSyncTask = [] { YVCoreSyncController::sharedInstance().stopSyncTask(); };
    windows.updateForceUpdateState = [&menu] { menu.updateForceUpdateState(); };
    // One popup at a time: an open one shows the new notice.
    windows.showNoticePopup = [this, &manager](const YVNoticeModel& notice) {
        if (!open_->popup || !open_->popup->isOpen()) {
            // The old window goes first, since it holds a reference to the document replaced on
            // the next line.
            open_->popupWindow.reset();
            open_->popup = std::make_shared<YVNoticePopupDocument>(manager);
            open_->popupWindow = std::make_unique<YVNoticePopupWindow>(*open_->popup);
            // The link shows the details beside the popup, with the update buttons and the popup's later block.
            open_->popup->setShowDetail([this](const YVNoticeModel& shown, std::function<void()> later) {
                const auto frame = YVNoticeDetailWindow::modelFrame(*open_->popupWindow);
                // The later block is handed on only if a detail document comes back.
                if (const auto detail = YVNoticeDetailDocument::showNotice(shown, frame, true))
                    detail->setCancelUpdateBlock(std::move(later));
            });
        }
        open_->popup->show();
        open_->popup->setUpdateNotice(notice);
    };
    windows.showNoticeDetail = [](const YVNoticeModel& notice) {
        // No frame to open beside and no updating from here, unlike the popup's link, which passes
        // its own frame and true.
        YVNoticeDetailDocument::showNotice(notice, std::nullopt, false);
    };
    windows.isUpdaterOpen = [this] { return open_->updater && open_->updater->isOpen(); };
    windows.openUpdater = [this, quit](const std::string& link, const std::string& backup) {
        // The popup gives way to the updater, so the two are not left open together.
        if (open_->popup)
            open_->popup->close();
        YVUpdaterDocument::Actions actions;
        actions.relaunch = [] { YVRelaunch::relaunch(YVRelaunch::currentExecutablePath()); };
        actions.showAlert = [](const std::string& title, const std::string& message, const std::string& button,
                               std::function<void()> pressed) {
            YVAlertManager::shared().showAlertWithTitle(title, message, button, std::move(pressed));
        };
        actions.terminate = quit;
        // Same order as for the popup: the window is dropped before its document is replaced.
        open_->updaterWindow.reset();
        open_->updater = YVUpdaterDocument::create(link, backup, actions);
        open_->updaterWindow = std::make_unique<YVUpdaterWindow>(*open_->updater);
        open_->updater->show();
        open_->updater->windowControllerDidLoadNib();
    };
    manager.setWindows(std::move(windows));
}

YVNoticeWindows::~YVNoticeWindows()
{
    // The installed functions capture this object and the menu, so they must not stay in the
    // manager after it.
    YVNoticeManager::shareNoticeManager().setWindows({});
}

bool YVNoticeWindows::isPopupOpen() const
{
    // A closed popup stays in open_ until the next one replaces it, so the pointer alone does not
    // mean it is open.
    return open_->popup && open_->popup->isOpen();
}

void YVNoticeWindows::raisePopup()
{
    if (isPopupOpen())
        open_->popup->show();
}

void YVNoticeWindows::showLoginPopup(const YVNoticeModel& notice, std::function<void()> cancelUpdate)
{
    auto& manager = YVNoticeManager::shareNoticeManager();
    if (!isPopupOpen()) {
        open_->popupWindow.reset();
        open_->popup = std::make_shared<YVNoticePopupDocument>(manager);
        open_->popupWindow = std::make_unique<YVNoticePopupWindow>(*open_->popup);
    }
    // Set before the popup is shown, so the action is in place by the time a button can be
    // pressed. On a popup that is already open it replaces the earlier action.
    open_->popup->setCancelUpdateBlock(std::move(cancelUpdate));
    open_->popup->show();
    open_->popup->setUpdateNotice(notice);
}
