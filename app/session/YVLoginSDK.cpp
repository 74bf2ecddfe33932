/*
 * Runs the single sign-on through the login framework and passes its outcome to the application as
 * notifications. showLoginPageWith drops repeated requests, configures the framework when needed,
 * and then either authenticates with saved cookies or shows the login window. The framework
 * answers through the delegate methods; a success saves the cookies and account defaults, which
 * the next showLoginPageWith reads to choose its way. Browser redirects arrive at handleURLEvent,
 * which setUp registers, so setUp has to run before a redirect can be taken.
 */
#include "app/session/YVLoginSDK.h"

#include "VantorSDK/Logger/VantorLogger.h"
#include "app/foundation/FileUtil.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVLogin.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVURLEventSource.h"
#include "platform/core/CallStack.h"
#include "platform/core/HexDigits.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/TextEscape.h"
#include "platform/http/UrlHost.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace {

// Shortest gap between two login requests that passesRepeatGuard lets through; a gap of exactly
// this length passes.
constexpr auto kRepeatInterval = std::chrono::milliseconds(100);
// This name and the two identifiers after it are saved by a login that brings user info and read
// back by an automatic login, which brings none.
constexpr const char* kLastUsernameKey = "LastUsername";
constexpr const char* kUserIDNumKey = "UserIDNum";
constexpr const char* kDomainIDKey = "DomainID";
// Holds "1" to "4" as given by loginStyleOf. Any other stored value is treated as if no style had
// been saved.
constexpr const char* kLoginStyleKey = "pemraLoginStyle";
constexpr const char* kPhoneNumberKey = "pemraPhoneNumber";
constexpr const char* kCountryCodeKey = "countryCodeView";
constexpr const char* kCheckCookieName = "QEV_CHK";
constexpr std::string_view kSsoPrefix = "more/auth/sso";
constexpr std::string_view kRedirectMarker = "redirecturl=";

// A default that is absent or no text reads as absent.
std::optional<std::string> textDefault(const char* key)
{
    const nlohmann::json value = YVUserDefaults::objectForKey(key);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// These numbers are stored and outlive the program run, and accountForStyle turns them back into
// an account, so both must change together: 1 is email, 2 phone, 3 Kalto and 4 Calvero. A new kind
// of account without an overload here fails to compile in std::visit.
std::string loginStyleOf(const Account& account)
{
    struct
    {
        std::string operator()(const Account::PhoneNoInfo&) const { return "2"; }
        std::string operator()(const Account::Email&) const { return "1"; }
        std::string operator()(const Account::Kalto&) const { return "3"; }
        std::string operator()(const Account::Calvero&) const { return "4"; }
    } style;
    return std::visit(style, account.value);
}

// The code must match exactly, region included; "ko" alone, like every code not listed, gives
// English.
Language languageOfSystem()
{
    const std::string code = YVDevice::sharedDevice().systemLanguage();
    if (code == "ko_KR")
        return Language::korean;
    if (code == "ja_JP")
        return Language::japanese;
    if (code == "zh_CN")
        return Language::chineseSimple;
    if (code == "zh_TW")
        return Language::chineseTradition;
    return Language::english;
}

// Gives the system's zone as an identifier such as "Asia/Seoul". createDefault hands over
// ownership, hence the unique_ptr.
std::string timeZoneIdentifier()
{
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString identifier;
    zone->getID(identifier);
    std::string text;
    identifier.toUTF8String(text);
    return text;
}

// The address without its query and fragment: a redirect's query carries a one-time login code.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

void setRemoteLogUserId(const std::optional<std::string>& userIDNo)
{
    if (!userIDNo)
        return;
    if (const auto logger = YVLogRecord::shared().logger())
        logger->setUserId(*userIDNo);
}

} // namespace

YVLoginSDK::YVLoginSDK(Key) : manager_(KPLoginManager::shared()) {}

YVLoginSDK& YVLoginSDK::sharedSDK()
{
    // Held by a shared_ptr because setUp calls weak_from_this, which gives an empty pointer for an
    // object no shared_ptr owns. NoDestructor keeps it from being destroyed at program exit, when
    // late callbacks could still reach it.
    static platform::NoDestructor<std::shared_ptr<YVLoginSDK>> shared(std::make_shared<YVLoginSDK>(Key()));
    return **shared;
}

namespace {

// The single sign-on's integrity key: section "YORVI_COMMON", key "LOGIN_INTEGRITY_KEY" of the machine-wide
// developer configuration, else the framework's built-in default.
std::string loginIntegrityKey()
{
    CIni machine;
    machine.SetFile(FileUtil::GetMachineConfigFilePath());
    const nlohmann::json value = machine.GetValue("YORVI_COMMON", "LOGIN_INTEGRITY_KEY");
    // Empty text in the configuration counts as not set, so it can't replace the default with an
    // empty key.
    if (value.is_string() && !value.get<std::string>().empty())
        return value.get<std::string>();
    return KPLoginManager::Config::kDefaultIntegrityKey;
}

} // namespace

