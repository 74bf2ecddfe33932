/*
 * Opens a web page through a sign-in address built from the user's domain, the page, a one-time
 * code, the time zone and the language. Without a session cookie the page is opened at once;
 * otherwise a code is requested first, and the request's success or failure callback does the
 * opening. Everything but the code is gathered before the request, so the callbacks work on
 * captured copies.
 */
#include "app/serverapi/YVOpenUrlTool.h"

#include "app/foundation/YVStringAdditions.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIConnector.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVMakeUrl.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"

#include "platform/device/InterfaceLanguage.h"
#include "platform/process/UrlOpener.h"
#include "platform/time/SystemTimeZone.h"

#include <nlohmann/json.hpp>

namespace {

std::string pageOrWebSite(const std::string& redirectUrl)
{
    return redirectUrl.empty() ? YVMakeUrl::driveWebBaseUrl() : redirectUrl;
}

// Base64, then percent-encoded: how the transfer page takes its texts.
std::string transferText(const std::string& text)
{
    return YVStringAdditions::URLEncodedString(YVStringAdditions::base64String(text));
}

// The login's domain names the deployment as its cookies do (".example.org"): a host is built on it without the dot.
std::string hostDomainOf(std::string domain)
{
    // All leading dots are dropped; an empty text, or one made only of dots, gives an empty
    // domain.
    const auto first = domain.find_first_not_of('.');
    return first == std::string::npos ? std::string() : domain.substr(first);
}

// The login pages' choice when they made one, else the system's.
std::string timeZoneOfUser()
{
    const auto cookie = YVLoginCookieManager::cookieForType(YVCookieTypeTimezone);
    return cookie && !cookie->empty() ? *cookie : platform::systemTimeZoneName();
}

// An empty cookie counts as no choice, so the interface language is used then too.
std::string languageOfUser()
{
    const auto cookie = YVLoginCookieManager::cookieForType(YVCookieTypeLanguage);
    return cookie && !cookie->empty() ? *cookie : platform::interfaceLanguage();
}

void openPage(const std::string& url)
{
    // The message leaves the address out, because a transfer address carries the one-time code.
    if (!platform::UrlOpener::open(url))
        YVLogError(YVLogCategoryUserAction, "Open web-link failed for a page that could not be opened");
}

} // namespace

std::string YVOpenUrlTool::fillFormat(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string text;
    std::size_t next = 0;
    std::size_t start = 0;
    while (next < arguments.size()) {
        // The search runs over the format, never over the text built so far, so a "%@" inside an
        // argument is not filled again. With "a%@b%@" and the single argument "1" the result is
        // "a1b%@".
        const auto at = format.find("%@", start);
        if (at == std::string::npos)
            break;
        text.append(format, start, at - start);
        text.append(arguments[next++]);
        start = at + 2;
    }
    text.append(format, start);
    return text;
}

void YVOpenUrlTool::openWebUrl(const std::string& webUrlFormat, const std::string& redirectUrl,
                               bool addDomainAtEndOfRedirectUrl, bool adaptEnv)
{
    const auto loginInfo = YVLoginManager::defaultManager().loginInfo();
    const auto cookie = loginInfo.find("cookie");
    if (cookie == loginInfo.end() || cookie->second.empty()) {
        openPage(YVDomainConfig::replaceDomain(pageOrWebSite(redirectUrl)));
        return;
    }
    const auto domainEntry = loginInfo.find("domain");
    const std::string domain = hostDomainOf(domainEntry == loginInfo.end() ? std::string() : domainEntry->second);

    std::string page = redirectUrl;
    if (addDomainAtEndOfRedirectUrl)
        page = fillFormat(page, {domain});
    // The rewrite has to happen before transferText encodes the page: in the finished address the
    // page is Base64, where its host can no longer be recognised. It also follows the domain fill,
    // so it sees the complete host.
    if (adaptEnv)
        page = YVDomainConfig::replaceDomain(page);
    const auto timezone = timeZoneOfUser();
    const auto language = languageOfUser();

    // Both callbacks capture the connector, which keeps it alive after this function has returned.
    auto connector = std::make_shared<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt);
    connector->sendGetTokenCodeRequestSuccess(
        [connector, webUrlFormat, domain, page, timezone, language](const nlohmann::json& answer) {
            const auto code = YVAnswer::text(answer, "data");
            // The order must match the placeholders of the format: domain, page, code, time zone,
            // language. The code is the one value of the query that does not go through
            // transferText.
            const auto url = fillFormat(
                webUrlFormat, {domain, transferText(page), code, transferText(timezone), transferText(language)});
            openPage(YVDomainConfig::replaceDomainRELOC(YVDomainConfig::replaceDomain(url)));
        },
        [connector, page](const YVError& error) {
            YVLogError(YVLogCategoryUserAction, "Open web-link Error:{}", error.description());
            openPage(YVDomainConfig::replaceDomainRELOC(pageOrWebSite(page)));
        });
}
