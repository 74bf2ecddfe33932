#include "app/serverapi/YVDomainConfig.h"

#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVPropertyListFile.h"
#include "app/session/YVLoginCookieManager.h"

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
constexpr const char* kUserConfigFolder = "Zunder";
constexpr const char* kUserConfigFileName = "ZunderConfig.plist";
constexpr const char* kApplicationInfoFileName = "Yorvi_Sync-Info.plist";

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
    std::filesystem::path userConfigFile = YVDomainConfig::defaultSources().userConfigFile;
};

State& state()
{
    static State shared;
    return shared;
}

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

std::filesystem::path userDataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".local" / "share";
}

std::filesystem::path executableFolder()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::optional<std::string> stringValue(const YVPropertyListFile& file, const char* key)
{
    return file.isOpen() ? file.stringValue(key) : std::nullopt;
}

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
    sources.userConfigFile = userDataHome() / kUserConfigFolder / kUserConfigFileName;
    sources.applicationInfoFile = executableFolder() / kApplicationInfoFileName;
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
        std::lock_guard lock(state().mutex);
        state().userConfigFile = sources.userConfigFile;
    }
    // An empty name stands for production here.
    std::string environment;
    if (auto local = localConfigEnv())
        environment = *local;
    else if (auto own = stringValue(YVPropertyListFile::read(sources.applicationInfoFile), kDeployEnvironmentKey))
        environment = *own;
    if (environment == kProductionName)
        environment.clear();
    if (sources.underTestRunner)
        environment = kTestRunnerEnvironment;
    std::lock_guard lock(state().mutex);
    state().environment = environment.empty() ? std::nullopt : std::optional<std::string>(environment);
}

std::optional<std::string> YVDomainConfig::localConfigEnv()
{
    std::filesystem::path file;
    {
        std::lock_guard lock(state().mutex);
        file = state().userConfigFile;
    }
    const auto config = YVPropertyListFile::read(file);
    const bool aclTest = config.isOpen() && config.hasKey(kAclListKey);
    {
        std::lock_guard lock(state().mutex);
        state().aclTest = aclTest;
    }
    return stringValue(config, kDeployEnvironmentKey);
}

void YVDomainConfig::changeConfigEnv(const std::string& environment)
{
    std::filesystem::path file;
    {
        std::lock_guard lock(state().mutex);
        file = state().userConfigFile;
        state().environment = environment;
    }
    auto config = YVPropertyListFile::read(file);
    if (!config.isOpen())
        config = YVPropertyListFile::empty();
    config.setStringValue(kDeployEnvironmentKey, environment);
    config.writeAtomically(file);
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
    if (host.empty() || !environment || environment->empty())
        return environment;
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
    return prefixed(url, url.find(*host), *prefix);
}

std::string YVDomainConfig::replaceDomainRELOC(const std::string& url)
{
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
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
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
