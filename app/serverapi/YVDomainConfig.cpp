/*
 * Works out which deploy environment the process talks to and puts that environment's prefix in
 * front of host names, alone or inside URLs. Loading merges the user's property list, the built-in
 * value and the test runner variable into one optional name, kept with the "ACL List" flag in a
 * single mutex-guarded state. The replacing methods read that name, pick a prefix by looking the
 * host up in three tables, and insert it; until a name is stored, everything counts as production.
 * The cookie-based relocation is the counterpart that works only in production.
 */
#include "app/serverapi/YVDomainConfig.h"

#include "app/logging/YVLog.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/PropertyList.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

constexpr const char* kDeployEnvironmentKey = "DEPLOY_ENVIRONMENT";
constexpr const char* kAclListKey = "ACL List";
constexpr const char* kProductionName = "real";
constexpr const char* kTestRunnerVariable = "XCTestSessionIdentifier";
constexpr const char* kTestRunnerEnvironment = "stage";
// The "DEPLOY_ENVIRONMENT" of the application's information, fixed when it is built.
#ifdef YV_DEPLOY_ENVIRONMENT
constexpr const char* kApplicationEnvironment = YV_DEPLOY_ENVIRONMENT;
#else
constexpr const char* kApplicationEnvironment = "";
#endif

// Hosts whose prefix is the environment and a dash.
constexpr std::array<std::string_view, 8> kDashHosts = {
    YVDeployHosts::kDriveAPIHost,   YVDeployHosts::kServiceAPIHost,      YVDeployHosts::kAuthHost,
    YVDeployHosts::kStatisticsHost, YVDeployHosts::kLogStorageHost,      YVDeployHosts::kDocumentViewerHost,
    YVDeployHosts::kAdminAPIHost,   YVDeployHosts::kClickStatisticsHost,
};
// Hosts whose prefix is the environment and a dot.
constexpr std::array<std::string_view, 1> kDotHosts = {YVDeployHosts::kDriveWebHost};
// Hosts whose prefix is the environment's last part and a dash.
constexpr std::array<std::string_view, 2> kShortDashHosts = {YVDeployHosts::kDomainLookupHost,
                                                             YVDeployHosts::kNoticeAPIHost};

struct State
{
    std::mutex mutex;
    std::optional<std::string> environment;
    bool aclTest = false;
    // Filled from the default sources so that localConfigEnv() and changeConfigEnv() have a path
    // even before load() runs. This initialiser runs while state() builds its static, so
    // defaultSources() must not call state() itself.
    std::string userConfigFile = YVDomainConfig::defaultSources().userConfigFile;
};

State& state()
{
    static platform::NoDestructor<State> shared;
    return *shared;
}

// Compares whole host names, case included. A host that already has its prefix is therefore in no
// table and falls to the last branch of domainPrefixWithHost().
template <size_t N> bool contains(const std::array<std::string_view, N>& hosts, const std::string& host)
{
    for (auto candidate : hosts)
        if (candidate == host)
            return true;
    return false;
}

// The part of the environment after its last "-" (all of it without one).
std::string lastPart(const std::string& environment)
{
    const auto dash = environment.rfind('-');
    return dash == std::string::npos ? environment : environment.substr(dash + 1);
}

// The user's configuration file as a dictionary; null when missing, unreadable or no dictionary.
nlohmann::json readUserConfig(const std::string& file)
{
    nlohmann::json config;
    if (file.empty() || !platform::plist::readFile(file, config) || !config.is_object())
        return nullptr;
    return config;
}

// Callers pass the position of a host that hostOfURL() cut out of the same text, so `at` stays
// within it; a position past the end would make insert() throw.
std::string prefixed(const std::string& text, size_t at, const std::string& prefix)
{
    std::string result = text;
    result.insert(at, prefix);
    return result;
}

} // namespace

YVDomainConfig::Sources YVDomainConfig::defaultSources()
{
    Sources sources;
    sources.userConfigFile = platform::developer::userConfigFile();
    sources.applicationEnvironment = kApplicationEnvironment;
    sources.underTestRunner = std::getenv(kTestRunnerVariable) != nullptr;
    return sources;
}

void YVDomainConfig::load()
{
    load(defaultSources());
}

void YVDomainConfig::load(const Sources& sources)
{
    {
        // The lock is let go before localConfigEnv(), which takes the same non-recursive mutex and
        // reads the path stored here.
        std::lock_guard lock(state().mutex);
        state().userConfigFile = sources.userConfigFile;
    }
    // An empty name stands for production here.
    std::string environment;
    // A name in the user's file wins even when it is empty: with "real" or "" there and "alpha"
    // built in, the result is production.
    if (auto local = localConfigEnv())
        environment = *local;
    else
        environment = sources.applicationEnvironment;
    if (environment == kProductionName)
        environment.clear();
    if (sources.underTestRunner)
        environment = kTestRunnerEnvironment;
    std::lock_guard lock(state().mutex);
    state().environment = environment.empty() ? std::nullopt : std::optional<std::string>(environment);
}

