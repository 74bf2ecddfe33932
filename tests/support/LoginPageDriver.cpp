/*
 * Loads pages over the shared HTTP transport in place of a web view and reports to a delegate,
 * without running scripts or drawing anything. A load goes from navigate to send to answered, and
 * a redirect leads back to navigate, so each hop is put to the delegate again. Every new load or
 * stop raises generation_, and callbacks carrying an older number drop out. Cookies from each
 * answer enter jar_ before the next hop is sent. submitLoginForm works on the last accepted page,
 * so it needs a finished load first. Callbacks hold the driver weakly, so it must be owned by a
 * shared_ptr.
 */
#include "tests/support/LoginPageDriver.h"

#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/UrlHost.h"
#include "platform/time/Clock.h"

#include <regex>

namespace yvtest {

namespace {

// Passed to the delegate when it refuses a response itself; transport errors keep their own code.
constexpr int kFrameLoadInterrupted = 102;

bool isWebAddress(const std::string& url)
{
    return url.starts_with("https://") || url.starts_with("http://");
}

std::string originOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// A Location against the URL it answered.
std::string resolved(const std::string& base, const std::string& location)
{
    if (location.find("://") != std::string::npos)
        return location;
    if (location.starts_with('/'))
        return originOf(base) + location;
    return base.substr(0, base.rfind('/') + 1) + location;
}

std::string pathOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos)
        return "/";
    return url.substr(start, url.find_first_of("?#", start) - start);
}

std::string htmlUnescaped(std::string text)
{
    // "&amp;" comes last so that the ampersand it yields cannot form another entity with the text
    // behind it: "&amp;lt;" becomes "&lt;", not "<".
    for (const auto& [entity, plain] : {std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}, std::pair{"&lt;", "<"},
                                        std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
            text.replace(at, std::string_view(entity).size(), plain);
    }
    return text;
}

} // namespace

LoginPageDriver::LoginPageDriver() = default;
LoginPageDriver::~LoginPageDriver() = default;

void LoginPageDriver::load(const platform::HttpRequest& request)
{
    lastRequest_ = request;
    navigate(request, ++generation_);
}

// The transport request is not cancelled; its answer arrives with an old generation and is
// ignored, cookies included.
void LoginPageDriver::stopLoading()
{
    ++generation_;
    loading_ = false;
}

void LoginPageDriver::reload()
{
    // Once something was sent, only its address is loaded again, so a submitted form's body is not
    // repeated. The stored request serves when no load has got as far as being sent, for example
    // because the delegate refused it.
    if (url_) {
        platform::HttpRequest request;
        request.url = *url_;
        load(request);
    } else if (lastRequest_) {
        load(*lastRequest_);
    }
}

void LoginPageDriver::navigate(platform::HttpRequest request, int generation)
{
    loading_ = true;
    // Recorded before the delegate decides, so refused and handed-off addresses are listed too,
    // unlike in sent.
    visited.push_back(request.url);
    const auto delegate = delegate_.lock();
    if (!delegate) {
        send(std::move(request), generation);
        return;
    }
    std::weak_ptr<LoginPageDriver> weak = weak_from_this();
    delegate->webViewDecidePolicyForAction(*this, {request.url},
                                           [weak, request, generation](LoginNavigationPolicy policy) {
                                               // The delegate may decide later, when the driver is
                                               // gone or another load has begun; the decision then
                                               // has no effect.
                                               const auto self = weak.lock();
                                               if (!self || generation != self->generation_)
                                                   return;
                                               // Refusing an action ends the load quietly: no
                                               // failure is counted or reported.
                                               if (policy == LoginNavigationPolicy::cancel) {
                                                   self->loading_ = false;
                                                   return;
                                               }
                                               self->send(request, generation);
                                           });
}

void LoginPageDriver::send(platform::HttpRequest request, int generation)
{
    // Other schemes, such as an app's own callback address, are only recorded for the test to
    // read; url_ and the page stay as they were.
    if (!isWebAddress(request.url)) {
        handedOff = request.url;
        loading_ = false;
        return;
    }
    url_ = request.url;
    // Redirects are followed in answered, where the delegate sees each hop and the cookies set
    // along the way are kept.
    request.followRedirects = false;
    // Every load on its own connection: a dropped answer is one failed load, never silently sent again.
    request.freshConnection = true;
    request.headers.set("Cookie", cookieLine(request.url));
    if (!userAgent_.empty())
        request.headers.set("User-Agent", userAgent_);
    sent.push_back(request);
    std::weak_ptr<LoginPageDriver> weak = weak_from_this();
    platform::HttpTransport::shared().start(request, nullptr, [weak, request, generation](platform::HttpResult result) {
        // The result passes through the main queue before any driver state is touched.
        platform::MainQueue::shared().post([weak, request, generation, result = std::move(result)] {
            if (const auto self = weak.lock())
                self->answered(request, result, generation);
        });
    });
}