// Collects hosts, language, device and time zone into the framework's configuration. The values
// are read once per call, so a later change of, say, the system language only arrives with another
// setUp.
KPLoginManager::Config YVLoginSDK::makeConfig()
{
    KPLoginManager::Config config;
    config.targetType = TargetType::kaltoPemra;
    std::string lookup = "https://";
    lookup.append(YVDeployHosts::kDomainLookupHost);
    // replaceDomain is given a full address, so the scheme is put in front of the host first.
    config.quivenUrl = YVDomainConfig::replaceDomain(lookup);
    std::string auth = "https://";
    auth.append(YVDeployHosts::kAuthHost);
    config.authUrl = YVDomainConfig::replaceDomain(auth);
    std::string help = "https://";
    help.append(YVDeployHosts::kCommonWebHost).append("/proxy/my");
    config.forgetIdAccessUrl = help;
    config.language = languageOfSystem();
    config.macAddress = YVDevice::sharedDevice().macAddressList();
    config.timezone = timeZoneIdentifier();
    config.serviceCode = YVDomainConfig::isAclTest() ? "one_pc" : "drive_client";
    config.customWindowTitle = "Yorvi Login";
    std::string kaltoAuth = "https://";
    kaltoAuth.append(YVDeployHosts::kKaltoAuthHost);
    // This field takes a bare host, so the address is cut back to its host after the domain was
    // replaced.
    config.kaltoAuthHost = platform::urlHost(YVDomainConfig::replaceDomain(kaltoAuth));
    config.integrityKey = loginIntegrityKey();
    // An empty agent is not passed on; the field then keeps the value the configuration was
    // created with.
    if (std::string agent = YVCommonTool::adminUserAgent(); !agent.empty())
        config.customUserAgent = std::move(agent);
    return config;
}

// A login already under way only gets its window brought up, and doesn't touch the repeat guard.
// The error message is for the login view; authentication with saved cookies doesn't receive it.
void YVLoginSDK::showLoginPageWith(const std::optional<std::string>& errorMsg)
{
    YVLogInfo(YVLogCategoryLogin, "showLoginPage with errorMsg: {}", errorMsg.value_or("nil"));
    if (KPLoginManager::shared().isLoggingIn()) {
        KPLoginManager::shared().showWindowIfNeed();
        return;
    }
    if (!passesRepeatGuard())
        return;
    // An expired delegate means the framework has not been set up yet. setUp stores this object
    // there, so later calls skip the step.
    if (manager_.loginDelegate.expired())
        setUp();
    const std::string lastUsername = textDefault(kLastUsernameKey).value_or("");
    const auto style = textDefault(kLoginStyleKey);
    // Without a known style there is no telling which kind of account the cookies belong to, so
    // the email view opens with the last user name and the cookies aren't tried.
    if (!style || (*style != "1" && *style != "2" && *style != "3" && *style != "4")) {
        manager_.displayEmailOrPhoneNoView(Account::email(lastUsername), errorMsg);
        return;
    }
    const auto cookies = YVLoginCookieManager::getCookies();
    const Account account = accountForStyle(*style, lastUsername);
    if (cookies)
        manager_.authenticate(account, *cookies, false);
    else
        manager_.displayEmailOrPhoneNoView(account, errorMsg);
}

// Compares each request with the one just before it, passed or not. With requests at 0, 60 and 120
// ms only the first passes, although the third comes 120 ms after it; one at 230 ms passes again.
bool YVLoginSDK::passesRepeatGuard()
{
    const WallTime now = platform::Clock::shared().now();
    const bool tooSoon = loginDate_ && now - *loginDate_ < kRepeatInterval;
    // A dropped request moves the date too: a burst is dropped after its first request.
    loginDate_ = now;
    if (!tooSoon)
        return true;
    std::string stack;
    // The call stack goes to the log to show which caller asks for the login in quick succession.
    for (const std::string& frame : platform::callStackSymbols())
        stack.append("\n").append(frame);
    YVLogError(YVLogCategoryLogin, "fast login call stack: {}", stack);
    return false;
}

// The reverse of loginStyleOf. A phone account is rebuilt from its own two defaults, the others
// from the last user name; a style not named here falls to email.
Account YVLoginSDK::accountForStyle(const std::string& style, const std::string& lastUsername) const
{
    if (style == "2")
        return Account::phone({textDefault(kPhoneNumberKey).value_or(""), textDefault(kCountryCodeKey).value_or("")});
    if (style == "3")
        return Account::kalto(lastUsername);
    if (style == "4")
        return Account::calvero(lastUsername);
    return Account::email(lastUsername);
}

