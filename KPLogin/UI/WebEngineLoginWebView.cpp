/*
 * Runs the login pages in a Qt WebEngine view and translates between the engine and the login
 * flow. Navigation requests, load results and crashes go to a weakly held delegate, whose
 * decisions may arrive at once or later; certificate errors, script dialogs and new windows are
 * settled without it. Browsers on one cookie store share its profile, and the store mirrors the
 * engine's cookies in a jar that can be read without asking the engine. Pages must be released
 * before that profile is destroyed; afterwards calls to load, stop or run a script do nothing.
 */
#include "KPLogin/UI/WebEngineLoginWebView.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/UI/WebEngineTrust.h"
#include "KPLogin/Util/UserAgent.h"
#include "platform/http/HttpTransport.h"
#include "platform/process/EnvironmentLock.h"
#include "platform/process/UrlOpener.h"

#include <QNetworkCookie>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <mutex>

namespace kpui {

namespace {

// The platform's codes for a load that never reached the page.
constexpr int kCancelledCode = -999;
constexpr int kTimedOutCode = -1001;
constexpr int kCannotConnectCode = -1004;
constexpr int kServerCertificateUntrustedCode = -1202;
constexpr long kLoadedStatus = 200;

// Flags and expiry go in only when set, since toNetworkCookie() tests whether a flag's property is
// there, not its text. The expiry is written as seconds since 1970, and an empty path becomes "/".
platform::HttpCookie toHttpCookie(const QNetworkCookie& cookie)
{
    platform::HttpCookie::Properties properties{
        {platform::HttpCookie::kName, cookie.name().toStdString()},
        {platform::HttpCookie::kValue, cookie.value().toStdString()},
        {platform::HttpCookie::kDomain, cookie.domain().toStdString()},
        {platform::HttpCookie::kPath, cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString()}};
    if (!cookie.isSessionCookie())
        properties[platform::HttpCookie::kExpires] = std::to_string(cookie.expirationDate().toSecsSinceEpoch());
    if (cookie.isSecure())
        properties[platform::HttpCookie::kSecure] = "TRUE";
    if (cookie.isHttpOnly())
        properties[platform::HttpCookie::kHttpOnly] = "TRUE";
    return platform::HttpCookie::make(std::move(properties))
        .value_or(platform::HttpCookie(cookie.name().toStdString(), cookie.value().toStdString(),
                                       cookie.domain().toStdString()));
}

QNetworkCookie toNetworkCookie(const platform::HttpCookie& cookie)
{
    QNetworkCookie network(QByteArray::fromStdString(cookie.name()), QByteArray::fromStdString(cookie.value()));
    network.setDomain(QString::fromStdString(cookie.domain()));
    network.setPath(QString::fromStdString(cookie.path()));
    if (const auto expires = cookie.expiresDate())
        network.setExpirationDate(QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(expires->time_since_epoch()).count()));
    const auto& properties = cookie.properties();
    network.setSecure(properties.contains(platform::HttpCookie::kSecure));
    network.setHttpOnly(properties.contains(platform::HttpCookie::kHttpOnly));
    return network;
}

// The value is not compared: a cookie with the same three parts takes the place of the held one.
bool sameCookie(const platform::HttpCookie& lhs, const platform::HttpCookie& rhs)
{
    return lhs.name() == rhs.name() && lhs.domain() == rhs.domain() && lhs.path() == rhs.path();
}

// The domain is checked before the number, so a certificate error becomes -1202 whatever its code.
// Otherwise -118 gives -1001, and a code not listed, such as -105, gives -1004.
int platformCode(const QWebEngineLoadingInfo& info)
{
    if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain)
        return kServerCertificateUntrustedCode;
    // The engine's network codes: -3 aborted, -7 and -118 timed out; anything else could not connect.
    switch (info.errorCode()) {
    case -3:
        return kCancelledCode;
    case -7:
    case -118:
        return kTimedOutCode;
    default:
        return kCannotConnectCode;
    }
}

} // namespace

