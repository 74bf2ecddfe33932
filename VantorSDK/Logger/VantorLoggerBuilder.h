#pragma once

#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Logger/VantorConfiguration.h"
#include "VantorSDK/Logger/VantorRecordLogger.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

// Makes one record logger from a configuration: the first build of the process starts the hub (device
// information, record store, flush timer), and each build sends the session log once per server and token.
class VantorLoggerBuilder
{
public:
    // Without a valid project version the builder keeps no configuration; build() then makes a logger with no
    // server, whose records stay in the store.
    VantorLoggerBuilder(const std::string& server, const std::string& txtToken, const std::string& projVersion);

    VantorLoggerBuilder& setUserId(const std::string& userId);
    VantorLoggerBuilder& setCategory(const std::string& category);
    VantorLoggerBuilder& setBuildNumber(const std::string& buildNumber);
    VantorLoggerBuilder& setLoggerLevel(unsigned level);
    VantorLoggerBuilder& addAttribute(const std::string& key, const std::string& value);
    VantorLoggerBuilder& removeAttribute(const std::string& key);
    VantorLoggerBuilder& enableConsole();
    VantorLoggerBuilder& setSessionMode(unsigned mode);
    // Where the hub keeps its files and how it uploads (the application id, its version, the flush options).
    VantorLoggerBuilder& setHubOptions(VantorLogMiddleware::Options options);

    std::shared_ptr<VantorRecordLogger> build();

    const std::optional<VantorConfiguration>& config() const { return config_; }

    // The session log's message and event: "SessionCreated > App Installed" on the application's first run,
    // "Session Created > App Updated : <old> -> <new>" after a version change, else "SessionCreated". The
    // previous session's project version comes from the hub's settings, where the current one replaces it.
    std::pair<std::string, std::string> bodyAndEventForSessionLog();
    static std::pair<std::string, std::string> bodyAndEvent(int64_t appStatus, const std::string& savedVersion,
                                                            const std::string& projVersion);
    void sendSessionLog(VantorRecordLogger& logger);

private:
    std::optional<VantorConfiguration> config_;
    VantorLogMiddleware::Options hubOptions_;
};