// Configures the framework before the delegates are attached. All links back to this object are
// weak, so neither the framework nor the event source keeps it alive.
void YVLoginSDK::setUp()
{
    const KPLoginManager::Config config = makeConfig();
    manager_.setUp(config);
    manager_.loginDelegate = weak_from_this();
    manager_.logDelegate = weak_from_this();
    manager_.tokenDelagate = weak_from_this();
    std::weak_ptr<YVLoginSDK> weak = weak_from_this();
    // The event source may hold this handler longer than the object lives; the weak pointer then
    // makes the event do nothing.
    YVURLEventSource::shared().setHandler([weak](const std::string& text) {
        if (const auto sdk = weak.lock())
            sdk->handleURLEvent(text);
    });
    YVLogInfo(YVLogCategoryLogin, "setup login sdk with config:\n{}", config.description());
}

void YVLoginSDK::logout()
{
    YVLogInfo(YVLogCategoryLogin, "Logout!");
    manager_.logout();
}

std::shared_ptr<KPLoginWindowController> YVLoginSDK::window() const
{
    return manager_.displayWindowController();
}

void YVLoginSDK::handleURLEvent(const std::string& text)
{
    if (text.empty())
        return;
    // The last "://" is taken for the link's own scheme. That holds because the redirect inside is
    // percent-escaped; an unescaped one would be found here instead, and the prefix test below
    // would drop the event.
    const auto scheme = text.rfind("://");
    const std::string_view piece =
        scheme == std::string::npos ? std::string_view(text) : std::string_view(text).substr(scheme + 3);
    if (!piece.starts_with(kSsoPrefix))
        return;
    const auto marker = piece.rfind(kRedirectMarker);
    // Without the marker the whole piece after the scheme is decoded and passed on.
    const std::string_view encoded =
        marker == std::string_view::npos ? piece : piece.substr(marker + kRedirectMarker.size());
    // Decoding comes after the cut, so an escaped character in the address can't be mistaken for
    // part of the link. Text that can't be decoded is dropped.
    const auto decoded = platform::hex::decodePercentEscapes(encoded);
    if (!decoded)
        return;
    // The query carries a one-time login code: only the framework sees it.
    std::printf("redirectUrl received: %s\n", platform::text::escapeControls(withoutQuery(*decoded)).c_str());
    YVLogInfo(YVLogCategoryLogin, "redirectUrl received: {}", withoutQuery(*decoded));
    KPLoginManager::shared().ssoRedirectUrl(*decoded);
}

// Turns the framework's success into a YVLogin and posts it. With user info the identity comes
// from there and is saved; an automatic login has none and takes the identity saved by an earlier
// login. The cookies and the account style are stored for the next start.
void YVLoginSDK::loginManagerDidLoginWith(KPLoginManager&, const std::optional<LoginUserInfo>& userInfo,
                                          const std::vector<platform::HttpCookie>& cookies, const Account& account,
                                          bool isRememberId)
{
    if (userInfo)
        std::printf("login success userInfo is %s\n", userInfo->rawValue().dump().c_str());
    else
        std::printf("auto login, no user info\n");
    std::printf("login success account is %s\n", platform::text::escapeControls(account.logValue()).c_str());

    const WallTime now = platform::Clock::shared().now();
    std::vector<platform::HttpCookie> kept;
    for (const auto& cookie : cookies) {
        // The value compared with is two quote characters, an empty quoted cookie. Such a check
        // cookie carries nothing and is left out of the store.
        if (cookie.name() == kCheckCookieName && cookie.value() == "\"\"")
            continue;
        // All cookies are measured against the one time taken above, so the set is judged as of a
        // single moment.
        if (cookie.isExpired(now))
            continue;
        kept.push_back(cookie);
    }

    YVLogin login;
    if (userInfo) {
        login.setUserID(userInfo->email);
        login.setUserIDNo(std::to_string(userInfo->userNo));
        login.setDomainID(std::to_string(userInfo->domainId));
        setRemoteLogUserId(login.userIDNo());
        YVUserDefaults::setObject(kUserIDNumKey, login.userIDNo());
        YVUserDefaults::setObject(kDomainIDKey, login.domainID());
        YVUserDefaults::setObject(kLastUsernameKey, login.userID());
    } else {
        // Only an email account carries a usable user name here; for the other kinds the last
        // saved one stands in.
        const auto* email = std::get_if<Account::Email>(&account.value);
        login.setUserID(email ? std::optional<std::string>(email->email) : textDefault(kLastUsernameKey));
        const auto userIDNo = textDefault(kUserIDNumKey);
        login.setUserIDNo(userIDNo);
        login.setDomainID(textDefault(kDomainIDKey));
        // Without a known user number the remote logger keeps the user it has.
        setRemoteLogUserId(userIDNo);
    }
    // Must come before the cookie text and session cookie are read below, because both come out of
    // this store and would otherwise be those of the previous login.
    YVLoginCookieManager::setCookies(std::move(kept));

    // Saved for phone accounts only, since accountForStyle needs both parts to rebuild one. Other
    // logins leave the earlier number in place.
    if (const auto* phone = std::get_if<Account::PhoneNoInfo>(&account.value)) {
        YVUserDefaults::setObject(kPhoneNumberKey, phone->phoneNo);
        YVUserDefaults::setObject(kCountryCodeKey, phone->countryCodeViewStr);
    }
    YVUserDefaults::setObject(kLoginStyleKey, loginStyleOf(account));

    login.setCookie(YVLoginCookieManager::getCookieString());
    login.setQevSes(YVLoginCookieManager::cookieForType(YVCookieTypeQevSes));
    login.setDomain(std::string(YVDeployHosts::kCookieDomain));
    login.setResultCode(0);
    // The complete login travels under the object key, with the cookies already stored, so an
    // observer can use either at once. Unlike the failures, it goes out by post and not
    // postOnMain.
    platform::NotificationCenter::defaultCenter().post(
        YVSSOLoginDidFinishedNotification, {{YVNotificationObjectKey, login}, {"isRememberId", isRememberId}});
    YVLogInfo(YVLogCategoryLogin, "Login Succeed!");
}

