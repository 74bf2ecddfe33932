/*
 * Takes a login from the typed input or an alternative login to a session. The input is checked
 * locally and then by verifyDomain(), loadAccount() builds the page request, the web view loads
 * it, and the navigation callbacks read the result page's URL and cookies and report to
 * KPLoginManager. Screen states go out through uiStatusVar. authRequesting and isVerifying
 * together are the busy mark: loadAccount() and the verifying and renewing methods refuse to start
 * while either is set, so a restart has to clear both first. A silent login may renew the cookies
 * before it checks the refresh token.
 */
#include "KPLogin/Controller/LoginViewModel.h"

#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/API/SSOAuthAPI.h"
#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "KPLogin/Util/UserAgent.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "platform/http/UrlHost.h"
#include "platform/process/UrlOpener.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>

namespace {

using LoginType = LoginViewModel::LoginType;
using UI = LoginViewModel::UI;
using UIStatus = LoginViewModel::UIStatus;
using InnerError = LoginViewModelInnerError;

// handleSessionCookies() reports a login as done only when the result page's host has this cookie
// and it has not expired.
constexpr const char* kPageSessionCookie = "QEV_SES";
// Empties the shown document in place; as this is no navigation, no load callback follows from it.
constexpr const char* kBlankPageScript = "document.body.innerHTML = \"\";";
constexpr const char* kNoContextMenuScript = "document.body.setAttribute('oncontextmenu', 'event.preventDefault();');";
// Compared with the end of a URL's path, so a prefix before it on the server does no harm.
constexpr const char* kRenewPath = "/login/renew/mobilecookie";
constexpr const char* kSsoKeySeparator = "&key=";
// For the first load. A reload of the address the view already shows gets kReloadTimeout instead.
constexpr std::chrono::seconds kPageTimeout{3};
constexpr std::chrono::seconds kReloadTimeout{60};
constexpr std::chrono::seconds kReloadDelay{5};
// Counts reloads, not loads: with the first one a page is tried up to 11 times, with 5 s of
// waiting before each reload.
constexpr int kMaxRequestCount = 10;
constexpr int kCancelledCode = -999;
constexpr int kFrameLoadInterruptedCode = 102;

// Precondition: the manager has its configuration. isPemraConfigured() and the constructor look at
// the manager's config themselves and cope with none.
const KPLoginManager::Config& config()
{
    return *KPLoginManager::shared().config();
}

bool isPemraConfigured()
{
    const auto& configured = KPLoginManager::shared().config();
    return configured && isPemra(configured->targetType);
}

// The value of the pemraAppType parameter. For pemra the parameter is still sent, with an empty
// value.
std::string_view appType(TargetType type)
{
    switch (type) {
    case TargetType::kaltoPemra:
        return "kp_app";
    case TargetType::calveropemra:
        return "vq_app";
    case TargetType::calveropemraGov:
        return "gov_vq_app";
    case TargetType::pemra:
        return "";
    }
    return "";
}

// Joined by commas without spaces: two addresses a and b give "a,b". No list and an empty list
// both give an empty string, so a caller that must tell them apart has to look at the config.
std::string joinedMacAddresses()
{
    std::string joined;
    for (const std::string& address : config().macAddress.value_or(std::vector<std::string>{}))
        joined += (joined.empty() ? "" : ",") + address;
    return joined;
}

// The MAC addresses as the login page reads them: the pretty-printed object without its line feeds.
std::string macAddressJson()
{
    // No list at all becomes null, an empty list becomes ""; dump() supplies the quotes and
    // escapes.
    const nlohmann::json value = config().macAddress ? nlohmann::json(joinedMacAddresses()) : nlohmann::json(nullptr);
    return "{  \"macAddress\" : " + value.dump() + "}";
}

// The path of a URL, without query or fragment; empty when the URL has none.
std::string urlPath(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    // The search starts behind "://", otherwise the scheme's own slashes would be taken for the
    // start of the path.
    const std::size_t start = url.find('/', scheme + 3);
    if (start == std::string_view::npos)
        return {};
    std::string_view path = url.substr(start);
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path);
}

// The last name in the path, with slashes at the end ignored: "/login/mSuccess/" gives "mSuccess".
// A bare "/" and a URL without a path give an empty string, since rfind() then yields npos and
// npos + 1 is 0.
std::string lastPathComponent(std::string_view url)
{
    std::string path = urlPath(url);
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path.substr(path.rfind('/') + 1);
}

bool isHttpsUrl(std::string_view url)
{
    if (url.size() < 8)
        return false;
    std::string scheme(url.substr(0, 8));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https://";
}

// The hosts whose result pages end a login: the auth service, the domain lookup and the Kalto
// authorisation host. A page elsewhere cannot report who logged in.
bool isTrustedResultUrl(std::string_view url)
{
    if (!isHttpsUrl(url))
        return false;
    const std::string host = platform::urlHost(url);
    // An empty host is refused before the comparison, as it could equal that of a configured
    // address without a host.
    if (host.empty())
        return false;
    // Hosts must match as a whole; a subdomain of a configured host does not count.
    const auto& configured = config();
    return host == platform::urlHost(configured.authUrl) || host == platform::urlHost(configured.quivenUrl) ||
           (!configured.kaltoAuthHost.empty() && host == configured.kaltoAuthHost);
}

// For the signature in the sign-on address: whatever is no letter or digit gets escaped, so no
// character in it can end or split the key parameter.
bool onlyLettersAndDigits(unsigned char c)
{
    return std::isalnum(c) != 0;
}

