/*
 * Turns the values of one click into the address and headers of a single GET. A target built by
 * make keeps its click, and requestURL builds the address from it again at each call of baseURL.
 * The cookie and the device facts are read when headers is called, so they belong to the moment of
 * the request and not of the click.
 */
#include "app/logging/reporting/HubrixApi.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/reporting/HubrixEventParams.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

#include "platform/http/HttpRequest.h"

#include <algorithm>

namespace {

// The part must not be empty: an empty one is found at every position and the loop would not end.
void removeAll(std::string& text, std::string_view part)
{
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

// The set is applied to the whole address, so it has to keep the scheme's and the query's own
// separators.
bool keptInStatisticsURL(unsigned char c)
{
    return platform::isUnreservedCharacter(c) || c == '&' || c == '=' || c == '?' || c == '/' || c == ':';
}

} // namespace

HubrixApi::click HubrixApi::clickOf(const HubrixEventParams& params)
{
    // Filled by position. All fields are strings, so a swapped pair would still compile.
    return {params.sn, params.t, params.app, params.ni, params.nt, params.cat, params.act, params.ln, params.va};
}

YVApiTargetPtr HubrixApi::make(click value)
{
    return std::make_shared<HubrixApi>(std::move(value));
}

std::string HubrixApi::statisticsRoot()
{
    // The whole environment name goes in front of this host (a regional stage keeps its region, unlike the
    // other hosts), and no "stage-" remains: the stage environments count clicks on the production host.
    std::string root = "https://";
    if (const auto environment = YVDomainConfig::domainPrefix(); environment && !environment->empty()) {
        root.append(*environment);
        root.append("-");
    }
    root.append(YVDeployHosts::kClickStatisticsHost);
    root.append("/");
    removeAll(root, "stage-");
    return root;
}

std::string HubrixApi::requestURL(const click& value)
{
    std::string url = statisticsRoot();
    // The first key also carries the path and the "?", since the root already ends in "/".
    const std::pair<const char*, const std::string*> query[] = {
        {"m?sn=", &value.sn},    {"&t=", &value.t},       {"&app=", &value.app},
        {"&ni=", &value.ni},     {"&nt=", &value.nt},     {"&ln=", &value.ln},
        {"&e_cat=", &value.cat}, {"&e_act=", &value.act}, {"&va=", &value.va},
    };
    for (const auto& [key, text] : query) {
        url.append(key);
        url.append(*text);
    }
    // Runs before the escaping, which would turn each blank into "%20".
    url.erase(std::remove(url.begin(), url.end(), ' '), url.end());
    return platform::percentEncode(url, keptInStatisticsURL);
}

std::string HubrixApi::userAgent()
{
    auto& device = YVDevice::sharedDevice();
    std::string agent = "zuqApps(macOS ";
    agent.append(device.systemVersion());
    agent.append(";");
    agent.append(device.deviceModelName());
    agent.append(";");
    agent.append(device.productName());
    agent.append(";");
    agent.append(device.appVersion());
    agent.append(")");
    return agent;
}

platform::HttpHeaders HubrixApi::headers() const
{
    platform::HttpHeaders headers;
    // Without a login cookie the header gets an empty text.
    headers.set("cookie", YVLoginCookieManager::getCookieString().value_or(""));
    headers.set("User-Agent", userAgent());
    return headers;
}
