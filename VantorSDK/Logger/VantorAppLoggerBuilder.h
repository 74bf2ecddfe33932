#pragma once

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Logger/VantorLoggerBuilder.h"
#include "VantorSDK/Logger/VantorLogger.h"

#include <cstdint>
#include <memory>
#include <string>

// Builder of the one process-wide logger: server host, project token and project version, then chained setters,
// then build(). Only the first build of the process makes a logger (the library's record logger, which starts
// the hub); later builds answer it and ignore what was set on them.
class VantorAppLoggerBuilder
{
public:
    VantorAppLoggerBuilder(std::string server, std::string txtToken, std::string projVersion);

    VantorAppLoggerBuilder& setUserId(const std::string& userId);
    VantorAppLoggerBuilder& setCategory(const std::string& category);
    VantorAppLoggerBuilder& setBuildNumber(const std::string& buildNumber);
    VantorAppLoggerBuilder& setLoggerLevel(unsigned level);
    VantorAppLoggerBuilder& addAttribute(const std::string& key, const std::string& value);
    VantorAppLoggerBuilder& removeAttribute(const std::string& key);
    VantorAppLoggerBuilder& enableConsole();
    VantorAppLoggerBuilder& setSessionMode(uint64_t mode);
    VantorAppLoggerBuilder& enableDebug();
    VantorAppLoggerBuilder& enableClientSymbolication();
    // 10 to 100 MB; 5 to 30 s; 20 to 100 records. Outside the range: a warning line, the value is kept.
    VantorAppLoggerBuilder& setStorageSize(int64_t megabytes);
    VantorAppLoggerBuilder& setFlushTimeInterval(int64_t seconds);
    VantorAppLoggerBuilder& setFlushOnceCount(int64_t count);
    VantorAppLoggerBuilder& setCrashCallback(VantorAppLoggerSettings::CrashCallback callback);
    // Where the library keeps its files on this machine: "<data home>/<id>/" and "<config home>/<id>/".
    VantorAppLoggerBuilder& setApplicationId(const std::string& applicationId);
    // How the flush timer uploads (tests: a short interval, a lower body-file limit).
    VantorAppLoggerBuilder& setFlushOptions(const VantorFlushTimer::Options& options);

    std::shared_ptr<VantorLogger> build();

    VantorLoggerBuilder& builder() { return builder_; }
    const std::string& server() const { return server_; }
    const std::string& projVersion() const { return projVersion_; }
    uint64_t sessionMode() const { return sessionMode_; }
    int64_t storageSize() const { return storageSize_; }
    int64_t flushTimeInterval() const { return flushTimeInterval_; }
    int64_t flushOnceCount() const { return flushOnceCount_; }

    // "Failed to set <name>,<value> is greater than the max value(<limit>)" (or less / min).
    static std::string warnString(const std::string& name, int64_t value, int64_t limit);

private:
    // Stores `value` in `field` when it lies in [low, high]; otherwise the warning line, the field unchanged.
    static void setValidated(const char* name, int64_t value, int64_t low, int64_t high, int64_t& field);

    std::string server_;
    std::string projVersion_;
    VantorLoggerBuilder builder_;
    VantorLogMiddleware::Options hubOptions_;
    uint64_t sessionMode_ = 0;
    bool debug_ = false;
    bool clientSymbolication_ = false;
    int64_t storageSize_ = 100;
    int64_t flushTimeInterval_ = 5;
    int64_t flushOnceCount_ = 50;
    VantorAppLoggerSettings::CrashCallback crashCallback_;
};