// The characters a URL query may hold unescaped.
bool queryAllowed(unsigned char c)
{
    // openWebSSO() encodes its whole address in one go, so separators such as / ? & and = have to
    // pass. The percent sign is not listed: text that is already escaped would be escaped a second
    // time.
    static constexpr std::string_view kAllowed = "!$&'()*+,-./:;=?@_~";
    return std::isalnum(c) != 0 || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool hasSpace(std::string_view text)
{
    // isspace() sees single bytes, while the ideographic space takes three bytes in UTF-8 and has
    // to be searched for as a string.
    return std::ranges::any_of(text, [](unsigned char c) { return std::isspace(c) != 0; }) ||
           text.find("\u3000") != std::string_view::npos;
}

// Gives at least one part, even for an empty text, and keeps empty parts. Split at "&key=",
// "a&key=b" gives two parts, "a" gives one and "a&key=b&key=c" three; ssoRedirectLoginOnWeb()
// relies on exactly two meaning one key.
std::vector<std::string> splitAll(std::string_view text, std::string_view separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

// The login page of one account, built once; its loads are counted for the reloads.
class DomainVerifyRequest final : public Requestible
{
public:
    explicit DomainVerifyRequest(Account account) : account_(std::move(account))
    {
        // urlRequest() builds the request here already, so the Cookie header can be emptied on the
        // stored copy before a caller sees it.
        if (const auto& request = urlRequest(); request)
            urlRequestVar_->headers.set(HTTPHeaderField::kCookie, "");
    }

    // Built at most once. A failed build is kept as well: later calls return none without trying
    // again.
    const std::optional<platform::HttpRequest>& urlRequest() override
    {
        if (!built_) {
            built_ = true;
            urlRequestVar_ = build();
        }
        return urlRequestVar_;
    }
    void setUrlRequest(std::optional<platform::HttpRequest> request) override
    {
        // Marks the request as built, or the next urlRequest() would overwrite the one set here.
        built_ = true;
        urlRequestVar_ = std::move(request);
    }
    int maxRequestCount() const override { return kMaxRequestCount; }
    int retriedRequestCount() const override { return retriedRequestCount_; }
    void setRetriedRequestCount(int count) override { retriedRequestCount_ = count; }
    std::string description() const override
    {
        return "DomainVerifyRequest(account: " + std::string(account_.logValue()) +
               ", retriedRequestCount: " + std::to_string(retriedRequestCount_) + ")";
    }

private:
    // Puts the account into the parameters of the matching AuthAPI call. Typed accounts carry
    // their text and the device's details, while the alternative logins send just the common
    // parameters and let the service ask who logs in.
    std::optional<platform::HttpRequest> build() const
    {
        const auto& configured = config();
        platform::HttpFields parameters{{"language", std::string(languageCode(configured.language))},
                                        {"serviceCode", configured.serviceCode},
                                        {"addInfo", macAddressJson()},
                                        {"deviceId", KPLoginManager::shared().deviceUUID()}};
        AuthAPI::Case target = AuthAPI::Case::login;
        if (const auto* phone = std::get_if<Account::PhoneNoInfo>(&account_.value)) {
            // The display form carries a plus sign which the service does not get: "+82" is sent
            // as "82".
            std::string countryCode = phone->countryCodeViewStr;
            if (countryCode.starts_with('+'))
                std::erase(countryCode, '+');
            addPersonal(parameters, phone->phoneNo);
            parameters.emplace_back("countryCode", countryCode);
        } else if (const auto* email = std::get_if<Account::Email>(&account_.value)) {
            addPersonal(parameters, email->email);
        } else if (std::holds_alternative<Account::Kalto>(account_.value)) {
            target = AuthAPI::Case::kaltoLogin;
        } else {
            target = AuthAPI::Case::calveroLogin;
        }
        auto built = AuthAPI(target).asURLRequest();
        auto* request = std::get_if<platform::HttpRequest>(&built);
        // The other alternative of the answer holds no request. None is passed on, and
        // loadAccount() then goes back to the input form.
        if (!request)
            return std::nullopt;
        // The same parameters travel in the query for a GET and as a form in the body for other
        // methods.
        if (request->method == platform::HttpMethod::Get)
            request->url = platform::appendQuery(request->url, parameters);
        else
            request->body = platform::HttpBody::form(parameters);
        request->idleTimeout = kPageTimeout;
        return std::move(*request);
    }

    // The parameters shared by email and phone logins; the phone branch adds its country code
    // after them.
    static void addPersonal(platform::HttpFields& parameters, const std::string& loginParam)
    {
        const auto& configured = config();
        parameters.emplace_back("pemraAppType", std::string(appType(configured.targetType)));
        parameters.emplace_back("timezone", configured.timezone);
        parameters.emplace_back("isExternalBrowser", "false");
        parameters.emplace_back("loginParam", loginParam);
    }

    Account account_;
    bool built_ = false;
    std::optional<platform::HttpRequest> urlRequestVar_;
    int retriedRequestCount_ = 0;
};

// Null while there is no login window. The surface belongs to the controller, so the pointer is
// for immediate use and not for keeping.
LoginWindowSurface* windowSurface()
{
    const auto controller = KPLoginManager::shared().loginWindowController();
    return controller ? &controller->surface() : nullptr;
}

} // namespace

std::string_view loginTypeName(LoginType type)
{
    switch (type) {
    case LoginType::kalto:
        return "kalto";
    case LoginType::calvero:
        return "calvero";
    case LoginType::email:
        return "email";
    case LoginType::phone:
        return "phone";
    }
    return "";
}

std::shared_ptr<LoginViewModel> LoginViewModel::make(ClickStream& kaltoLoginTap, ClickStream& calveroLoginTap,
                                                     ClickStream& otherAccountTap, ClickStream& loginTap,
                                                     std::weak_ptr<LoginWebView> webView,
                                                     std::shared_ptr<LoginCheckBox> autoLoginCheckBox)
{
    // Two steps, because bind() calls weak_from_this(), which yields an empty pointer until a
    // shared_ptr owns the object. The constructor could not subscribe for that reason.
    auto model = std::make_shared<LoginViewModel>(Key{}, std::move(webView));
    model->bind(kaltoLoginTap, calveroLoginTap, otherAccountTap, loginTap, std::move(autoLoginCheckBox));
    return model;
}

LoginViewModel::LoginViewModel(Key, std::weak_ptr<LoginWebView> webView) : webView_(std::move(webView))
{
    const auto& configured = KPLoginManager::shared().config();
    // Without a configuration the list is taken in English, so the model can be built before the
    // manager is configured.
    countryCodes_ = CountryCodes::shared().countryCodeList(configured ? configured->language : Language::english);
    if (auto view = webView_.lock())
        view->setCustomUserAgent(UserAgent::userAgent());
}

LoginViewModel::~LoginViewModel() = default;

void LoginViewModel::bind(ClickStream& kaltoLoginTap, ClickStream& calveroLoginTap, ClickStream& otherAccountTap,
                          ClickStream& loginTap, std::shared_ptr<LoginCheckBox> autoLoginCheckBox)
{
    // The handlers hold the model weakly, so a stream that outlives it does nothing; the
    // subscriptions themselves live in disposeBag_.
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    disposeBag_.insert(kaltoLoginTap.subscribe([weak] {
        if (auto self = weak.lock())
            self->startSnsLogin(LoginType::kalto);
    }));
    disposeBag_.insert(calveroLoginTap.subscribe([weak] {
        if (auto self = weak.lock())
            self->startSnsLogin(LoginType::calvero);
    }));
    disposeBag_.insert(otherAccountTap.subscribe([weak] {
        // The cookies go first and the input form follows in the completion, so the next account
        // does not start with the session of the last one.
        KPLoginManager::shared().removeCookies([weak] {
            if (auto self = weak.lock())
                self->clickOtherAccountButton();
        });
    }));
    disposeBag_.insert(loginTap.subscribe([weak] {
        if (auto self = weak.lock()) {
            // A click starts afresh: with both busy marks cleared, verifyAndLoadAccountView()
            // accepts it even while an earlier request is still open.
            self->authRequesting.reset();
            self->isVerifying = false;
            self->verifyAndLoadAccountView(true);
        }
    }));
    if (!autoLoginCheckBox)
        return;
    autoLoginCheckBox->setTitle(localizedString("login_autologin_checkbox"));
    const TargetType type = config().targetType;
    // For these two flavours the box is hidden and its clicks are not observed, so the remember
    // setting is not changed from here.
    if (type == TargetType::pemra || type == TargetType::calveropemraGov) {
        autoLoginCheckBox->setHidden(true);
        return;
    }
    // Weak, because the handler hangs on the box's own click stream and a strong pointer there
    // could keep the box alive.
    std::weak_ptr<LoginCheckBox> box = autoLoginCheckBox;
    disposeBag_.insert(autoLoginCheckBox->clicks().subscribe([box] {
        const auto checkBox = box.lock();
        if (!checkBox)
            return;
        // The setting is stored for both states; the alert appears only on switching it on.
        const bool on = checkBox->state() == 1;
        KPLoginManager::shared().setIsRememberId(on);
        if (!on)
            return;
        if (LoginWindowSurface* surface = windowSurface())
            surface->showAlert(localizedString("login_autologin_alert"), localizedString("login_autologin_alert_1"),
                               localizedString("btn_ok"));
    }));
}

// loginType is set first because account() picks the page by it, and both busy marks are cleared
// before loadAccount(), which would refuse otherwise. previousLoginType stays as it is, so "other
// account" can return to the form that was used last for typing.
void LoginViewModel::startSnsLogin(LoginType type)
{
    loginType = type;
    uiStatusVar.accept(UI::loadingAccount(type));
    authRequesting.reset();
    isVerifying = false;
    loadAccount();
}

// The input as it is checked and sent: trimmed, then turned to half width, so that full-width １２３
// becomes 123. If ICU cannot supply the transliterator the text is just trimmed.
std::string LoginViewModel::normalisedInput() const
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(inputTextFieldStringVar.value());
    text.trim();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Transliterator> halfWidth(
        icu::Transliterator::createInstance("Fullwidth-Halfwidth", UTRANS_FORWARD, status));
    if (U_SUCCESS(status) && halfWidth)
        halfWidth->transliterate(text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Without any country a number cannot be dialled, so nothing counts as a phone number then.
bool LoginViewModel::isPhone(std::string_view text) const
{
    return !countryCodes_.empty() && isPhoneType(text, isPemraConfigured());
}

// None only for an empty list. An index outside the list falls back to the first country: with
// five countries, -1 and 5 both give the one at 0.
std::optional<CountryCode> LoginViewModel::fetchCountryCode(int index) const
{
    if (countryCodes_.empty())
        return std::nullopt;
    if (index >= 0 && static_cast<std::size_t>(index) < countryCodes_.size())
        return countryCodes_[static_cast<std::size_t>(index)];
    return countryCodes_.front();
}

Disposable LoginViewModel::selectedCountryCodeName(std::function<void(const std::string&)> handler)
{
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    // The handler gets an empty name when the model is gone or there is no country, so a label
    // does not keep an old value.
    return countryCodeSelectedIndexVar.subscribe([weak, handler = std::move(handler)](const int& index) {
        const auto self = weak.lock();
        const auto country = self ? self->fetchCountryCode(index) : std::nullopt;
        if (!country) {
            handler(std::string());
            return;
        }
        const Language language = config().language;
        handler(language == Language::japanese ? country->countryNameJpn
                : language == Language::korean ? country->countryNameKor
                                               : country->countryNameEng);
    });
}

// Follows loginType and not the look of the text. The alternative logins get an empty address, as
// it is known only after the page has answered; successAccount() fills it in.
Account LoginViewModel::account() const
{
    switch (loginType) {
    case LoginType::kalto:
        return Account::kalto({});
    case LoginType::calvero:
        return Account::calvero({});
    case LoginType::email:
        return Account::email(normalisedInput());
    case LoginType::phone: {
        const auto country = fetchCountryCode(countryCodeSelectedIndexVar.value());
        // Without any country the phone number cannot be dialled: the input is taken as an address.
        if (!country)
            return Account::email(normalisedInput());
        return Account::phone({normalisedInput(), country->countryCodeView});
    }
    }
    return Account::email(normalisedInput());
}

// Fills the form's state from a known account. Email and phone also become previousLoginType, the
// form to return to; the alternative logins leave that untouched.
void LoginViewModel::customerAccountUI(const Account& with)
{
    if (const auto* email = std::get_if<Account::Email>(&with.value)) {
        inputTextFieldStringVar.accept(email->email);
        loginType = previousLoginType = LoginType::email;
    } else if (const auto* kalto = std::get_if<Account::Kalto>(&with.value)) {
        inputTextFieldStringVar.accept(kalto->kaltoEmail);
        loginType = LoginType::kalto;
    } else if (const auto* calvero = std::get_if<Account::Calvero>(&with.value)) {
        inputTextFieldStringVar.accept(calvero->calveroEmail);
        loginType = LoginType::calvero;
    } else if (const auto* phone = std::get_if<Account::PhoneNoInfo>(&with.value)) {
        inputTextFieldStringVar.accept(phone->phoneNo);
        loginType = previousLoginType = LoginType::phone;
        // Matched by the display form of the code, the one account() puts into a phone account. A
        // code that is not in the list leaves the selection as it was.
        const auto found = std::ranges::find_if(
            countryCodes_, [&](const CountryCode& code) { return code.countryCodeView == phone->countryCodeViewStr; });
        if (found != countryCodes_.end())
            countryCodeSelectedIndexVar.accept(static_cast<int>(found - countryCodes_.begin()));
    }
}

// Clears the page and the text, then shows the form of the last typed login. With any other
// previous type the email form appears and loginType keeps its value.
void LoginViewModel::clickOtherAccountButton()
{
    if (auto view = webView())
        view->evaluateJavaScript(kBlankPageScript);
    inputTextFieldStringVar.accept(std::string());
    if (previousLoginType == LoginType::phone) {
        loginType = previousLoginType = LoginType::phone;
        uiStatusVar.accept(UI::inputPhoneNo(UIStatus::normal()));
    } else if (previousLoginType == LoginType::email) {
        loginType = previousLoginType = LoginType::email;
        uiStatusVar.accept(UI::inputEmail(UIStatus::normal()));
    } else {
        uiStatusVar.accept(UI::inputEmail(UIStatus::normal()));
    }
}

void LoginViewModel::logBusy() const
{
    // The request is left blank at this level; its description, which includes the account's log
    // value, goes to the debug log.
    kplog::info(std::string("Is busy...\n authRequesting: , isVerifying: ") + (isVerifying ? "true" : "false"));
    kplog::debug("Is busy...\n authRequesting: " + (authRequesting ? authRequesting->description() : "nil") +
                 ", isVerifying: " + (isVerifying ? "true" : "false"));
}

// Tells the host that the new attempt failed. The busy marks are not touched, so the earlier
// request goes on.
void LoginViewModel::verifyingAuthRequestingError()
{
    logBusy();
    KPLoginManager::shared().failLogin(LoginError::make(LoginError::Kind::custom, "Last request was not completed"));
}

// Checks the typed account before its page is loaded. True means that the attempt was accepted,
// not that it succeeded: the outcome arrives through uiStatusVar. False is returned only when the
// model is busy.
bool LoginViewModel::verifyAndLoadAccountView(bool isUserClick)
{
    if (authRequesting || isVerifying) {
        verifyingAuthRequestingError();
        return false;
    }
    kplog::info("Start verify... " + std::string(loginTypeName(loginType)));
    // A click decides anew between phone and email from the text; a silent login keeps the type
    // that is set.
    if (isUserClick) {
        loginType = previousLoginType = isPhone(inputTextFieldStringVar.value()) ? LoginType::phone : LoginType::email;
    }
    // Reached without a click only, since a click has just set phone or email. There is no typed
    // account to check here, so the email form shows an error.
    if (loginType == LoginType::kalto || loginType == LoginType::calvero) {
        isVerifying = false;
        uiStatusVar.accept(UI::inputEmail(UIStatus::failed(InnerError::make(InnerError::Kind::unknown))));
        return true;
    }
    isVerifying = true;
    // Kept for the answer: loginType may change while the check runs, and the result has to appear
    // on the form that started it.
    const LoginType checked = loginType;
    if (!isUserClick)
        uiStatusVar.accept(UI::loadingAccount(checked));
    else if (checked == LoginType::phone)
        uiStatusVar.accept(UI::inputPhoneNo(UIStatus::loading()));
    else
        uiStatusVar.accept(UI::inputEmail(UIStatus::loading()));
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    requestCheckDomain(isUserClick, [weak, checked](std::optional<InnerError> error) {
        if (auto self = weak.lock())
            self->domainCheckFinished(checked, error);
    });
    return true;
}

void LoginViewModel::domainCheckFinished(LoginType checkedType, const std::optional<InnerError>& error)
{
    // Has to come before loadAccount(), which refuses while isVerifying is set.
    isVerifying = false;
    if (!error) {
        uiStatusVar.accept(UI::loadingAccount(checkedType));
        loadAccount();
        return;
    }
    if (checkedType == LoginType::phone)
        uiStatusVar.accept(UI::inputPhoneNo(UIStatus::failed(*error)));
    else
        uiStatusVar.accept(UI::inputEmail(UIStatus::failed(*error)));
}

// Checks from cheap to costly: blank text, local pattern, network, server. Some ends bypass
// completionHandler because they set the screen themselves: a missing network does so in
// checkNetworkReachable(), and a domain that wants the external browser in decideDomainAnswer().
void LoginViewModel::requestCheckDomain(bool isUserClick,
                                        std::function<void(std::optional<InnerError>)> completionHandler)
{
    const std::string text = normalisedInput();
    if (text.empty()) {
        completionHandler(InnerError::make(InnerError::Kind::accountIsBlank));
        return;
    }
    const bool phone = isPhone(text);
    // The ends are already trimmed, so a space found here is inside the text; it refuses the input
    // even if a pattern matched.
    if (!(_isValidateByRegex(text, kEmailAccountPattern) || phone) || hasSpace(text)) {
        completionHandler(InnerError::accountLocalVerifyError(text));
        return;
    }
    if (!checkNetworkReachable())
        return;
    if (LoginWindowSurface* surface = windowSurface())
        surface->showLoginButtonLoading();
    // Stays none for an email address; a phone number is sent with the code of the selected
    // country.
    std::optional<std::string> countryCode;
    if (phone) {
        const auto country = fetchCountryCode(countryCodeSelectedIndexVar.value());
        if (!country) {
            completionHandler(InnerError::accountLocalVerifyError(text));
            return;
        }
        countryCode = country->countryCode;
    }
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    SSOAuthAPI::verifyDomain(text, countryCode,
                             [weak, text, isUserClick, completionHandler](
                                 bool external, std::optional<nlohmann::json> answer, std::optional<InnerError> error) {
                                 if (auto self = weak.lock())
                                     self->decideDomainAnswer(text, isUserClick, external, answer, error,
                                                              completionHandler);
                             });
}

// Turns the server's answer into one result. Order matters: an error wins, then isValid, then
// isMailDomain, and only then a message meant for phone logins.
void LoginViewModel::decideDomainAnswer(const std::string& text, bool isUserClick, bool usesExternalBrowser,
                                        const std::optional<nlohmann::json>& answer,
                                        const std::optional<InnerError>& error,
                                        const std::function<void(std::optional<InnerError>)>& completionHandler)
{
    if (error) {
        completionHandler(error);
        return;
    }
    // An answer that is no JSON object counts as passed, and the login page is loaded.
    if (!answer || !answer->is_object()) {
        completionHandler(std::nullopt);
        return;
    }
    // The type is tested before get(), which throws on a value of another type. A missing key or a
    // "true" in quotes counts as false.
    const auto isTrue = [&](const char* key) {
        const auto found = answer->find(key);
        return found != answer->end() && found->is_boolean() && found->get<bool>();
    };
    if (isTrue("isValid")) {
        if (!usesExternalBrowser) {
            completionHandler(std::nullopt);
        } else if (isUserClick) {
            openWebSSO(text);
        } else {
            uiStatusVar.accept(isPhone(text) ? UI::inputPhoneNo(UIStatus::normal())
                                             : UI::inputEmail(UIStatus::normal()));
            if (LoginWindowSurface* surface = windowSurface())
                surface->setEmailText(inputTextFieldStringVar.value());
        }
        return;
    }
    if (isTrue("isMailDomain")) {
        completionHandler(InnerError::accountLocalVerifyError(text));
        return;
    }
    // The server's own wording is preferred: {"phoneLoginResource": {"message": "x"}} shows x.
    // Without such a string the general input error at the end applies.
    const auto resource = answer->find("phoneLoginResource");
    if (resource != answer->end() && resource->is_object()) {
        const auto message = resource->find("message");
        if (message != resource->end() && message->is_string()) {
            completionHandler(InnerError::custom(message->get<std::string>()));
            return;
        }
    }
    completionHandler(InnerError::accountLocalVerifyError(text));
}

// Like verifyAndLoadAccountView(), but loads the page of a typed account without asking the server
// about its domain first.
bool LoginViewModel::loadAccountView()
{
    if (authRequesting || isVerifying) {
        verifyingAuthRequestingError();
        return false;
    }
    kplog::info("Start verify... " + std::string(loginTypeName(loginType)));
    if (loginType == LoginType::email || loginType == LoginType::phone) {
        uiStatusVar.accept(UI::loadingAccount(loginType));
        loadAccount();
    } else {
        uiStatusVar.accept(UI::inputEmail(UIStatus::failed(InnerError::make(InnerError::Kind::unknown))));
    }
    return true;
}

// Ends the busy state and shows an empty status on the input form. The comparison counts on the
// enum's order: values up to email show the email form, those after it the phone form.
void LoginViewModel::resetToInput()
{
    isVerifying = false;
    authRequesting.reset();
    uiStatusVar.accept(loginType <= LoginType::email ? UI::inputEmail(UIStatus::normal())
                                                     : UI::inputPhoneNo(UIStatus::normal()));
}

bool LoginViewModel::loadAccount()
{
    kplog::info("Load account view...");
    if (authRequesting || isVerifying) {
        kplog::info("...");
        return false;
    }
    // From here on the model is busy. The mark stays set after a successful hand-over, because the
    // retries in webViewDidFailProvisionalNavigation() read and count on this same object.
    authRequesting = std::make_shared<DomainVerifyRequest>(account());
    const auto& request = authRequesting->urlRequest();
    const auto view = webView();
    if (request && view) {
        kplog::info("web load with " + urlPath(request->url));
        loginOnWeb(view, *request);
        return true;
    }
    // Without a request or a web view nothing can load, so the mark just set is taken back.
    resetToInput();
    return false;
}

// On failure it has shown the error on the current form already, so callers simply return. Without
// a Reachability object the network counts as unreachable.
bool LoginViewModel::checkNetworkReachable()
{
    const platform::Reachability* reachability = platform::Reachability::shared();
    if (reachability && reachability->status() == platform::Reachability::Status::Reachable)
        return true;
    const UIStatus status = UIStatus::failed(InnerError::make(InnerError::Kind::networkUnreachable));
    uiStatusVar.accept(loginType == LoginType::phone ? UI::inputPhoneNo(status) : UI::inputEmail(status));
    return false;
}

void LoginViewModel::loginOnWeb(const std::shared_ptr<LoginWebView>& webView, const platform::HttpRequest& urlRequest)
{
    // The usual way: the page loads at once. With the mark set, the host application is asked
    // first whether it may load.
    if (!needBusinseeVerfy) {
        webView->load(urlRequest);
        uiStatusVar.accept(UI::loadingAccount(loginType));
        return;
    }
    // Holds for one load; cleared before the question, so the next load does not ask again.
    needBusinseeVerfy = false;
    const auto delegate = KPLoginManager::shared().loginDelegate.lock();
    if (!delegate)
        return;
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    std::weak_ptr<LoginWebView> weakView = webView;
    // The request is captured by copy, since the reference leads into the object held by
    // authRequesting, which may be released before the host answers.
    delegate->loginManagerShouldLoadLoginPage(KPLoginManager::shared(), [weak, weakView, urlRequest](bool load) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!load) {
            // After a refusal the model must not stay busy, or the next login would be turned
            // away.
            self->authRequesting.reset();
            return;
        }
        if (auto view = weakView.lock()) {
            view->load(urlRequest);
            self->uiStatusVar.accept(UI::loadingAccount(self->loginType));
        }
    });
}

