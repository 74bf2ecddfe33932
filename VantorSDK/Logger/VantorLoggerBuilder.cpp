/*
 * Setters gather options in a configuration that exists only if the project version was accepted,
 * and build() turns it into a logger. build() starts the hub first, takes the record store from
 * it, then hands the new logger to sendSessionLog(), which checks the settings for an earlier
 * session log and files one if needed. The logger gets a copy of the configuration, so setters
 * called after build() do not reach it.
 */
#include "VantorSDK/Logger/VantorLoggerBuilder.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"

VantorLoggerBuilder::VantorLoggerBuilder(const std::string& server, const std::string& txtToken,
                                         const std::string& projVersion)
    : config_(VantorConfiguration::create(server, txtToken, projVersion))
{
    hubOptions_.appVersion = projVersion;
    if (config_) {
        config_->sessionMode = 0;
        config_->loggerLevel = 1;
    }
}

// Without a configuration the call changes nothing but still returns the builder, so a chain of
// setters runs through; the other setters, apart from setHubOptions(), work the same way.
VantorLoggerBuilder& VantorLoggerBuilder::setUserId(const std::string& userId)
{
    if (config_)
        config_->userId = userId;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::setCategory(const std::string& category)
{
    if (config_)
        config_->category = category;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::setBuildNumber(const std::string& buildNumber)
{
    if (config_)
        config_->buildNumber = buildNumber;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::setLoggerLevel(unsigned level)
{
    if (config_)
        config_->loggerLevel = level;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::addAttribute(const std::string& key, const std::string& value)
{
    if (config_)
        config_->addAttribute(key, value);
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::removeAttribute(const std::string& key)
{
    if (config_)
        config_->removeAttribute(key);
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::enableConsole()
{
    if (config_)
        config_->enableConsole = true;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::setSessionMode(unsigned mode)
{
    if (config_)
        config_->sessionMode = mode;
    return *this;
}

VantorLoggerBuilder& VantorLoggerBuilder::setHubOptions(VantorLogMiddleware::Options options)
{
    // Replaces the whole set, including the appVersion stored by the constructor, so only the
    // version in the passed options counts.
    hubOptions_ = std::move(options);
    return *this;
}

std::shared_ptr<VantorRecordLogger> VantorLoggerBuilder::build()
{
    // The hub has to be up before the next statement asks it for the record store.
    VantorLogMiddleware::launchIfNeeded(hubOptions_);
    auto logger = std::make_shared<VantorRecordLogger>(config_.value_or(VantorConfiguration{}),
                                                       VantorLogMiddleware::dbStorage());
    sendSessionLog(*logger);
    return logger;
}

// A first run is decided before versions are compared. Otherwise "1.0" saved and "1.1" current
// give "Session Created > App Updated : 1.0 -> 1.1" with "AppUpdated", and equal versions give
// "SessionCreated".
std::pair<std::string, std::string> VantorLoggerBuilder::bodyAndEvent(int64_t appStatus, const std::string& savedVersion,
                                                                     const std::string& projVersion)
{
    if (appStatus == VantorDeviceInfo::Installed)
        return {"SessionCreated > App Installed", "AppInstalled"};
    const std::string previous = savedVersion.empty() ? "NoSavedVersion" : savedVersion;
    if (previous == projVersion)
        return {"SessionCreated", "SessionCreated"};
    return {"Session Created > App Updated : " + previous + " -> " + projVersion, "AppUpdated"};
}

std::pair<std::string, std::string> VantorLoggerBuilder::bodyAndEventForSessionLog()
{
    auto* device = VantorLogMiddleware::deviceInfo();
    if (!config_ || !device)
        return bodyAndEvent(VantorDeviceInfo::Same, {}, config_ ? config_->projVersion : std::string());
    // The token is part of the key, so projects with different tokens keep their saved versions
    // apart.
    const std::string key = std::string(VANTOR_PROJECT_VERSION_PREFIX_KEY) + "_" + config_->txtToken;
    // Read before the next line overwrites it; the other way round the saved version would equal
    // the current one and no update would show.
    const std::string saved = device->settingValue(key);
    device->setSettingValue(key, config_->projVersion);
    return bodyAndEvent(device->appStatus(), saved, config_->projVersion);
}

void VantorLoggerBuilder::sendSessionLog(VantorRecordLogger& logger)
{
    if (!config_ || config_->sessionMode == 0)
        return;
    const std::string identify =
        VantorAppLoggerSettings::getInstanceIdentifyByServer(config_->reportServer, config_->txtToken);
    if (VantorAppLoggerSettings::containsInstanceIdentify(identify)) {
        // The identity is rebuilt with the masked token, so the full one stays out of the
        // diagnostic line.
        VantorDiagLog(1, "the session log {} has already been sent",
                      VantorAppLoggerSettings::getInstanceIdentifyByServer(
                          config_->reportServer, VantorConfiguration::maskedToken(config_->txtToken)));
        return;
    }
    // Noted before the log is filed, so a later build() with the same server and token stops at
    // the check above.
    VantorAppLoggerSettings::saveInstanceIdentify(identify);
    const auto [body, event] = bodyAndEventForSessionLog();
    // Mode 1 marks the session as saved; other nonzero modes send the same log with false.
    logger.sessionLog(body, event, config_->sessionMode == 1);
}