std::optional<std::string> YVDomainConfig::localConfigEnv()
{
    std::string file;
    {
        std::lock_guard lock(state().mutex);
        file = state().userConfigFile;
    }
    const nlohmann::json config = readUserConfig(file);
    // Stored anew on each call, so a file that has gone or cannot be read sets the flag back to
    // false. Only the key's presence counts, not its value.
    const bool aclTest = config.is_object() && config.contains(kAclListKey);
    {
        std::lock_guard lock(state().mutex);
        state().aclTest = aclTest;
    }
    if (!config.is_object())
        return std::nullopt;
    const auto environment = config.find(kDeployEnvironmentKey);
    if (environment == config.end() || !environment->is_string())
        return std::nullopt;
    return environment->get<std::string>();
}

void YVDomainConfig::changeConfigEnv(const std::string& environment)
{
    std::string file;
    {
        std::lock_guard lock(state().mutex);
        file = state().userConfigFile;
        // Takes effect before the file is written, so a failed write is only logged and the new
        // environment still holds for this run.
        state().environment = environment;
    }
    // The file is read again so that its other keys survive the rewrite; a missing or unusable
    // file starts as an empty dictionary.
    nlohmann::json config = readUserConfig(file);
    if (!config.is_object())
        config = nlohmann::json::object();
    config[kDeployEnvironmentKey] = environment;
    if (const auto status = platform::plist::writeFile(file, config); !status)
        YVLogError(YVLogCategoryLocalPlist, "cannot write the deploy environment: {}", status.message);
}

std::optional<std::string> YVDomainConfig::domainPrefix()
{
    std::lock_guard lock(state().mutex);
    return state().environment;
}

bool YVDomainConfig::isAclTest()
{
    std::lock_guard lock(state().mutex);
    return state().aclTest;
}

std::optional<std::string> YVDomainConfig::domainPrefixWithHost(const std::string& host)
{
    const auto environment = domainPrefix();
    // An empty host gets the bare environment name without a separator.
    if (host.empty() || !environment || environment->empty())
        return environment;
    // For "jp1-alpha", kAuthHost first gets "jp1-alpha-" and loses the first four characters
    // below, giving "alpha-". kDriveWebHost ends up with "alpha.", kNoticeAPIHost with "alpha-"
    // through lastPart(), and a host in no table with "alpha.".
    std::string prefix;
    if (contains(kDashHosts, host))
        prefix = *environment + "-";
    else if (contains(kDotHosts, host))
        prefix = *environment + ".";
    else if (contains(kShortDashHosts, host))
        prefix = lastPart(*environment) + "-";
    else
        prefix = lastPart(*environment) + ".";
    // Regional environments ("jp1-alpha") use the plain stage name ("alpha") in host names.
    if (prefix.starts_with("jp1-") || prefix.starts_with("kr1-"))
        prefix.erase(0, 4);
    return prefix;
}

std::optional<std::string> YVDomainConfig::domainPrefixWithUrl(const std::string& url)
{
    if (url.empty())
        return domainPrefix();
    return domainPrefixWithHost(hostOfURL(url).value_or(""));
}

std::string YVDomainConfig::replaceHost(const std::string& host)
{
    if (host.empty())
        return host;
    const auto prefix = domainPrefixWithHost(host);
    if (!prefix || prefix->empty())
        return host;
    return *prefix + host;
}

std::string YVDomainConfig::replaceDomain(const std::string& url)
{
    const auto environment = domainPrefix();
    if (!environment || environment->empty())
        return url;
    const auto host = hostOfURL(url);
    if (!host)
        return url;
    const auto prefix = domainPrefixWithHost(*host);
    if (!prefix || prefix->empty())
        return url;
    // Inserts in place, so port, path and query stay untouched: under "stage", a URL on kAuthHost
    // has "stage-" put directly before that host.
    return prefixed(url, url.find(*host), *prefix);
}

std::string YVDomainConfig::replaceDomainRELOC(const std::string& url)
{
    // Any stored environment rules the relocation out, so at most one of replaceDomain() and this
    // method changes a URL.
    if (domainPrefix())
        return url;
    const auto relocation = YVLoginCookieManager::cookieForType(YVCookieTypePemraReLoc);
    const auto host = hostOfURL(url);
    if (!relocation || !host)
        return url;
    return prefixed(url, url.find(*host), *relocation + "-");
}

std::optional<std::string> YVDomainConfig::hostOfURL(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return std::nullopt;
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    std::string authority = url.substr(
        authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
    // The last "@" ends the user part, so a password holding an "@" is dropped whole.
    // "user@host:8443" becomes "host:8443" here, and the colon search below leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the start of a
    // port: "[::1]:80" gives "::1". An unclosed bracket gives no host.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty())
        return std::nullopt;
    return host;
}