// Host names that start with "logout" or "close" are signals from the page and not places to go:
// the navigation is cancelled and the form is reset. An action without a URL is treated like
// "close". On each path decisionHandler is called once.
void LoginViewModel::webViewDecidePolicyForAction(LoginWebView& webView, const LoginNavigationAction& action,
                                                  std::function<void(LoginNavigationPolicy)> decisionHandler)
{
    if (action.url) {
        const std::string host = platform::urlHost(*action.url);
        const bool logout = host.starts_with("logout");
        if (!logout && !host.starts_with("close")) {
            decisionHandler(LoginNavigationPolicy::allow);
            return;
        }
        // Only a logout is reported to the host application; a close just resets the form.
        if (logout) {
            if (auto delegate = KPLoginManager::shared().loginDelegate.lock())
                delegate->loginPageDidRequestLogout();
        }
    }
    interceptNavigation(webView);
    decisionHandler(LoginNavigationPolicy::cancel);
}

void LoginViewModel::interceptNavigation(LoginWebView& webView)
{
    kplog::info("Intercept url host: " + webView.url().value_or(std::string()));
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    // The form is shown again after the cookies are gone, as with the "other account" button.
    KPLoginManager::shared().removeCookies([weak] {
        if (auto self = weak.lock())
            self->clickOtherAccountButton();
    });
}