// QUrl keeps the scheme in lower case, so an upper-case HTTPS passes too. Addresses such as
// about:blank or a local file are turned down.
bool opensOutside(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

LoginWebPage::LoginWebPage(QWebEngineProfile* profile, WebEngineLoginWebView& owner)
    : QWebEnginePage(profile), owner_(owner)
{
}

// Frames inside the page load without asking; only the main frame's address goes to the flow.
bool LoginWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    return !isMainFrame || owner_.decideAction(url);
}

void LoginWebPage::javaScriptAlert(const QUrl&, const QString& msg)
{
    owner_.scriptAlert(msg);
}

bool LoginWebPage::javaScriptConfirm(const QUrl&, const QString& msg)
{
    return owner_.scriptConfirm(msg);
}

// No new browser is ever made: the page asked for a window, its address opens outside.
QWebEnginePage* LoginWebPage::createWindow(WebWindowType)
{
    return nullptr;
}

namespace {

// The engine writes the process environment when its first profile starts it.
std::unique_ptr<QWebEngineProfile> startProfile()
{
    // Held until the profile is built, so code taking the same lock does not touch the environment
    // meanwhile. A profile without a storage name is off the record: its cookies are not written
    // to disk.
    const std::unique_lock environment(platform::environmentLock());
    return std::make_unique<QWebEngineProfile>();
}

} // namespace

WebEngineCookieStore::WebEngineCookieStore() : profile_(startProfile())
{
    // The framework's user agent from the first request on; the login flow sets it again per window.
    profile_->setHttpUserAgent(QString::fromStdString(UserAgent::userAgent()));
    // The profile is the context of both connections, so they end with it. They are made before
    // loadAllCookies(), which reports the cookies through cookieAdded.
    QWebEngineCookieStore* cookies = profile_->cookieStore();
    QObject::connect(cookies, &QWebEngineCookieStore::cookieAdded, profile_.get(),
                     [this](const QNetworkCookie& cookie) { keepCookie(cookie, true); });
    QObject::connect(cookies, &QWebEngineCookieStore::cookieRemoved, profile_.get(),
                     [this](const QNetworkCookie& cookie) { keepCookie(cookie, false); });
    cookies->loadAllCookies();
}

WebEngineCookieStore::~WebEngineCookieStore() = default;