// The notification carries no details; the error's text goes to the log only.
void YVLoginSDK::loginManagerDidFailWith(KPLoginManager&, const LoginError& error)
{
    YVLogError(YVLogCategoryLogin, "login failed: {}", error.description());
    platform::NotificationCenter::defaultCenter().postOnMain(YVSSOLoginDidFailedNotification);
}

// The framework waits for this answer before loading its page, and it is yes in every case.
void YVLoginSDK::loginManagerShouldLoadLoginPage(KPLoginManager&, std::function<void(bool)> completion)
{
    if (completion)
        completion(true);
}

void YVLoginSDK::loginManagerDidLogout(KPLoginManager&)
{
    YVLogInfo(YVLogCategoryLogin, "User did logout");
}

std::optional<std::string> YVLoginSDK::localizedString(const std::string& forKey)
{
    // The application's string tables first; the framework's own tables answer the keys they lack.
    return platform::LocalizedStrings::find(forKey);
}

// Only noted in the log; no logout is started from here.
void YVLoginSDK::loginPageDidRequestLogout()
{
    YVLogInfo(YVLogCategoryLogin, "host logout");
}

// Reports the refusal as a failed login with code 502 and then logs out. "userIP" is present even
// when the address is unknown, as empty text.
void YVLoginSDK::aclCheckDidFail(const std::optional<std::string>& userIp)
{
    YVLogInfo(YVLogCategoryLogin, "handleAclLogout");
    platform::NotificationCenter::defaultCenter().postOnMain(
        YVCMSLoginDidFailedNotification,
        {{"resultCode", static_cast<std::int32_t>(502)}, {"userIP", userIp.value_or("")}});
    // The framework's logout starts before the observers hear of it.
    KPLoginManager::shared().logout();
}

// Logs out without posting a notification, unlike aclCheckDidFail.
void YVLoginSDK::aclCheckDidRequireLogout()
{
    KPLoginManager::shared().logout();
}

// Observers learn only that the token could not be renewed; the error itself isn't passed on.
void YVLoginSDK::loginManagerTokenDidFailWith(KPLoginManager&, const LoginError&)
{
    platform::NotificationCenter::defaultCenter().postOnMain(YVRrefreshCookieErrorNotification);
}

void YVLoginSDK::loginManagerDidUpdateTokenInfo(KPLoginManager&, const TokenInfo&)
{
    YVLogInfo(YVLogCategoryLogin, "didSucceedRefreshTokenInfo");
}

void YVLoginSDK::loginManagerLogInfo(KPLoginManager&, const LogInfo& logInfo)
{
    // Of the framework's info messages only those containing "acl" in lower case are kept; the
    // comparison is case-sensitive.
    if (logInfo.message.find("acl") == std::string::npos)
        return;
    YVLogInfo(YVLogCategoryLogin, "acl: {} ({}:{} {})", logInfo.message, logInfo.file, logInfo.line, logInfo.function);
}

// Errors are logged without a filter, together with the place in the framework they came from.
void YVLoginSDK::loginManagerLogError(KPLoginManager&, const LogInfo& logInfo)
{
    YVLogError(YVLogCategoryLogin, "login failed: {} ({}:{} {})", logInfo.message, logInfo.file, logInfo.line,
               logInfo.function);
}

// Empty, so the framework's debug messages don't reach the log.
void YVLoginSDK::loginManagerLogDebug(KPLoginManager&, const LogInfo&) {}
