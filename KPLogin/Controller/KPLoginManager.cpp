/*
 * Runs the login session: it holds the cookies and the logged-in state, opens and closes the login
 * window, and keeps asking how long the token will last. Unless installed entry points take the
 * calls over, setUp must come before a login is started. A successful login stores its cookies and
 * then sets the logged-in state, which can start a token refresh; a positive remaining time
 * schedules the next check, and logging out or going away cancels the pending timer. Service
 * answers are posted to the main queue before they touch this state.
 */
#include "KPLogin/Controller/KPLoginManager.h"

#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLogoutViewModel.h"
#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/UserDefaultsFile.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <openssl/rand.h>

#ifndef YV_SHORT_VERSION
// The build may define both version texts; these defaults keep the log line in setUp compiling
// when it does not.
#define YV_SHORT_VERSION ""
#endif
#ifndef YV_BUILD_VERSION
#define YV_BUILD_VERSION ""
#endif

namespace {

// The value of this cookie, stripped of quotes, is what tokenString returns as the token.
constexpr const char* kSessionCookie = "QEV_SES";
constexpr const char* kCheckCookie = "QEV_CHK";
constexpr const char* kIdListCookie = "PEMRA_LOGIN_ID_LIST";
// These three are in seconds, the same unit as the service's remainTime.
constexpr double kRetryCheckDelay = 60;
constexpr double kLongestCheckDelay = 3600;
constexpr double kCheckMargin = 60;

enum LogLevel { kInfo, kError, kDebug };

std::string withoutQuotes(std::string text)
{
    // Removes every double quote, not just an outer pair, so a cookie value made only of quotes
    // counts as empty.
    std::erase(text, '"');
    return text;
}

// "remainTime" as a decimal text; anything else counts as 0.
long long remainTimeOf(const std::optional<nlohmann::json>& answer)
{
    if (!answer || !answer->is_object())
        return 0;
    const auto found = answer->find("remainTime");
    if (found == answer->end() || !found->is_string())
        return 0;
    const std::string& text = found->get_ref<const std::string&>();
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "300" gives 300, while "300s", " 300" and a value too large
    // for long long give 0. "-5" does parse, so callers test for more than 0 rather than for
    // nonzero.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// Next check: at most an hour ahead, else a minute before expiry, at once when a minute or less remains.
double delayFor(long long remainTime)
{
    // For example 7200 gives 3600, 3600 gives 3540, 61 gives 1 and 60 gives 0.
    if (remainTime > kLongestCheckDelay)
        return kLongestCheckDelay;
    if (remainTime > kCheckMargin)
        return static_cast<double>(remainTime) - kCheckMargin;
    return 0;
}

bool isNetworkFailure(const AuthAPI::Error& error)
{
    return error.kind == AuthAPI::Error::Kind::network || error.kind == AuthAPI::Error::Kind::networkCode;
}

std::string timeText(std::chrono::system_clock::time_point moment)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count());
}

} // namespace

// The pending token check: a timer of the clock that posts the check to the main queue, unless cancelled.
struct KPLoginManager::TokenCheckItem
{
    // Null until the clock's schedule call has returned, hence the test in cancel.
    std::shared_ptr<platform::ScheduledCall> call;
    // Covers the moment when the timer has already fired and its check waits in the main queue:
    // stopping the timer is then too late, but the posted check still reads this flag.
    std::atomic<bool> cancelled{false};

    void cancel()
    {
        cancelled = true;
        if (call)
            call->cancel();
    }
};

std::string KPLoginManager::Config::description() const
{
    std::string text = "Config(targetType: " + std::string(rawValue(targetType)) + ", quivenUrl: " + quivenUrl +
                       ", authUrl: " + authUrl + ", forgetIdAccessUrl: " + forgetIdAccessUrl +
                       ", language: " + std::string(rawValue(language)) + ", macAddress: ";
    // Only the number of MAC addresses is written, since setUp sends this text to the log.
    text += macAddress ? std::to_string(macAddress->size()) + " addresses" : std::string("nil");
    text += ", timezone: " + timezone + ", serviceCode: " + serviceCode +
            ", customWindowTitle: " + customWindowTitle.value_or("nil") +
            ", customUserAgent: " + customUserAgent.value_or("nil") +
            ", idleCheckEnable: " + (idleCheckEnable ? "set" : "nil") + ", kaltoAuthHost: " + kaltoAuthHost + ")";
    return text;
}

