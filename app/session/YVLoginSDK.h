#pragma once

#include "KPLogin/Controller/KPLoginManager.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The only place the application talks to the login framework: it configures the framework on the first
// login request, starts every login (silently with the kept session cookies, or the login window with the
// last account), receives the framework's callbacks and turns them into the application's notifications,
// and takes the single sign-on return from the system browser. Called on the main queue, as the framework
// calls its delegates there; it holds no lock.
class YVLoginSDK final : public KPLoginManagerDelegate,
                         public KPLoginManagerTokenDelegate,
                         public KPLoginManagerLogDelegate,
                         public std::enable_shared_from_this<YVLoginSDK>
{
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The one bridge, made on first use and never released (the framework holds it weakly).
    static YVLoginSDK& sharedSDK();

    // Starts a login; `errorMsg` is shown in the login window.
    void showLoginPageWith(const std::optional<std::string>& errorMsg);
    void logout();
    // The login window's controller; none when no login window exists.
    std::shared_ptr<KPLoginWindowController> window() const;
    // The get-URL event's text: a single sign-on return hands its redirect address to the framework.
    void handleURLEvent(const std::string& text);

    // The configuration handed to the framework.
    static KPLoginManager::Config makeConfig();
    std::optional<WallTime> loginDate() const { return loginDate_; }

    // KPLoginManagerDelegate
    void loginManagerDidLoginWith(KPLoginManager& manager, const std::optional<LoginUserInfo>& userInfo,
                                  const std::vector<platform::HttpCookie>& cookies, const Account& account,
                                  bool isRememberId) override;
    void loginManagerDidFailWith(KPLoginManager& manager, const LoginError& error) override;
    void loginManagerShouldLoadLoginPage(KPLoginManager& manager, std::function<void(bool)> completion) override;
    void loginManagerDidLogout(KPLoginManager& manager) override;
    std::optional<std::string> localizedString(const std::string& forKey) override;
    void loginPageDidRequestLogout() override;
    void aclCheckDidFail(const std::optional<std::string>& userIp) override;
    void aclCheckDidRequireLogout() override;
    // KPLoginManagerTokenDelegate
    void loginManagerTokenDidFailWith(KPLoginManager& manager, const LoginError& error) override;
    void loginManagerDidUpdateTokenInfo(KPLoginManager& manager, const TokenInfo& tokenInfo) override;
    // KPLoginManagerLogDelegate
    void loginManagerLogInfo(KPLoginManager& manager, const LogInfo& logInfo) override;
    void loginManagerLogError(KPLoginManager& manager, const LogInfo& logInfo) override;
    void loginManagerLogDebug(KPLoginManager& manager, const LogInfo& logInfo) override;

    // Only sharedSDK() makes one.
    struct Key
    {
        explicit Key() = default;
    };
    explicit YVLoginSDK(Key);

private:
    // The repeat guard: false (and the caller's stack logged) for a request less than 0.1 s after the last.
    bool passesRepeatGuard();
    void setUp();
    Account accountForStyle(const std::string& style, const std::string& lastUsername) const;

    KPLoginManager& manager_;
    std::optional<WallTime> loginDate_;
};
