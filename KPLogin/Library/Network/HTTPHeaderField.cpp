/*
 * Fills in the headers a login request starts from, above all a Cookie line limited to cookies
 * meant for the request's host. setDefaultConfiguration takes the host from the URL and hands it
 * with the shared manager's cookies to cookieLine, which keeps those cookieBelongsTo accepts. An
 * unreadable URL gives an empty host, which no cookie matches, so the line stays empty.
 */
#include "KPLogin/Library/Network/HTTPHeaderField.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Library/Network/RequestSupport.h"
#include "KPLogin/Util/UserAgent.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // tolower is undefined for negative character values, hence the unsigned char parameter.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isIPAddress(std::string host)
{
    // A URL writes an IPv6 host in brackets, which inet_pton does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Large enough for either family: an IPv4 address fills four of its sixteen bytes.
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The host of an absolute URL, lower case; empty when the URL does not parse.
std::string hostOfURL(const std::string& url)
{
    kpnetwork::CurlUrl parsed;
    char* host = nullptr;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.handle, CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    // Copied before curl_free, since curl allocated the text and must be the one to release it.
    std::string text = lowerCase(host);
    curl_free(host);
    return text;
}

std::string lineOf(const std::optional<std::vector<platform::HttpCookie>>& cookies,
                   const std::function<bool(const platform::HttpCookie&)>& wanted)
{
    std::string line;
    if (!cookies)
        return line;
    for (const platform::HttpCookie& cookie : *cookies) {
        std::string name = cookie.name();
        // Quotes go before the empty test, so a name made only of quotes is dropped.
        std::erase(name, '"');
        if (name.empty() || cookie.value().empty() || !wanted(cookie))
            continue;
        line += name + "=" + cookie.value() + "; ";
    }
    return line;
}

} // namespace

std::string HTTPHeaderField::cookieLine(const std::optional<std::vector<platform::HttpCookie>>& cookies)
{
    return lineOf(cookies, [](const platform::HttpCookie&) { return true; });
}

std::string HTTPHeaderField::cookieLine(const std::optional<std::vector<platform::HttpCookie>>& cookies,
                                        std::string_view host)
{
    return lineOf(cookies, [host](const platform::HttpCookie& cookie) { return cookieBelongsTo(cookie, host); });
}

bool HTTPHeaderField::cookieBelongsTo(const platform::HttpCookie& cookie, std::string_view host)
{
    std::string domain = lowerCase(cookie.domain());
    if (domain.starts_with('.'))
        domain.erase(0, 1);
    const std::string name = lowerCase(host);
    if (domain.empty() || name.empty())
        return false;
    if (name == domain)
        return true;
    return name.ends_with("." + domain) && !isIPAddress(name);
}

void setDefaultConfiguration(platform::HttpRequest& request)
{
    const KPLoginManager& manager = KPLoginManager::shared();
    request.headers.set(HTTPHeaderField::kUserAgent, UserAgent::userAgent());
    const bool secure = request.url.starts_with("https://");
    request.headers.set(HTTPHeaderField::kCookie,
                        secure ? HTTPHeaderField::cookieLine(manager.cookies(), hostOfURL(request.url)) : "");
    request.headers.set(HTTPHeaderField::kOCN, "13");
    // Without a configuration both language headers fall back to English.
    const Language language = manager.config() ? manager.config()->language : Language::english;
    request.headers.set(HTTPHeaderField::kDeviceLanguage, std::string(languageCode(language)));
    request.headers.set(HTTPHeaderField::kAcceptLanguage, std::string(languageCode(language)));
}