KPLoginManager& KPLoginManager::shared()
{
    // Made on first use. Callbacks in this class capture a bare this, which relies on the manager
    // living as long as the process.
    static platform::NoDestructor<KPLoginManager> manager{Key{}};
    return *manager;
}

// Nothing run during construction may log: kplog calls shared(), which would enter the
// initialization of the same static again.
KPLoginManager::KPLoginManager(Key) {}
KPLoginManager::~KPLoginManager() = default;

void KPLoginManager::setUp(Config config)
{
    // The config must be stored first, because the log line and startMonitors both dereference it.
    config_ = std::move(config);
    kplog::info(std::string("[Manager] version: ") + YV_SHORT_VERSION + ", build:" + YV_BUILD_VERSION);
    kplog::info("[Manager] setUp: " + config_->description());
    startMonitors();
}

void KPLoginManager::startMonitors()
{
    // The first call to shared() also creates the address monitor and so starts its watching.
    KPIPMonitor::shared().delegate = this;
    userAwayMonitor_.idleCheckEnable = config_->idleCheckEnable;
    userAwayMonitor_.startListening([this](bool away) { setIsUserAway(away); });
}

void KPLoginManager::setIsCheckAclIfIPChanged(bool check)
{
    if (check == isCheckAclIfIPChanged_)
        return;
    isCheckAclIfIPChanged_ = check;
    // Clearing the delegate stops only the check; the monitor goes on recording addresses, so
    // turning this back on compares against a current one.
    KPIPMonitor::shared().delegate = check ? this : nullptr;
}

void KPLoginManager::log(int level, LogInfo info)
{
    // Locked once, so the delegate stays alive for the whole call even if the host lets go of it
    // meanwhile.
    const std::shared_ptr<KPLoginManagerLogDelegate> delegate = logDelegate.lock();
    if (!delegate)
        return;
    if (level == kInfo)
        delegate->loginManagerLogInfo(*this, info);
    else if (level == kError)
        delegate->loginManagerLogError(*this, info);
    else
        delegate->loginManagerLogDebug(*this, info);
}

void KPLoginManager::setIsUserAway(bool away)
{
    // Repeated reports of the same state stop here; otherwise each one would send another refresh
    // request for a present user.
    if (away == isUserAway_)
        return;
    isUserAway_ = away;
    updateTokenCheckItem();
}

void KPLoginManager::setIsLoggedIn(bool loggedIn)
{
    if (loggedIn == isLoggedIn_)
        return;
    // Must be set before setIsUserAway, which reaches updateTokenCheckItem, and that reads it.
    // When the away flag flips, a login can so start a refresh and a logout cancels the pending
    // check.
    isLoggedIn_ = loggedIn;
    setIsUserAway(!loggedIn);
}

void KPLoginManager::setCookies(std::optional<std::vector<platform::HttpCookie>> cookies)
{
    // The log line gets names and expiry times but no values, and is built before the loop below
    // moves cookies out of the list.
    std::string names;
    if (cookies) {
        for (const platform::HttpCookie& cookie : *cookies) {
            const auto expires = cookie.expiresDate();
            names += (names.empty() ? "" : ", ") + cookie.name() + " (expires " +
                     (expires ? timeText(*expires) : std::string("never")) + ")";
        }
    }
    kplog::debug("[Cookie] set: " + (cookies ? "[" + names + "]" : std::string("nil")));
    if (!cookies) {
        cookies_.reset();
        return;
    }
    // Drops a check cookie with no value and cookies already expired. If nothing is left, cookies_
    // holds an empty list, which is not the same as the unset state that nullopt leaves.
    std::vector<platform::HttpCookie> kept;
    for (platform::HttpCookie& cookie : *cookies) {
        if (cookie.name() == kCheckCookie && withoutQuotes(cookie.value()).empty())
            continue;
        if (isExpired(cookie))
            continue;
        kept.push_back(std::move(cookie));
    }
    cookies_ = std::move(kept);
}

