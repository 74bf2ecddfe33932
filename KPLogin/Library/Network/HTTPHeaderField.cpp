#include "KPLogin/Library/Network/HTTPHeaderField.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Util/UserAgent.h"

#include <algorithm>

std::string HTTPHeaderField::cookieLine(const std::optional<std::vector<platform::HttpCookie>>& cookies)
{
    std::string line;
    if (!cookies)
        return line;
    for (const platform::HttpCookie& cookie : *cookies) {
        std::string name = cookie.name();
        std::erase(name, '"');
        if (name.empty() || cookie.value().empty())
            continue;
        line += name + "=" + cookie.value() + "; ";
    }
    return line;
}

void setDefaultConfiguration(platform::HttpRequest& request)
{
    const KPLoginManager& manager = KPLoginManager::shared();
    request.headers.set(HTTPHeaderField::kUserAgent, UserAgent::userAgent());
    const bool secure = request.url.starts_with("https://");
    request.headers.set(HTTPHeaderField::kCookie, secure ? HTTPHeaderField::cookieLine(manager.cookies()) : "");
    request.headers.set(HTTPHeaderField::kOCN, "13");
    const Language language = manager.config() ? manager.config()->language : Language::english;
    request.headers.set(HTTPHeaderField::kDeviceLanguage, std::string(languageCode(language)));
    request.headers.set(HTTPHeaderField::kAcceptLanguage, std::string(languageCode(language)));
}
