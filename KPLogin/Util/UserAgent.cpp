/*
 * Composes the user agent from the application version, system version and device model. Each text
 * is a function-local static, computed on the first call under C++'s thread-safe initialisation
 * and then returned by reference. userAgent() reads the login manager's configuration during that
 * single computation, so the configuration has to be in place before its first call; a later
 * change leaves the text as it was.
 */
#include "KPLogin/Util/UserAgent.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "platform/device/MachineFacts.h"

#ifndef YV_SHORT_VERSION
#define YV_SHORT_VERSION "1.0.0"
#endif
#ifndef YV_BUILD_VERSION
#define YV_BUILD_VERSION "0"
#endif

const std::string& UserAgent::appVersion()
{
    static const std::string version = YV_SHORT_VERSION;
    return version;
}

const std::string& UserAgent::buildVersion()
{
    static const std::string build = YV_BUILD_VERSION;
    return build;
}

const std::string& UserAgent::systemVersion()
{
    static const std::string version = [] {
        const platform::OperatingSystemVersion system = platform::operatingSystemVersion();
        return std::to_string(system.major) + "." + std::to_string(system.minor) + "." + std::to_string(system.patch);
    }();
    return version;
}

const std::string& UserAgent::deviceModelName()
{
    static const std::string model = [] {
        std::string name = platform::hardwareModel();
        // An empty hardware model falls back to the machine architecture.
        return name.empty() ? platform::machineArchitecture() : name;
    }();
    return model;
}

const std::string& UserAgent::userAgent()
{
    static const std::string agent = [] {
        const auto& config = KPLoginManager::shared().config();
        if (config && config->customUserAgent && !config->customUserAgent->empty())
            return *config->customUserAgent;
        const TargetType type = config ? config->targetType : TargetType::kaltoPemra;
        const std::string version = appVersion() + "." + buildVersion();
        if (isPemra(type))
            return "PemraMobile-QOB/" + version + " (OSX " + systemVersion() + "; " + deviceModelName() + ")";
        return "PemraMobile/" + version + " (OSX " + systemVersion() + "; " + deviceModelName() + "; " +
               std::string(userAgentBrand(type)) + ")";
    }();
    return agent;
}