void KPLoginManager::updateCookies(const std::optional<std::vector<platform::HttpCookie>>& cookies)
{
    // Refreshes a set that is already held and never creates one, so an answer that arrives after
    // the cookies were cleared does not bring them back.
    if (!cookies || !cookies_)
        return;
    const auto session = std::ranges::find_if(*cookies, [](const auto& c) { return c.name() == kSessionCookie; });
    if (session == cookies->end())
        return;
    // Only the session cookie is taken from the new list. It goes first, and the other held
    // cookies follow in their old order.
    std::vector<platform::HttpCookie> updated{*session};
    for (const platform::HttpCookie& cookie : *cookies_) {
        if (cookie.name() != kSessionCookie)
            updated.push_back(cookie);
    }
    cookies_ = std::move(updated);
}

std::optional<std::string> KPLoginManager::tokenString() const
{
    // Nullopt means there is no session cookie; a cookie whose value is only quotes gives an empty
    // string instead. checkWhetherTokenExpire treats both as a missing token.
    if (!cookies_)
        return std::nullopt;
    for (const platform::HttpCookie& cookie : *cookies_) {
        if (cookie.name() == kSessionCookie)
            return withoutQuotes(cookie.value());
    }
    return std::nullopt;
}

void KPLoginManager::removeCookies(std::function<void()> completion)
{
    // Empties the cookie store used by the web views and leaves cookies_ alone. Work that needs a
    // clean store belongs in the completion, which runs after the deletion.
    LoginCookieStore::shared().deleteAllCookies([completion = std::move(completion)] {
        kplog::info("[Login] clean last login cookie");
        if (completion)
            completion();
    });
}

void KPLoginManager::resetCookies(std::optional<std::vector<platform::HttpCookie>> cookies)
{
    // The cookies go in first, so anything the login state sets off already finds the new token.
    setCookies(std::move(cookies));
    setIsLoggedIn(true);
}

void KPLoginManager::terminateLogin()
{
    setIsLoggedIn(false);
    // Off the main thread only the login state changes; the window is left as it is.
    if (!platform::MainQueue::shared().isMainThread())
        return;
    // The member is emptied before close runs, so code called from close already sees no login
    // window and cannot close it twice.
    if (auto controller = std::exchange(loginWindowController_, nullptr))
        controller->close();
}

void KPLoginManager::updateTokenCheckItem()
{
    // Automatic refreshing, a present user and a login are all required; if one is missing, the
    // pending timer is cancelled.
    if (isAutoRefreshToken_ && !isUserAway_ && isLoggedIn_) {
        refreshTokenExpiredTime();
        return;
    }
    cancelTokenCheckItem();
}

void KPLoginManager::cancelTokenCheckItem()
{
    // Both steps matter to a check already posted: it finds either the flag set or its weak
    // pointer expired, and stops.
    if (tokenCheckItem_)
        tokenCheckItem_->cancel();
    tokenCheckItem_.reset();
}

// Asks the service to extend the session and plans the next check from the remaining time in the
// answer. Failures go to the token delegate, except network ones, which are retried without
// telling it of a failure.
void KPLoginManager::refreshTokenExpiredTime()
{
    auto reportFailure = [this](LoginError::Kind kind) {
        if (auto delegate = tokenDelagate.lock())
            delegate->loginManagerTokenDidFailWith(*this, LoginError::make(kind));
    };
    if (!isLoggedIn_) {
        kplog::error("[Token] needLoginBeforeCall");
        reportFailure(LoginError::Kind::needLoginBeforeCall);
        return;
    }
    AuthAPI(AuthAPI::Case::refreshToken).request({}, 3, [this, reportFailure](AuthAPI::Result result) {
        // The answer is moved to the main queue because handling it changes the timer and the
        // checkingAtOnce_ flag.
        platform::MainQueue::shared().post([this, reportFailure, result = std::move(result)] {
            if (result.error) {
                kplog::error("[Token] " + result.error->description());
                // A refresh lost to the network is tried again by a check a minute later, so a present
                // user's session does not lapse unnoticed.
                if (isNetworkFailure(*result.error)) {
                    checkingAtOnce_ = false;
                    // The retry runs checkWhetherTokenExpire, which asks about the token's
                    // remaining time instead of repeating the refresh.
                    scheduleTokenCheck(kRetryCheckDelay);
                } else
                    reportFailure(LoginError::Kind::tokenExpired);
                return;
            }
            kplog::info("[Token] refresh answer: " + answerSummary(result.json));
            const long long remainTime = remainTimeOf(result.json);
            if (remainTime > 0) {
                // A refreshed token starts a new count, so one immediate check is allowed again
                // even if the last one found little time left.
                checkingAtOnce_ = false;
                handleTokenRemainTime(remainTime);
                kplog::info("[Token] succeed refreshToken");
            } else {
                kplog::info("[Token] expired");
                reportFailure(LoginError::Kind::tokenError);
            }
        });
    });
}