void LoginPageDriver::answered(const platform::HttpRequest& request, const platform::HttpResult& result, int generation)
{
    if (generation != generation_)
        return;
    const auto delegate = delegate_.lock();
    if (result.error) {
        loading_ = false;
        ++failures;
        if (delegate)
            delegate->webViewDidFailProvisionalNavigation(*this, {result.error->code, result.error->description});
        return;
    }
    // Must precede the redirect: the next hop's Cookie line is built from the jar.
    keepCookies(result.response, request.url);
    const auto location = result.response.headers.value("Location");
    if (result.response.status >= 300 && result.response.status < 400 && location) {
        // The next hop takes over only the address and the idle timeout, so a form's method, body
        // and headers are not passed on. It keeps the generation, as it belongs to the same load.
        platform::HttpRequest next;
        next.url = resolved(request.url, *location);
        next.idleTimeout = request.idleTimeout;
        navigate(std::move(next), generation);
        return;
    }
    if (!delegate) {
        body_ = result.response.body;
        loading_ = false;
        ++finished;
        return;
    }
    std::weak_ptr<LoginPageDriver> weak = weak_from_this();
    const LoginNavigationResponse response{request.url, result.response.status};
    delegate->webViewDecidePolicyForResponse(
        *this, response, [weak, generation, body = result.response.body](LoginNavigationPolicy policy) {
            const auto self = weak.lock();
            if (!self || generation != self->generation_)
                return;
            // Cleared before the delegate is told, since it may start the next load from within
            // that call.
            self->loading_ = false;
            auto listener = self->delegate_.lock();
            if (policy == LoginNavigationPolicy::cancel) {
                if (listener)
                    listener->webViewDidFailProvisionalNavigation(*self, {kFrameLoadInterrupted, "cancelled"});
                return;
            }
            self->body_ = body;
            ++self->finished;
            if (listener)
                listener->webViewDidFinish(*self);
        });
}

void LoginPageDriver::keepCookies(const platform::HttpResponse& response, const std::string& url)
{
    const std::string host = platform::urlHost(url);
    for (const std::string& field : response.headers.values("Set-Cookie")) {
        auto cookie = platform::HttpCookie::fromSetCookie(field, host, platform::Clock::shared().now());
        if (!cookie)
            continue;
        // An answer that expires a cookie removes it.
        if (cookie->isExpired(platform::Clock::shared().now()))
            forget(*cookie);
        else
            keep(*cookie);
    }
}

// Name, domain and path together identify a cookie, so the same name under another path stays.
void LoginPageDriver::forget(const platform::HttpCookie& cookie)
{
    std::erase_if(jar_, [&](const platform::HttpCookie& kept) {
        return kept.name() == cookie.name() && kept.domain() == cookie.domain() && kept.path() == cookie.path();
    });
}

// A cookie replaces the one of the same name, domain and path.
void LoginPageDriver::keep(const platform::HttpCookie& cookie)
{
    forget(cookie);
    jar_.push_back(cookie);
}

std::string LoginPageDriver::cookieLine(const std::string& url) const
{
    const std::string host = platform::urlHost(url);
    const std::string path = pathOf(url);
    std::string line;
    for (const platform::HttpCookie& cookie : jar_) {
        if (!HTTPHeaderField::cookieBelongsTo(cookie, host) || !path.starts_with(cookie.path()))
            continue;
        // setCookie stores without looking at the expiry, and stored cookies age, so expiry is
        // checked again on sending.
        if (cookie.isExpired(platform::Clock::shared().now()))
            continue;
        line += (line.empty() ? "" : "; ") + cookie.name() + "=" + cookie.value();
    }
    return line;
}

void LoginPageDriver::getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion)
{
    // The jar is copied at the time of the call; later changes do not reach the completion, which
    // must be callable.
    platform::MainQueue::shared().post([completion = std::move(completion), cookies = jar_] { completion(cookies); });
}

void LoginPageDriver::setCookie(const platform::HttpCookie& cookie, std::function<void()> completion)
{
    keep(cookie);
    if (completion)
        platform::MainQueue::shared().post(std::move(completion));
}

void LoginPageDriver::deleteAllCookies(std::function<void()> completion)
{
    jar_.clear();
    if (completion)
        platform::MainQueue::shared().post(std::move(completion));
}

// True means that a form was found and its load started, not that the login succeeded. Inputs are
// gathered from the whole page, not just from inside the form.
bool LoginPageDriver::submitLoginForm(const std::string& password)
{
    static const std::regex form(R"re(<form method="post" action="([^"]*)">)re");
    static const std::regex input(R"re(<input\b([^>]*)>)re");
    static const std::regex name(R"re(\bname="([^"]+)")re");
    static const std::regex value(R"re(\bvalue="([^"]*)")re");
    std::smatch match;
    if (!url_ || !std::regex_search(body_, match, form))
        return false;
    platform::HttpFields fields;
    for (auto it = std::sregex_iterator(body_.begin(), body_.end(), input); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1];
        std::smatch named;
        std::smatch valued;
        // Inputs without a name are not submitted, as in a browser.
        if (!std::regex_search(attributes, named, name))
            continue;
        const std::string field = named[1];
        const bool hasValue = std::regex_search(attributes, valued, value);
        // The password field takes the argument whatever the page holds; others send their
        // unescaped value, so value="a&amp;b" goes out as "a&b", and a missing value is sent
        // empty.
        fields.emplace_back(field, field == "password" ? password : hasValue ? htmlUnescaped(valued[1]) : std::string());
    }
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = resolved(*url_, htmlUnescaped(match[1]));
    request.body = platform::HttpBody::form(fields);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    load(request);
    return true;
}

} // namespace yvtest
