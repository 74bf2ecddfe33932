// The application delegate's login requests and login outcomes.
#include "app/shell/YVAppDelegate.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVLoginText.h"
#include "platform/core/CallStack.h"
#include "platform/core/MainQueue.h"
#include "platform/time/Clock.h"

#include <any>

namespace yvshell {

namespace {

// A number of a notification's user info, however it was boxed.
std::optional<std::int64_t> loginInfoNumber(const platform::UserInfo& info, const std::string& key)
{
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the boxed
    // types can be tried in turn. A value of some other type, a string say, ends as nullopt just
    // like a missing key.
    if (const auto* number = std::any_cast<std::int32_t>(&found->second))
        return *number;
    if (const auto* number = std::any_cast<std::int64_t>(&found->second))
        return *number;
    if (const auto* flag = std::any_cast<bool>(&found->second))
        return *flag ? 1 : 0;
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    // The newline goes before a line once text holds something, so "a" and "b" give "a\nb" with
    // none at the end.
    for (const auto& line : lines)
        text.append(text.empty() ? "" : "\n").append(line);
    return text;
}

} // namespace

void YVAppDelegate::loginYorviFromMenu()
{
    YVLogInfo(YVLogCategoryUserAction, "click menu item \"Login\".");
    requestLogin();
}

void YVAppDelegate::requestLogin()
{
    // No login while an update popup waits for its answer.
    if (chain_.isNoticePopupOpen()) {
        // Returning here leaves the cookies and the relaunch flag untouched, so the next request
        // after the popup's answer still finds the flag set.
        chain_.raiseNoticePopup();
        chain_.activate();
        return;
    }
    haveShowAlert = false;
    // Without a kept user number there is no one to restore cookies for: the login window opens
    // with the cookies left as they are.
    if (const auto idNum = YVPreferences::getUserIDNum(); idNum && !idNum->empty()) {
        const std::string userName = YVPreferences::lastUsername();
        bool restored = false;
        if (YVPreferences::isAutoRelaunchEnabled()) {
            // The first request after a relaunch always tries the kept cookies.
            YVLoginCookieManager::setCookiesFromKeyChain(userName);
            // wakeCookiesSaved sets this flag before a relaunch. It is used up here, so later
            // requests go by shouldLoginWithCookie again.
            YVPreferences::setAutoRelaunchEnabled(false);
            // Set whatever the restore above returned, so the clean-up below is skipped on this
            // path.
            restored = true;
            // The wake kept the session in the keyring only to carry it over the relaunch: without automatic
            // login nothing stays stored, and the session goes on in memory.
            if (!YVPreferences::isAutoLoginEnabled())
                YVLoginCookieManager::deleteCookieDataFromKeyChain(userName);
        } else if (shouldLoginWithCookie()) {
            restored = YVLoginCookieManager::setCookiesFromKeyChain(userName);
        }
        // Cookies are cleaned up only when the keyring gave none and none are held in memory
        // either; a session that goes on in memory survives a new request.
        if (!restored && !YVLoginCookieManager::getCookies())
            YVLoginCookieManager::cleanUpCookie(userName);
    }
    openLoginDocument();
}

bool YVAppDelegate::shouldLoginWithCookie() const
{
    // Status 1 is the login sessionDidDisconnect keeps when the network is lost. It may use the
    // cookies again even with automatic login off.
    return YVPreferences::isAutoLoginEnabled() || loginStatus_.load() == 1;
}

void YVAppDelegate::openLoginDocument()
{
    // Several paths end here, so the call stack in the log tells which one opened the window.
    YVLogInfo(YVLogCategoryLogin, "openLoginDocument: {}", joined(platform::callStackSymbols()));
    neighbours_.loginYorvi();
    onMain([this] { chain_.activate(); });
}

void YVAppDelegate::displayLoginInterfaceWithErrorInfo(const std::string& text)
{
    YVLogInfo(YVLogCategoryLogin, "openLoginDocument with message: {}", joined(platform::callStackSymbols()));
    chain_.showLoginPageWith(text);
    onMain([this] { chain_.activate(); });
}

std::string YVAppDelegate::getLoginFailedString(std::int32_t code)
{
    // More than a lookup: code 491 also opens the policy page, so call this once per failure.
    switch (code) {
    case 1:
        return YVLoginText::format("incorrect username or password", std::nullopt);
    case 9:
        return YVLoginText::format("user id unable", std::nullopt);
    case 21:
    case 501:
        return YVLoginText::format("no internet, cannot login", std::nullopt);
    case 22:
    case 40:
        return YVLoginText::format("incorrect username or password", std::to_string(code));
    case 49:
        return YVLoginText::format("use real ID error", std::nullopt);
    case 491:
        chain_.openPolicyPage();
        return YVLoginText::format("Policy auth error", std::nullopt);
    case 502:
        return YVLoginText::format("IDS_WEB_LOGIN_ERROR14", std::string());
    case 1002:
        return YVLoginText::format("Cannot connect to Yorvi server", std::nullopt);
    case 1100:
        return YVLoginText::format("login user max count", std::nullopt);
    // Codes without a case of their own share this text, among them the 0 that
    // sessionSSOLoginDidFail passes when the notification carries neither an error nor a result
    // code.
    case 1001:
    default:
        return YVLoginText::format("no connection info", std::nullopt);
    }
}

void YVAppDelegate::ssoLoginFinished(const platform::Notification& notification)
{
    const auto object = notification.userInfo.find(YVNotificationObjectKey);
    const auto* login = object == notification.userInfo.end() ? nullptr : std::any_cast<YVLogin>(&object->second);
    if (!login) {
        YVLogWarn(YVLogCategoryLogin, "sign-in without a login record: ignored");
        return;
    }
    YVDriveLogMgr::cleanOverTimeLogs();
    // The number and the user name must be stored on success: requestLogin later reads both back
    // to decide whether, and for whom, cookies are restored.
    YVPreferences::setUserIDNum(login->userIDNo());
    YVPreferences::addUsername(login->userID());
    YVPreferences::setDomainID(login->domainID());
    // Staying signed in is turned on here, never off.
    if (loginInfoNumber(notification.userInfo, "isRememberId").value_or(0) != 0)
        YVPreferences::setAutoLoginEnabled(true);
    recordUserInfo();
    YVDevice::resetGuid();
    chain_.reloadReadNoticeList();
    YVLogInfo(YVLogCategoryLogin, "generate UniqueKey: {}", YVDevice::guid());
    checkNoticesThenHandOver(*login);
}

void YVAppDelegate::checkNoticesThenHandOver(const YVLogin& login)
{
    // The notices and the popup's answer arrive later, perhaps after the delegate is gone. The
    // weak pointer lets the callbacks find that out, and the login is copied because the caller's
    // record may not live that long.
    std::weak_ptr<YVAppDelegate*> alive = alive_;
    chain_.getSignInNotices([this, alive, login](const std::optional<YVNoticeInfo>& info) {
        if (!alive.lock())
            return;
        const std::optional<YVNoticeModel> notice = info ? info->firstUpdateNotice : std::nullopt;
        if (!notice || !chain_.shouldShowNoticePop(notice)) {
            // No notice, or one not to be shown: the login is handed over at once. Otherwise only
            // the popup's callback below does it.
            chain_.handOverLogin(login);
            return;
        }
        onMain([this, alive, login, notice = *notice] {
            // The login is still waiting for the popup's answer, so the menu must not start
            // another one.
            menu_->setItemEnabled(YVMainMenuModel::kLogin, false);
            if (notice.forceUpdate()) {
                menu_->setUserName(login.userID());
                menu_->updateForceUpdateState();
            }
            chain_.showNoticePopup(notice, [this, alive, login] {
                if (alive.lock())
                    chain_.handOverLogin(login);
            });
        });
    });
}

void YVAppDelegate::ssoLoginFailed(const platform::Notification&)
{
    notUnlinkLogout();
}

void YVAppDelegate::notUnlinkLogout()
{
    // With automatic login left on, shouldLoginWithCookie would stay true and the next request
    // would try the keyring's cookies again.
    YVPreferences::setAutoLoginEnabled(false);
    onMain([this] { menu_->setLoginMenuItemEnable(true); });
    chain_.ssoLoginOut();
    chain_.logoutDidFinish();
    YVLoginCookieManager::cleanUpCookie(YVPreferences::lastUsername());
    // Comes last because logoutDidFinish closes all documents, which would take a login window
    // opened earlier with it.
    openLoginDocument();
}

void YVAppDelegate::sessionSSOLoginDidFail(const platform::Notification& notification)
{
    menu_->setLoginMenuItemEnable(true);
    chain_.ssoLoginOut();
    setLoginStatus(0);
    YVLoginCookieManager::clearCookies();
    // Lets the next report of a working network start a login again; see netWorkStatusChanged.
    callLoginMethod = false;
    const auto& info = notification.userInfo;
    if (info.empty()) {
        YVDocumentController::sharedDocumentController().closeAllDocuments();
        openLoginDocument();
        menu_->refreshMainMenuAfrerLogout();
        return;
    }
    std::optional<YVError> error;
    if (const auto found = info.find("error"); found != info.end()) {
        if (const auto* value = std::any_cast<YVError>(&found->second))
            error = *value;
    }
    // An error object wins over the plain result code. With neither, the code is 0.
    const auto code =
        static_cast<std::int32_t>(error ? error->code : loginInfoNumber(info, "resultCode").value_or(0));
    // Asked for before the branches, so a 491 has its page opened here. The branches for 502 and
    // 1998 do not use the text.
    const std::string message = getLoginFailedString(code);
    if (code == 502) {
        openLoginDocument();
        std::string userIp;
        if (const auto found = info.find("userIP"); found != info.end()) {
            // A missing address, or one that is not a string, leaves userIp empty and the alert is
            // shown all the same.
            if (const auto* text = std::any_cast<std::string>(&found->second))
                userIp = *text;
        }
        // On top of the login window, once it has had time to open.
        std::weak_ptr<YVAppDelegate*> alive = alive_;
        aclAlert_ = platform::Clock::shared().schedule(kAclAlertDelay, [this, alive, userIp] {
            if (!alive.lock())
                return;
            onMain([this, userIp] { chain_.showAlertOnLoginWindow(YVLoginText::format("IDS_WEB_LOGIN_ERROR14", userIp)); });
        });
    } else if (code == 1998) {
        // This code gets the same sheet as readOnlyLogout, and no login window is opened for it.
        chain_.activate();
        chain_.showReadOnlySheet(YVLoginText::text("readOnly error title"), YVLoginText::text("readOnly error content"),
                                 YVLoginText::text("readOnly error button"));
    } else {
        displayLoginInterfaceWithErrorInfo(message);
    }
    YVLogError(YVLogCategoryLogin, "login failed! error={}, errorcode = {}",
               error ? error->description() : std::string("none"), code);
    menu_->refreshMainMenuAfrerLogout();
}

} // namespace yvshell