void KPLoginManager::checkWhetherTokenExpire()
{
    // This check replaces a timer still pending, so two chains of checks do not run side by side.
    cancelTokenCheckItem();
    auto reportFailure = [this](LoginError::Kind kind) {
        if (auto delegate = tokenDelagate.lock())
            delegate->loginManagerTokenDidFailWith(*this, LoginError::make(kind));
    };
    const std::optional<std::string> token = tokenString();
    // Tested before the login state, so a caller with neither token nor login gets tokenError, not
    // needLoginBeforeCall.
    if (!token || token->empty()) {
        reportFailure(LoginError::Kind::tokenError);
        return;
    }
    if (!isLoggedIn_) {
        kplog::error("[Token] isLoggedIn is false, cancel refresh token");
        reportFailure(LoginError::Kind::needLoginBeforeCall);
        return;
    }
    AuthAPI(AuthAPI::Case::tokenInfo).request({{"token", *token}}, 3, [this, reportFailure](AuthAPI::Result result) {
        platform::MainQueue::shared().post([this, reportFailure, result = std::move(result)] {
            if (result.error) {
                if (result.error->kind == AuthAPI::Error::Kind::network) {
                    checkingAtOnce_ = false;
                    scheduleTokenCheck(kRetryCheckDelay);
                } else
                    kplog::error("[Token] refresh error is " + result.error->description());
                return;
            }
            kplog::info("[Token] " + answerSummary(result.json));
            const long long remainTime = remainTimeOf(result.json);
            if (remainTime > 0) {
                // checkingAtOnce_ is left untouched here, unlike after a refresh:
                // handleTokenRemainTime needs it to tell that this answer came from an immediate
                // check.
                handleTokenRemainTime(remainTime);
            } else {
                kplog::info("[Token] json error");
                reportFailure(LoginError::Kind::tokenExpired);
            }
        });
    });
}

void KPLoginManager::handleTokenRemainTime(long long remainTime)
{
    double delay = delayFor(remainTime);
    // A check made at once that again finds under a minute left waits for the expiry instead of asking
    // the service in a tight loop until the token dies.
    if (delay == 0 && checkingAtOnce_)
        delay = static_cast<double>(remainTime);
    checkingAtOnce_ = delay == 0;
    scheduleTokenCheck(delay);
}

void KPLoginManager::scheduleTokenCheck(double delay)
{
    // The login state is tested again because the user may have logged out while the request was
    // under way; no timer may then be set.
    if (!isLoggedIn_) {
        kplog::error("[Token] isLoggedIn is false, cancel refresh token");
        cancelTokenCheckItem();
        if (auto delegate = tokenDelagate.lock())
            delegate->loginManagerTokenDidFailWith(*this, LoginError::make(LoginError::Kind::needLoginBeforeCall));
        return;
    }
    const auto wait = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(delay));
    // This is the time of the next check, not of the expiry: with 300 seconds left it is 240
    // seconds from now. The token delegate receives it together with the token.
    const auto moment = platform::Clock::shared().now() + std::chrono::duration_cast<std::chrono::seconds>(wait);
    kplog::info("[Token] scheduleTokenCheckTimer: " + timeText(moment));
    if (auto delegate = tokenDelagate.lock())
        delegate->loginManagerDidUpdateTokenInfo(*this, TokenInfo{moment, tokenString().value_or(std::string())});
    if (delay > 0) {
        resetTokenCheckItem();
        // Weak, because the item owns the scheduled call and the call's function would otherwise
        // own the item, keeping both alive in a cycle.
        std::weak_ptr<TokenCheckItem> item = tokenCheckItem_;
        tokenCheckItem_->call = platform::Clock::shared().schedule(wait, [item] {
            // The timer's function only posts; the cancelled test and the check itself run on the
            // main queue.
            platform::MainQueue::shared().post([item] {
                const auto pending = item.lock();
                if (!pending || pending->cancelled)
                    return;
                KPLoginManager::shared().checkWhetherTokenExpire();
            });
        });
    } else {
        // No item is made for an immediate check, so cancelTokenCheckItem cannot stop it.
        // checkWhetherTokenExpire tests token and login itself, and first cancels an older timer.
        platform::MainQueue::shared().post([] { KPLoginManager::shared().checkWhetherTokenExpire(); });
    }
}