void LoginViewModel::webViewDidFinish(LoginWebView& webView)
{
    kplog::info("navigationResponse finish");
    // The attribute sits on the document's body and is lost with the next page, so it is set after
    // each finished load.
    webView.evaluateJavaScript(kNoContextMenuScript);
}

// Ends an attempt for good: inner goes to the form the user sees, error to the host, and the
// request is released so that a new login can start.
void LoginViewModel::pageFailure(const InnerError& inner, const LoginError& error)
{
    uiStatusVar.accept(loginType < LoginType::phone ? UI::inputEmail(UIStatus::failed(inner))
                                                    : UI::inputPhoneNo(UIStatus::failed(inner)));
    KPLoginManager::shared().failLogin(error);
    authRequesting.reset();
}

void LoginViewModel::webViewDidFailProvisionalNavigation(LoginWebView& webView, const LoginWebError& error)
{
    // These codes stand for a load that was stopped, not one that broke. Cancel decisions made by
    // this class can lead here, and a retry would undo them.
    if (error.code == kCancelledCode || error.code == kFrameLoadInterruptedCode)
        return;
    // Held locally, so the request survives a reset of authRequesting during this method and the
    // wait that follows.
    const std::shared_ptr<Requestible> request = authRequesting;
    if (!request) {
        pageFailure(InnerError::make(InnerError::Kind::unknown),
                    LoginError::make(LoginError::Kind::custom, "Request is empty"));
        return;
    }
    const std::string requestUrl = request->urlRequest() ? request->urlRequest()->url : std::string();
    // With a limit of 10 the eleventh failure ends here: the page is blanked and the host gets
    // maxRetried.
    if (request->retriedRequestCount() >= request->maxRequestCount()) {
        kplog::error("[Login] Retry: " + urlPath(requestUrl));
        webView.evaluateJavaScript(kBlankPageScript);
        pageFailure(InnerError::loadAccountWebView(error.description, webView.url()),
                    LoginError::make(LoginError::Kind::maxRetried));
        return;
    }
    // The number logged is that of the reloads left, so the first failure logs 10.
    kplog::info("### login web retry " + std::to_string(request->maxRequestCount() - request->retriedRequestCount()) +
                " times. loadUrl is " + webView.url().value_or("nil"));
    request->setRetriedRequestCount(request->retriedRequestCount() + 1);
    // The pending reload keeps the view model, its request and the web view until it ran.
    auto self = shared_from_this();
    auto view = this->webView();
    // The clock does the waiting; the reload is then posted to the main queue, as the other
    // answers in this class are.
    platform::Clock::shared().schedule(kReloadDelay, [self, view, request] {
        platform::MainQueue::shared().post([self, view, request] { self->reloadPage(view, request); });
    });
}