WebEngineLoginWebView::WebEngineLoginWebView(WebEngineCookieStore& store) : store_(store), view_(new QWebEngineView())
{
    // The page is owned here and not by the view, so it can be destroyed while a window still
    // holds the widget.
    page_ = std::make_unique<LoginWebPage>(&store_.profile(), *this);
    view_->setPage(page_.get());
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // Lets scripts open windows without a click, so that these requests too reach
    // newWindowRequested().
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // The page is the context object of these connections: once it is gone, no signal reaches a
    // lambda holding this.
    QObject::connect(page_.get(), &QWebEnginePage::loadingChanged, page_.get(),
                     [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    QObject::connect(page_.get(), &QWebEnginePage::certificateError, page_.get(),
                     [this](const QWebEngineCertificateError& error) { certificateError(error); });
    QObject::connect(page_.get(), &QWebEnginePage::renderProcessTerminated, page_.get(), [this](auto, int) {
        if (const auto delegate = delegate_.lock())
            delegate->webViewWebContentProcessDidTerminate(*this);
    });
    QObject::connect(page_.get(), &QWebEnginePage::newWindowRequested, page_.get(),
                     [this](QWebEngineNewWindowRequest& request) { newWindowRequested(request.requestedUrl()); });
}

WebEngineLoginWebView::~WebEngineLoginWebView()
{
    releasePage();
    if (view_ && !view_->parent())
        delete view_.data();
}

void WebEngineLoginWebView::releasePage()
{
    // The view lets go before the page dies. A second call finds no page left, so the destructor
    // may follow an earlier release.
    if (view_)
        view_->setPage(nullptr);
    page_.reset();
}

QWebEngineView* WebEngineLoginWebView::widget() const
{
    return view_.data();
}

void WebEngineLoginWebView::load(const platform::HttpRequest& request)
{
    QWebEngineHttpRequest engineRequest(QUrl(QString::fromStdString(request.url)));
    for (const auto& [name, value] : request.headers.fields())
        engineRequest.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (request.method == platform::HttpMethod::Post) {
        engineRequest.setMethod(QWebEngineHttpRequest::Post);
        if (request.body.kind() == platform::HttpBody::Kind::Form) {
            // Set after the copied headers, so the form's content type wins over one given there.
            engineRequest.setHeader("Content-Type", "application/x-www-form-urlencoded");
            engineRequest.setPostData(QByteArray::fromStdString(platform::encodeFields(request.body.formFields())));
        } else {
            engineRequest.setPostData(QByteArray::fromStdString(request.body.data()));
        }
    }
    if (page_)
        page_->load(engineRequest);
}

void WebEngineLoginWebView::stopLoading()
{
    if (page_)
        page_->triggerAction(QWebEnginePage::Stop);
}

void WebEngineLoginWebView::reload()
{
    if (page_)
        page_->triggerAction(QWebEnginePage::Reload);
}

std::optional<std::string> WebEngineLoginWebView::url() const
{
    if (!page_)
        return std::nullopt;
    const QUrl current = page_->url();
    if (current.isEmpty())
        return std::nullopt;
    return current.toString().toStdString();
}

void WebEngineLoginWebView::evaluateJavaScript(const std::string& script)
{
    if (page_)
        page_->runJavaScript(QString::fromStdString(script));
}

void WebEngineLoginWebView::setCustomUserAgent(const std::string& userAgent)
{
    // The user agent belongs to the profile, so this changes it for the other browsers on the
    // store too.
    store_.profile().setHttpUserAgent(QString::fromStdString(userAgent));
}

void WebEngineLoginWebView::setNavigationDelegate(std::weak_ptr<LoginWebViewDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

// The engine wants its answer now: an answer the flow gives later loads the address again, approved.
bool WebEngineLoginWebView::decideAction(const QUrl& url)
{
    // An address approved late passes once; clearing it means the next request for the same
    // address is asked again.
    if (!approved_.isEmpty() && url == approved_) {
        approved_.clear();
        return true;
    }
    const auto delegate = delegate_.lock();
    if (!delegate)
        return true;
    struct Pending
    {
        std::optional<LoginNavigationPolicy> policy;
        bool returned = false;
    };
    // Shared with the callback, which may outlive this call. The returned flag tells the two cases
    // apart: an answer given before it is set is read at the end of the function, a later one must
    // act by itself.
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<WebEngineLoginWebView> weak = weak_from_this();
    delegate->webViewDecidePolicyForAction(
        *this, {url.toString().toStdString()}, [pending, weak, url](LoginNavigationPolicy policy) {
            pending->policy = policy;
            const auto self = weak.lock();
            // A late cancel needs nothing, since the navigation was already refused.
            if (!pending->returned || !self || !self->page_ || policy != LoginNavigationPolicy::allow)
                return;
            // Set before load(), which comes back through decideAction().
            self->approved_ = url;
            self->page_->load(url);
        });
    pending->returned = true;
    // No answer yet compares unequal to allow, so the navigation is refused for now. If the flow
    // then allows address A, approved_ becomes A, A is loaded again and the first test above lets
    // it through.
    return pending->policy == LoginNavigationPolicy::allow;
}

void WebEngineLoginWebView::loadingChanged(const QWebEngineLoadingInfo& info)
{
    const auto delegate = delegate_.lock();
    if (!delegate)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // An HTTP error such as 404 still has a response, so it goes on to the flow with status
        // 404; other failures end here with a platform code.
        if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            delegate->webViewDidFailProvisionalNavigation(*this,
                                                          {platformCode(info), info.errorString().toStdString()});
            return;
        }
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    LoginNavigationResponse response;
    response.url = info.url().toString().toStdString();
    // The engine tells an HTTP status only as an error; a page it loaded without one counts as 200.
    response.statusCode =
        info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ? info.errorCode() : kLoadedStatus;
    std::weak_ptr<WebEngineLoginWebView> weak = weak_from_this();
    delegate->webViewDecidePolicyForResponse(*this, response, [weak](LoginNavigationPolicy policy) {
        const auto self = weak.lock();
        if (!self)
            return;
        // After a cancel the finish is not reported to the delegate.
        if (policy == LoginNavigationPolicy::cancel) {
            self->stopLoading();
            return;
        }
        if (const auto listener = self->delegate_.lock())
            listener->webViewDidFinish(*self);
    });
}

void WebEngineLoginWebView::certificateError(const QWebEngineCertificateError& error)
{
    // Accepting needs a non-const object; the copy refers to the same pending error.
    QWebEngineCertificateError answer = error;
    const std::string host = error.url().host().toStdString();
    // Only certificates the engine objects to get here. The chain is checked again under the HTTP
    // transport's settings, and passing that check overrides the engine's objection.
    if (verifyChainForHost(error.certificateChain(), host, platform::HttpTransport::shared().settings())) {
        answer.acceptCertificate();
        return;
    }
    ++refusedCertificates_;
    kplog::error("[Login] certificate refused for " + host + ": " + error.description().toStdString());
    answer.rejectCertificate();
}

void WebEngineLoginWebView::scriptAlert(const QString& message)
{
    kplog::info("jsAlert: " + message.toStdString());
    if (dialogs.alert)
        dialogs.alert(message.toStdString());
}

bool WebEngineLoginWebView::scriptConfirm(const QString& message)
{
    kplog::info("jsAlert: " + message.toStdString());
    // Without a handler the page gets false, the same as Cancel.
    return dialogs.confirm && dialogs.confirm(message.toStdString());
}

void WebEngineLoginWebView::newWindowRequested(const QUrl& url)
{
    kplog::info("new window: " + (url.isEmpty() ? std::string("nil") : url.toString().toStdString()));
    if (!opensOutside(url)) {
        kplog::error("[Login] new window dropped: not a web address");
        return;
    }
    platform::UrlOpener::open(url.toString().toStdString());
}

void WebEngineCookieStore::keepCookie(const QNetworkCookie& cookie, bool added)
{
    const platform::HttpCookie kept = toHttpCookie(cookie);
    // Erasing first makes an addition a replacement, so a cookie set here and reported again by
    // the engine with the same name, domain and path is held once.
    std::erase_if(jar_, [&](const platform::HttpCookie& held) { return sameCookie(held, kept); });
    if (added)
        jar_.push_back(kept);
}

void WebEngineCookieStore::getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion)
{
    // Runs on the next turn with a copy of the jar as it is now; later changes do not show. If the
    // store goes first, the completion is not called.
    QTimer::singleShot(0, profile_.get(), [jar = jar_, completion = std::move(completion)] { completion(jar); });
}

void WebEngineCookieStore::setCookie(const platform::HttpCookie& cookie, std::function<void()> completion)
{
    profile_->cookieStore()->setCookie(toNetworkCookie(cookie));
    // Kept at once, without waiting for the engine's signal, so getAllCookies() called right after
    // includes it.
    keepCookie(toNetworkCookie(cookie), true);
    QTimer::singleShot(0, profile_.get(), [completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

void WebEngineCookieStore::deleteAllCookies(std::function<void()> completion)
{
    profile_->cookieStore()->deleteAllCookies();
    jar_.clear();
    // The completion follows on the next turn and does not tell that the engine has finished
    // deleting.
    QTimer::singleShot(0, profile_.get(), [completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

} // namespace kpui