void KPLoginManager::resetTokenCheckItem()
{
    // The old item is cancelled before it is replaced; otherwise its timer could no longer be
    // reached through this member.
    cancelTokenCheckItem();
    tokenCheckItem_ = std::make_shared<TokenCheckItem>();
}

// Tells an automatic login whether the stored session still works. Unlike refreshTokenExpiredTime
// it needs no logged-in state and schedules nothing. The callback must not be empty: it is called
// once for the answer, on the main queue, and a network failure counts as false.
void KPLoginManager::checkRefreshToken(std::function<void(bool)> callback)
{
    AuthAPI(AuthAPI::Case::refreshToken).request({}, 3, [callback = std::move(callback)](AuthAPI::Result result) {
        platform::MainQueue::shared().post([callback, result = std::move(result)] {
            if (result.error) {
                kplog::error("[Login] auto login refresh token error: " + result.error->description());
                callback(false);
                return;
            }
            kplog::info("[Login] auto login refresh token answer: " + answerSummary(result.json));
            if (remainTimeOf(result.json) > 0) {
                callback(true);
                kplog::info("[Login] auto login refresh token: succeed");
            } else {
                kplog::info("[Login] auto login refresh token: cookie expired");
                callback(false);
            }
        });
    });
}

namespace {

std::string storedKey(const char* prefix)
{
    // Stored values are kept apart by target type. Before setUp there is no config, and the
    // kaltoPemra key is used.
    const auto& config = KPLoginManager::shared().config();
    return std::string(prefix) + std::string(rawValue(config ? config->targetType : TargetType::kaltoPemra));
}

std::string newUUID()
{
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        kplog::error("[Login] no random bytes for the device identity");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Thirty-two hex digits, four hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace

std::optional<platform::HttpCookie> KPLoginManager::idListCookie() const
{
    nlohmann::json values;
    platform::UserDefaultsFile::read(values);
    // On a value that is not an object, find gives end(), so an empty or unexpected store reads as
    // no cookie.
    const auto found = values.find(storedKey("Login_idListCookie_"));
    if (found == values.end() || !found->is_object())
        return std::nullopt;
    platform::HttpCookie::Properties properties;
    for (const auto& [key, value] : found->items()) {
        // Properties that are not strings are skipped, because get would throw on them.
        if (value.is_string())
            properties[key] = value.get<std::string>();
    }
    return platform::HttpCookie::make(std::move(properties));
}

void KPLoginManager::setIdListCookie(const std::optional<platform::HttpCookie>& cookie)
{
    // Nullopt leaves the remembered cookie in place; it does not erase it.
    if (!cookie)
        return;
    const std::string key = storedKey("Login_idListCookie_");
    const platform::FileStatus status = platform::UserDefaultsFile::update([&](nlohmann::json& values) {
        values[key] = cookie->properties();
        return true;
    });
    if (!status)
        kplog::error("[Cookie] remembered ids not kept: " + status.message);
}

std::string KPLoginManager::deviceUUID() const
{
    static std::once_flag once;
    static std::string identity;
    // Runs once per process, so the target type in force at the first call decides which stored
    // identity is used from then on, and concurrent first callers wait for the same result.
    std::call_once(once, [] {
        const std::string key = storedKey("Login_deviceUUID_");
        nlohmann::json values;
        platform::UserDefaultsFile::read(values);
        const auto found = values.find(key);
        if (found != values.end() && found->is_string()) {
            identity = found->get<std::string>();
            return;
        }
        identity = newUUID();
        // Starts as the new identity and changes only if the update finds one already stored, so
        // that processes starting together end up with the same value.
        std::string kept = identity;
        const platform::FileStatus status = platform::UserDefaultsFile::update([&](nlohmann::json& stored) {
            // Another process may have made one meanwhile: that one stays.
            const auto existing = stored.find(key);
            if (existing != stored.end() && existing->is_string()) {
                kept = existing->get<std::string>();
                return false;
            }
            stored[key] = identity;
            return true;
        });
        // Used even if the file could not be written: the identity then holds for this process,
        // and the failure is logged.
        identity = kept;
        if (!status)
            kplog::error("[Login] device identity not kept: " + status.message);
    });
    return identity;
}

void KPLoginManager::setEntryPoints(std::shared_ptr<KPLoginEntryPoints> entryPoints)
{
    // Once set, these take over the public login calls that test entryPoints_ first; a null
    // pointer brings back the built-in behaviour.
    entryPoints_ = std::move(entryPoints);
}

void KPLoginManager::setWindowControllerFactory(WindowControllerFactory factory)
{
    windowControllerFactory_ = std::move(factory);
}

// Entry points before setUp, and a phone account for the pemra flavour, are refused.
bool KPLoginManager::acceptsAccount(const Account& account)
{
    if (!config_ || (account.isPhone() && isPemra(config_->targetType))) {
        // The refusal is reported to the login delegate here, so callers just return.
        failLogin(LoginError::make(LoginError::Kind::needSetupBeforeCall));
        return false;
    }
    return true;
}

std::shared_ptr<LoginWindowController> KPLoginManager::windowController()
{
    // Made on first need and reused until the login ends. The result is null without a factory, or
    // if the factory returns null, so callers test it.
    if (!loginWindowController_) {
        if (!windowControllerFactory_) {
            kplog::error("[Login] no login window: the host installed no window controller factory");
            return nullptr;
        }
        loginWindowController_ = windowControllerFactory_();
    }
    return loginWindowController_;
}

void KPLoginManager::displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& customError)
{
    if (entryPoints_) {
        entryPoints_->displayEmailOrPhoneNoView(with, customError);
        return;
    }
    if (!acceptsAccount(with))
        return;
    kplog::info("[Login] normal login");
    // The old web cookies are deleted before the window appears, so the last user's session does
    // not carry over. The arguments are captured by value because the completion may run after
    // this call has returned.
    removeCookies([this, with, customError] {
        if (auto controller = windowController())
            controller->displayEmailOrPhoneNoView(with, customError);
    });
}

void KPLoginManager::authenticate(const Account& with, const std::vector<platform::HttpCookie>& cookies,
                                  bool isMigrateUserData)
{
    if (entryPoints_) {
        entryPoints_->authenticate(with, cookies, isMigrateUserData);
        return;
    }
    if (!acceptsAccount(with))
        return;
    kplog::info(std::string("[Login] auto login, isMigrateUserData: ") + (isMigrateUserData ? "true" : "false"));
    removeCookies([this, with, cookies, isMigrateUserData] {
        // Set inside the completion, after the clean-up and before the window starts, so the
        // manager already holds the cookies it was given when the controller begins.
        setCookies(cookies);
        if (auto controller = windowController())
            controller->authenticate(with, cookies, isMigrateUserData);
    });
}

void KPLoginManager::ssoRedirectUrl(const std::string& url)
{
    if (entryPoints_) {
        entryPoints_->ssoRedirectUrl(url);
        return;
    }
    // A redirect belongs to a login in progress; without a window it is ignored and none is
    // created.
    if (loginWindowController_)
        loginWindowController_->loginViewModel().ssoRedirectLoginOnWeb(url);
}

void KPLoginManager::showWindowIfNeed()
{
    if (entryPoints_) {
        entryPoints_->showWindowIfNeed();
        return;
    }
    if (loginWindowController_)
        loginWindowController_->showWindow();
}

bool KPLoginManager::isLoggingIn() const
{
    // The existence of the window controller is the sign of a login in progress, so it must be
    // cleared whenever a login ends.
    return entryPoints_ ? entryPoints_->isLoggingIn() : loginWindowController_ != nullptr;
}

std::shared_ptr<KPLoginWindowController> KPLoginManager::displayWindowController() const
{
    return entryPoints_ ? entryPoints_->displayWindowController() : loginWindowController_;
}

// Only logs and reports. Login state and window stay as they are, so a caller that wants the
// window gone closes it itself.
void KPLoginManager::failLogin(const LoginError& with)
{
    kplog::error("[Login] failed: " + with.description() + " ");
    if (auto delegate = loginDelegate.lock())
        delegate->loginManagerDidFailWith(*this, with);
}

void KPLoginManager::closeLoginWindowLater()
{
    // Posted so that the code reporting the result can finish before its window is closed. The
    // exchange makes a second posted call find nothing to do.
    platform::MainQueue::shared().post([] {
        KPLoginManager& manager = KPLoginManager::shared();
        if (auto controller = std::exchange(manager.loginWindowController_, nullptr))
            controller->close();
    });
}

void KPLoginManager::succeedLogin(const Account& with)
{
    kplog::info("[Login] succeed " + std::string(with.logValue()));
    // Must come before checkAcl, which returns at once when nobody is logged in.
    setIsLoggedIn(true);
    // This form has no user details to pass on; the host gets nullopt and the cookies stored
    // earlier, or an empty list if there are none.
    if (auto delegate = loginDelegate.lock())
        delegate->loginManagerDidLoginWith(*this, std::nullopt, cookies_.value_or(std::vector<platform::HttpCookie>{}),
                                           with, isRememberId_);
    // The choice to remember the id counts for one login only, so it is cleared once the host has
    // been told.
    isRememberId_ = false;
    closeLoginWindowLater();
    KPIPMonitor::checkAcl();
}

void KPLoginManager::succeedLogin(const LoginUserInfo& with, const Account& account,
                                  const std::vector<platform::HttpCookie>& cookies)
{
    // A user number of 0 or less, or an empty email, turns the login into a failure before cookies
    // or login state are changed.
    if (with.userNo <= 0 || with.email.empty()) {
        failLogin(LoginError::make(LoginError::Kind::userInfoError));
        closeLoginWindowLater();
        return;
    }
    kplog::info("[Login] succeed. " + std::to_string(with.userNo) + ", " + std::string(account.logValue()));
    // Cookies are stored before the state changes, so a refresh started by the login finds them.
    // The delegate below then gets the filtered list, not the one passed in.
    setCookies(cookies);
    setIsLoggedIn(true);
    const auto idList = std::ranges::find_if(cookies, [](const auto& c) { return c.name() == kIdListCookie; });
    if (idList != cookies.end())
        setIdListCookie(*idList);
    if (auto delegate = loginDelegate.lock())
        delegate->loginManagerDidLoginWith(*this, with, cookies_.value_or(std::vector<platform::HttpCookie>{}), account,
                                           isRememberId_);
    isRememberId_ = false;
    KPIPMonitor::checkAcl();
    closeLoginWindowLater();
}

void KPLoginManager::relogin(const Account& with, const std::optional<std::string>& error)
{
    kplog::info("[Login] relogin");
    // Logging out first makes the later login a real change of state; setIsLoggedIn ignores a
    // value it already has.
    setIsLoggedIn(false);
    removeCookies([this, with, error] { displayEmailOrPhoneNoView(with, error); });
}

void KPLoginManager::logout()
{
    if (entryPoints_) {
        entryPoints_->logout();
        return;
    }
    // The state changes at once, which also cancels a pending token check when the user was
    // present; the web part follows on the main queue.
    setIsLoggedIn(false);
    platform::MainQueue::shared().post([this] {
        // Kept as a member so that the view model outlives this function, and reused by later
        // logouts.
        if (!logoutViewModel_)
            logoutViewModel_ = std::make_shared<KPLogoutViewModel>();
        if (const auto error = logoutViewModel_->logoutOnWeb()) {
            // The service's session cannot be ended from here; the web views' cookies still go.
            kplog::error("[Logout] request not built: " + error->description());
            LoginCookieStore::shared().deleteAllCookies(nullptr);
            return;
        }
        removeCookies(nullptr);
    });
}

bool isExpired(const platform::HttpCookie& cookie)
{
    // Uses the same clock that schedules the token checks, so both judge time alike.
    return cookie.isExpired(platform::Clock::shared().now());
}

namespace kplog {

// The default argument is evaluated where info is called, so the log line carries the caller's
// position and not this one.
void info(std::string message, platform::SourceLocation where)
{
    KPLoginManager::shared().log(kInfo, LogInfo::make(std::move(message), where));
}

void error(std::string message, platform::SourceLocation where)
{
    KPLoginManager::shared().log(kError, LogInfo::make(std::move(message), where));
}

void debug(std::string message, platform::SourceLocation where)
{
    KPLoginManager::shared().log(kDebug, LogInfo::make(std::move(message), where));
}

} // namespace kplog