void LoginViewModel::reloadPage(const std::shared_ptr<LoginWebView>& webView,
                                const std::shared_ptr<Requestible>& request)
{
    std::optional<platform::HttpRequest> reload;
    // If the view has an address it is loaded as a new request, without the headers and body of
    // the original. Otherwise the account's request is sent again as it was, with its short
    // timeout.
    if (webView && webView->url()) {
        platform::HttpRequest fresh;
        fresh.url = *webView->url();
        fresh.idleTimeout = kReloadTimeout;
        reload = std::move(fresh);
    } else {
        reload = request->urlRequest();
    }
    kplog::info("RETRY: " + std::to_string(request->retriedRequestCount()) + " " +
                (reload ? reload->url : std::string("nil")));
    if (!reload || !webView) {
        pageFailure(InnerError::make(InnerError::Kind::unknown),
                    LoginError::make(LoginError::Kind::custom, "Request is empty"));
        return;
    }
    webView->load(*reload);
}

void LoginViewModel::webViewWebContentProcessDidTerminate(LoginWebView& webView)
{
    kplog::error("[Login] webView.reload() cause webViewWebContentProcessDidTerminate");
    // Not counted as a retry: authRequesting and its counter stay as they are.
    webView.reload();
}

void LoginViewModel::webViewDecidePolicyForResponse(LoginWebView&, const LoginNavigationResponse& response,
                                                    std::function<void(LoginNavigationPolicy)> decisionHandler)
{
    kplog::info("navigationResponse: " + response.url.value_or(std::string()));
    // The renewal's answer is no page to show, so its display is cancelled; handleLoginResult()
    // still reads its URL and status.
    const bool renewal = response.url && urlPath(*response.url).ends_with(kRenewPath);
    decisionHandler(renewal ? LoginNavigationPolicy::cancel : LoginNavigationPolicy::allow);
    handleLoginResult(response);
}

