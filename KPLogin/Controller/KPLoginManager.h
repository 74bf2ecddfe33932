#pragma once

#include "KPLogin/Controller/KPIPMonitor.h"
#include "KPLogin/Controller/LoginUserAwayMonitor.h"
#include "KPLogin/Library/Network/TargetType.h"
#include "KPLogin/Struct/Account.h"
#include "KPLogin/Struct/Language.h"
#include "KPLogin/Struct/LogInfo.h"
#include "KPLogin/Struct/LoginError.h"
#include "KPLogin/Struct/LoginUserInfo.h"
#include "KPLogin/Struct/TokenInfo.h"
#include "platform/http/HttpCookie.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ScheduledCall;
}

class KPLoginManager;
class KPLogoutViewModel;
class LoginWindowController;

// Login results for the host.
class KPLoginManagerDelegate
{
public:
    virtual ~KPLoginManagerDelegate() = default;
    virtual void loginManagerDidLoginWith(KPLoginManager& manager, const std::optional<LoginUserInfo>& userInfo,
                                          const std::vector<platform::HttpCookie>& cookies, const Account& account,
                                          bool isRememberId) = 0;
    virtual void loginManagerDidFailWith(KPLoginManager& manager, const LoginError& error) = 0;
    virtual void loginManagerShouldLoadLoginPage(KPLoginManager& manager, std::function<void(bool)> completion) = 0;
    virtual void loginManagerDidLogout(KPLoginManager& manager) = 0;
    virtual std::optional<std::string> localizedString(const std::string& forKey) = 0;
    virtual void loginPageDidRequestLogout() = 0;
    virtual void aclCheckDidFail(const std::optional<std::string>& userIp) = 0;
    virtual void aclCheckDidRequireLogout() = 0;
};

// Token results for the host; the only place the session token leaves the framework.
class KPLoginManagerTokenDelegate
{
public:
    virtual ~KPLoginManagerTokenDelegate() = default;
    virtual void loginManagerTokenDidFailWith(KPLoginManager& manager, const LoginError& error) = 0;
    virtual void loginManagerDidUpdateTokenInfo(KPLoginManager& manager, const TokenInfo& tokenInfo) = 0;
};

// Every log line of the framework.
class KPLoginManagerLogDelegate
{
public:
    virtual ~KPLoginManagerLogDelegate() = default;
    virtual void loginManagerLogInfo(KPLoginManager& manager, const LogInfo& logInfo) = 0;
    virtual void loginManagerLogError(KPLoginManager& manager, const LogInfo& logInfo) = 0;
    virtual void loginManagerLogDebug(KPLoginManager& manager, const LogInfo& logInfo) = 0;
};

// The window controller of the login pages, as the host sees it.
class KPLoginWindowController
{
public:
    virtual ~KPLoginWindowController() = default;
};

// Stands in for the login web flow's entry points when installed (tests of the host record the calls); by
// default the facade runs the flow itself.
class KPLoginEntryPoints
{
public:
    virtual ~KPLoginEntryPoints() = default;
    virtual void displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& customError) = 0;
    virtual void authenticate(const Account& with, const std::vector<platform::HttpCookie>& cookies,
                              bool isMigrateUserData) = 0;
    virtual void ssoRedirectUrl(const std::string& url) = 0;
    virtual void showWindowIfNeed() = 0;
    virtual bool isLoggingIn() const = 0;
    virtual std::shared_ptr<KPLoginWindowController> displayWindowController() const = 0;
    virtual void logout() = 0;
};

// The one object through which the host uses the login framework. Its state belongs to the main queue
// (platform::MainQueue): the host calls it there, and every request result hops there before it reads or
// changes the manager or calls a delegate. It holds no lock.
class KPLoginManager : public KPIPMonitorDelegate
{
public:
    struct Config
    {
        TargetType targetType = TargetType::kaltoPemra;
        std::string quivenUrl;
        std::string authUrl;
        std::string forgetIdAccessUrl;
        Language language = Language::english;
        std::optional<std::vector<std::string>> macAddress;
        std::string timezone;
        std::string serviceCode;
        std::optional<std::string> customWindowTitle;
        std::optional<std::string> customUserAgent;
        std::function<bool()> idleCheckEnable;
        // The Kalto account service's authorisation host (a whole host name): its pages make a login a
        // Kalto login, and its result pages count as the auth service's. Empty: none.
        std::string kaltoAuthHost;
        // The key the single sign-on's return is signed with; the auth service holds the same.
        std::string integrityKey = kDefaultIntegrityKey;

        static constexpr const char* kDefaultIntegrityKey = "yv_Login2Sso0Key";

        // Each field with its name; the MAC addresses by count only, never the integrity key.
        std::string description() const;
    };

    static KPLoginManager& shared();

    void setUp(Config config);
    const std::optional<Config>& config() const { return config_; }

    std::weak_ptr<KPLoginManagerDelegate> loginDelegate;
    std::weak_ptr<KPLoginManagerTokenDelegate> tokenDelagate;
    std::weak_ptr<KPLoginManagerLogDelegate> logDelegate;