// Reads a login's outcome from a response, whether it came from a page or from renewCookie(). The
// last name in the path decides: mSuccess, mFail or the renewal path; other responses are logged
// and change nothing further.
void LoginViewModel::handleLoginResult(const LoginNavigationResponse& response)
{
    uiStatusVar.accept(UI::simple(UI::Case::account));
    const std::string url = response.url.value_or(std::string());
    // A page on the Kalto host shows that this login is being used, however it began, and
    // successAccount() must return that kind of account.
    const std::string& kaltoHost = config().kaltoAuthHost;
    if (response.url && !kaltoHost.empty() && platform::urlHost(url) == kaltoHost)
        loginType = LoginType::kalto;
    const std::string last = lastPathComponent(url);
    // Name and host must both fit: an mSuccess page on some other host ends in the branch that
    // just logs.
    const bool resultPage = (last == "mSuccess" || last == "mFail") && isTrustedResultUrl(url);
    if (resultPage && last == "mSuccess") {
        handleSuccessPage(response);
    } else if (resultPage) {
        KPLoginManager::shared().failLogin(LoginError::make(LoginError::Kind::loginFailed, url));
        kplog::error("[Login] failResponse: " + response.url.value_or("nil"));
    } else if (response.url && urlPath(url).ends_with(kRenewPath)) {
        handleRenewAnswer(response);
    } else {
        kplog::info("[Login] other response: " + (response.url ? urlPath(url) : std::string("nil")));
    }
}

void LoginViewModel::handleSuccessPage(const LoginNavigationResponse& response)
{
    const std::string url = response.url.value_or(std::string());
    // The query's values go in as strings, and LoginUserInfo reads its fields from that object.
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [key, value] : queryDictonary(url))
        query[key] = value;
    const LoginUserInfo userInfo = LoginUserInfo::fromDictionary(query).value_or(LoginUserInfo{});
    // Both numbers have to be at least 1. Otherwise the login fails although the page reported
    // success; the details go to the debug log.
    if (userInfo.userNo < 1 || userInfo.domainId < 1) {
        kplog::error("[Login] urlResponse:\nuserInfo:");
        kplog::debug("[Login] urlResponse: " + response.description() + "\nuserInfo: userNo " +
                     std::to_string(userInfo.userNo) + ", domainId " + std::to_string(userInfo.domainId));
        KPLoginManager::shared().failLogin(LoginError::make(LoginError::Kind::loginFailed, url));
        return;
    }
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    // The cookies arrive later, so the URL and the user are captured by copy for the second half
    // in handleSessionCookies().
    LoginCookieStore::shared().getAllCookies([weak, url, userInfo](std::vector<platform::HttpCookie> cookies) {
        if (auto self = weak.lock())
            self->handleSessionCookies(url, userInfo, cookies);
    });
}

void LoginViewModel::handleSessionCookies(const std::string& responseUrl, const LoginUserInfo& userInfo,
                                          const std::vector<platform::HttpCookie>& cookies)
{
    // Only the cookies a browser would send to the result page's host go to the host application.
    const std::string host = platform::urlHost(responseUrl);
    std::vector<platform::HttpCookie> forPage;
    for (const platform::HttpCookie& cookie : cookies) {
        if (HTTPHeaderField::cookieBelongsTo(cookie, host))
            forPage.push_back(cookie);
    }
    // Searched among the cookies of this page, so a session cookie of another host does not count.
    const auto session =
        std::ranges::find_if(forPage, [](const platform::HttpCookie& c) { return c.name() == kPageSessionCookie; });
    if (session == forPage.end()) {
        std::string names;
        // Lists the names of all cookies, including those of other hosts, but not their values.
        for (const platform::HttpCookie& cookie : cookies)
            names += (names.empty() ? "" : ", ") + cookie.name();
        kplog::info("[Login] mSuccess error, cookies not qevSes, cookie names: [" + names + "]");
        resetSession(userInfo);
        return;
    }
    // A session cookie past its date leads back to the form as a missing one does; both times are
    // logged, since a wrong local clock looks the same.
    if (isExpired(*session)) {
        const auto expires = session->expiresDate();
        const auto seconds = [](std::chrono::system_clock::time_point moment) {
            return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count());
        };
        kplog::info("[Login] mSuccess error, cookies qevSes isExpired: expiresDate is: " +
                    (expires ? seconds(*expires) : std::string("nil")) +
                    ", local date is: " + seconds(platform::Clock::shared().now()));
        resetSession(userInfo);
        return;
    }
    uiStatusVar.accept(UI::simple(UI::Case::loginSuccess));
    const Account current = account();
    // Must happen before successAccount(), which reads the default back: the chosen country
    // reaches the reported phone account by this way.
    if (const auto* phone = std::get_if<Account::PhoneNoInfo>(&current.value);
        phone && !phone->countryCodeViewStr.empty())
        CountryCodes::setDefaultCountryCodeStr(phone->countryCodeViewStr);
    KPLoginManager::shared().succeedLogin(userInfo, successAccount(userInfo), forPage);
}

// Differs from account() in two points: the alternative logins carry the address the page
// reported, and a phone number takes its code from the stored default and not from the selection.
Account LoginViewModel::successAccount(const LoginUserInfo& userInfo) const
{
    switch (loginType) {
    case LoginType::kalto:
        return Account::kalto(userInfo.email);
    case LoginType::calvero:
        return Account::calvero(userInfo.email);
    case LoginType::email:
        return Account::email(normalisedInput());
    case LoginType::phone:
        return Account::phone({normalisedInput(), CountryCodes::defaultCountryCodeStr(config().language)});
    }
    return Account::email(normalisedInput());
}

// Back to the form without telling the host of a failure. An email login takes over the address
// from the server's answer, the others show what account() yields; the busy marks are cleared for
// the next attempt.
void LoginViewModel::resetSession(const LoginUserInfo& userInfo)
{
    authRequesting.reset();
    isVerifying = false;
    if (loginType == LoginType::email) {
        inputTextFieldStringVar.accept(userInfo.email);
        uiStatusVar.accept(UI::changeAccountID(Account::email(userInfo.email)));
        return;
    }
    uiStatusVar.accept(UI::changeAccountID(account()));
}

void LoginViewModel::handleRenewAnswer(const LoginNavigationResponse& response)
{
    kplog::info("[Login] renewCookies response: " + response.url.value_or("nil"));
    // An answer without a status code is unequal to 200 as well. The silent login then goes on
    // with the domain check and the page.
    if (response.statusCode != 200) {
        verifyAndLoadAccountView(false);
        return;
    }
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    LoginCookieStore::shared().getAllCookies([weak](std::vector<platform::HttpCookie> cookies) {
        KPLoginManager& manager = KPLoginManager::shared();
        manager.updateCookies(cookies);
        // False skips the migration branch; with true, authenticate() would renew the cookies
        // again and come back here.
        if (auto self = weak.lock())
            self->authenticate(manager.cookies().value_or(std::vector<platform::HttpCookie>{}), false);
    });
}

// The silent login. With isMigrateUserData it renews the cookies first and comes back from
// handleRenewAnswer() with false; the refresh token then decides. The outcome is reported through
// KPLoginManager, not by the return value.
bool LoginViewModel::authenticate(const std::optional<std::vector<platform::HttpCookie>>&, bool isMigrateUserData)
{
    if (isMigrateUserData) {
        renewCookie();
        return true;
    }
    if (authRequesting || isVerifying) {
        // Unlike a click, a silent login that finds the view model busy tells the host nothing.
        logBusy();
        return false;
    }
    if (!checkNetworkReachable())
        return false;
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    // Taken now, so that the answer is reported for the account this login began with, whatever
    // the form holds by then.
    const Account current = account();
    KPLoginManager::shared().checkRefreshToken([weak, current](bool valid) {
        KPLoginManager& manager = KPLoginManager::shared();
        if (valid) {
            manager.succeedLogin(current);
            return;
        }
        // The window is touched on the main queue only. It is made visible and its page stopped
        // before the form is filled, and the host hears of the failure last.
        platform::MainQueue::shared().post([weak, current] {
            KPLoginManager& manager = KPLoginManager::shared();
            if (auto controller = manager.loginWindowController())
                controller->surface().setVisible(true);
            if (auto self = weak.lock(); self && self->webView())
                self->webView()->stopLoading();
            manager.displayEmailOrPhoneNoView(current, std::nullopt);
            manager.failLogin(LoginError::make(LoginError::Kind::custom, "[Login] refresh token error"));
        });
    });
    return true;
}