    LoginUserAwayMonitor& userAwayMonitor() { return userAwayMonitor_; }

    bool isUserAway() const { return isUserAway_; }
    // A change runs the token-check decision; writing the current value does nothing.
    void setIsUserAway(bool away);
    bool isCheckAclIfIPChanged() const { return isCheckAclIfIPChanged_; }
    // A change registers the manager with the network monitor (true) or removes it (false).
    void setIsCheckAclIfIPChanged(bool check);
    bool isAutoRefreshToken() const { return isAutoRefreshToken_; }
    void setIsAutoRefreshToken(bool refresh) { isAutoRefreshToken_ = refresh; }
    bool isRememberId() const { return isRememberId_; }
    void setIsRememberId(bool remember) { isRememberId_ = remember; }
    bool isLoggedIn() const { return isLoggedIn_; }
    // The login web flow's entry points (see KPLoginEntryPoints).
    void displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& customError);
    void authenticate(const Account& with, const std::vector<platform::HttpCookie>& cookies, bool isMigrateUserData);
    void ssoRedirectUrl(const std::string& url);
    void showWindowIfNeed();
    bool isLoggingIn() const;
    std::shared_ptr<KPLoginWindowController> displayWindowController() const;
    void logout();
    void relogin(const Account& with, const std::optional<std::string>& error);
    // Nullptr: the facade runs the flow itself.
    void setEntryPoints(std::shared_ptr<KPLoginEntryPoints> entryPoints);

    // Makes the login window's controller over the host's window; installed by the host before any login.
    using WindowControllerFactory = std::function<std::shared_ptr<LoginWindowController>()>;
    void setWindowControllerFactory(WindowControllerFactory factory);
    // The open login window's controller; none when no window exists.
    std::shared_ptr<LoginWindowController> loginWindowController() const { return loginWindowController_; }

    // How the view model ends a login.
    void failLogin(const LoginError& with);
    void succeedLogin(const Account& with);
    void succeedLogin(const LoginUserInfo& with, const Account& account,
                      const std::vector<platform::HttpCookie>& cookies);

    // Session cookies: the framework's own list, apart from the drive client's.
    const std::optional<std::vector<platform::HttpCookie>>& cookies() const { return cookies_; }
    void setCookies(std::optional<std::vector<platform::HttpCookie>> cookies);
    void updateCookies(const std::optional<std::vector<platform::HttpCookie>>& cookies);
    std::optional<std::string> tokenString() const;
    // Clears the login web views' cookie store (never the kept list), then calls back on the main queue.
    void removeCookies(std::function<void()> completion);

    // The remembered-id cookie in the host's user defaults ("Login_idListCookie_" + the target's raw value).
    std::optional<platform::HttpCookie> idListCookie() const;
    // None changes nothing.
    void setIdListCookie(const std::optional<platform::HttpCookie>& cookie);
    // The device identity, an upper-case UUID made once and kept in the host's user defaults under
    // "Login_deviceUUID_" + the target's raw value; read once per process.
    std::string deviceUUID() const;

    // Replaces the kept cookies and marks the session logged in.
    void resetCookies(std::optional<std::vector<platform::HttpCookie>> cookies);
    // Marks the session logged out; on the main thread it also closes the login window.
    void terminateLogin();

    void checkWhetherTokenExpire();
    void refreshTokenExpiredTime();
    void checkRefreshToken(std::function<void(bool)> callback);

    // Log lines for the log delegate (see KPLog.h).
    void log(int level, LogInfo info);

    // Only shared() makes one.
    struct Key
    {
        explicit Key() = default;
    };
    explicit KPLoginManager(Key);
    ~KPLoginManager() override;

private:
    // setUp's last steps: the network monitor's delegate, and the away monitor with the configuration's gate.
    void startMonitors();
    void setIsLoggedIn(bool loggedIn);
    void updateTokenCheckItem();
    void scheduleTokenCheck(double delay);
    void resetTokenCheckItem();
    void cancelTokenCheckItem();
    void handleTokenRemainTime(long long remainTime);
    bool acceptsAccount(const Account& account);
    std::shared_ptr<LoginWindowController> windowController();
    void closeLoginWindowLater();

    struct TokenCheckItem;

    LoginUserAwayMonitor userAwayMonitor_;
    bool isUserAway_ = true;
    bool isCheckAclIfIPChanged_ = true;
    bool isAutoRefreshToken_ = true;
    bool isRememberId_ = false;
    std::shared_ptr<TokenCheckItem> tokenCheckItem_;
    bool isLoggedIn_ = false;
    std::optional<Config> config_;
    std::optional<std::vector<platform::HttpCookie>> cookies_;
    std::shared_ptr<KPLoginEntryPoints> entryPoints_;
    WindowControllerFactory windowControllerFactory_;
    std::shared_ptr<LoginWindowController> loginWindowController_;
    std::shared_ptr<KPLogoutViewModel> logoutViewModel_;
    // The running check was one made at once because little time remained.
    bool checkingAtOnce_ = false;
};

// True when the cookie has an expiry date before now (platform::Clock).
bool isExpired(const platform::HttpCookie& cookie);