bool LoginViewModel::renewCookie()
{
    if (authRequesting || isVerifying) {
        verifyingAuthRequestingError();
        return false;
    }
    auto built = AuthAPI(AuthAPI::Case::renew).asURLRequest();
    auto* request = std::get_if<platform::HttpRequest>(&built);
    // Without a request or a web view there is nothing to renew for; the input form is shown
    // instead.
    if (!request || !webView()) {
        resetToInput();
        return false;
    }
    if (!checkNetworkReachable())
        return false;
    // The renewal is a PUT, which a page load cannot make: it goes through the request layer with the kept
    // cookies, and its answer is handled as the page's response would be.
    request->followRedirects = false;
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    const std::string requestUrl = request->url;
    platform::HttpTransport::shared().start(*request, nullptr, [weak, requestUrl](platform::HttpResult outcome) {
        platform::MainQueue::shared().post([weak, requestUrl, outcome = std::move(outcome)] {
            const auto self = weak.lock();
            if (!self)
                return;
            // A transport failure is an answer that is no HTTP response.
            LoginNavigationResponse response;
            // handleLoginResult() recognises a renewal by its path, so an answer without a URL of
            // its own takes the requested one.
            response.url = outcome.response.url.empty() ? requestUrl : outcome.response.url;
            if (outcome.response.hasAnswer())
                response.statusCode = outcome.response.status;
            // There are no renewed cookies to store, so the response goes on at once. A transport
            // failure leaves statusCode empty, which handleRenewAnswer() takes as not 200.
            if (!outcome.ok() || outcome.response.status != 200) {
                self->handleLoginResult(response);
                return;
            }
            // The renewed cookies reach the web views' store before the answer is read.
            const auto fields = outcome.response.headers.values("Set-Cookie");
            const std::string host = platform::urlHost(outcome.response.url);
            // One more than there are cookies, for the finish() after the loop. Two cookies start
            // it at 3, so the answer is read after both are stored and the loop is through, even
            // if the store calls back at once; with no cookies that last call reads it directly.
            auto pending = std::make_shared<std::size_t>(fields.size() + 1);
            auto finish = [weak, response, pending] {
                if (--*pending != 0)
                    return;
                if (auto alive = weak.lock())
                    alive->handleLoginResult(response);
            };
            for (const std::string& field : fields) {
                const auto cookie = platform::HttpCookie::fromSetCookie(field, host, platform::Clock::shared().now());
                if (cookie)
                    LoginCookieStore::shared().setCookie(*cookie, finish);
                else
                    finish();
            }
            finish();
        });
    });
    return true;
}

// Continues the login in the user's browser. The address is put together in plain text and escaped
// as a whole; if the result has no https scheme or no host, nothing opens and the screen stays as
// it was.
void LoginViewModel::openWebSSO(const std::string& accountText)
{
    const auto& configured = config();
    // Without a list of addresses this holds an empty string, where macAddressJson() writes null.
    const std::string addInfo = nlohmann::json{{"macAddress", joinedMacAddresses()}}.dump();
    const std::string address = configured.authUrl + "/login/mLogin?serviceCode=" + configured.serviceCode +
                                "&email=" + accountText +
                                "&language=" + std::string(languageCode(configured.language)) +
                                "&isExternalBrowser=true&pemraAppType=" + std::string(appType(configured.targetType)) +
                                "&addInfo=" + addInfo + "&timezone=" + configured.timezone;
    const std::string encoded = platform::percentEncode(address, queryAllowed);
    if (!isHttpsUrl(encoded) || platform::urlHost(encoded).empty())
        return;
    ssoUrl = encoded;
    if (!platform::UrlOpener::open(encoded))
        kplog::error("[Login] SSO page not opened in the browser");
    // Besides the screen this is the condition for the way back: ssoRedirectLoginOnWeb() accepts a
    // return only in this state.
    uiStatusVar.accept(UI::simple(UI::Case::ssoLoading));
}

// Finishes a browser login in the web view. The key behind "&key=" is replaced by its HMAC: from
// "…?a=1&key=K" comes "…?a=1&key=" followed by the escaped signature of K. No key, or more than
// one, gives a count of parts other than two and is refused.
void LoginViewModel::ssoRedirectLoginOnWeb(const std::string& url)
{
    const std::vector<std::string> parts = splitAll(url, kSsoKeySeparator);
    // The signed key goes to the auth service only: any other return address is refused like a broken one.
    const bool onAuthHost =
        parts.size() == 2 && isHttpsUrl(parts[0]) && platform::urlHost(parts[0]) == platform::urlHost(config().authUrl);
    // The return carries the sign-on ticket: only its host goes to the log.
    const std::string returnHost = parts.empty() ? std::string() : platform::urlHost(parts[0]);
    if (!onAuthHost) {
        kplog::error("[Login] SSO redirect key is nil: " + returnHost);
        return;
    }
    const auto signature = HMACSHA256Hash(parts[1], config().integrityKey);
    if (!signature) {
        kplog::error("[Login] SSO hmac error: " + returnHost);
        return;
    }
    const std::string signedUrl =
        parts[0] + kSsoKeySeparator + platform::percentEncode(*signature, onlyLettersAndDigits);
    const auto view = webView();
    // A return that comes after the user has left the sign-on screen is dropped.
    if (!view || uiStatusVar.value().kind != UI::Case::ssoLoading)
        return;
    platform::HttpRequest request;
    request.url = signedUrl;
    request.idleTimeout = kReloadTimeout;
    setDefaultConfiguration(request);
    // Leaves ssoLoading before the load, so a second return with the same key finds the condition
    // above unmet.
    uiStatusVar.accept(UI::simple(UI::Case::account));
    view->load(request);
}

// For the log: the URL is cut down to its path, because the query of a result page carries the
// user's data.
std::string LoginNavigationResponse::description() const
{
    return "LoginNavigationResponse(url: " + (url ? urlPath(*url) : std::string("nil")) +
           ", statusCode: " + (statusCode ? std::to_string(*statusCode) : std::string("nil")) + ")";
}
