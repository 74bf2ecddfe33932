/*
 * Collects the settings of the process-wide logger and applies them in build(). Setters either
 * forward to the inner builder at once or keep the value in a member. The kept values reach the
 * global settings and the hub options only if this build is the one that creates the logger, so a
 * builder that loses leaves the process's settings untouched.
 */
#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Logger/VantorAppLogger.h"
#include "VantorSDK/Logger/VantorRecordLogger.h"

#include <fmt/format.h>

namespace {

// The library's folders of a program that names none.
constexpr const char* kDefaultApplicationId = "com.calvero.vantor.app";

} // namespace

// The inner builder is given the members, not the parameters, which have been moved from by then.
// This relies on server_ and projVersion_ being declared before builder_.
VantorAppLoggerBuilder::VantorAppLoggerBuilder(std::string server, std::string txtToken, std::string projVersion)
    : server_(std::move(server)), projVersion_(std::move(projVersion)), builder_(server_, txtToken, projVersion_)
{
    hubOptions_.applicationId = kDefaultApplicationId;
    hubOptions_.appVersion = projVersion_;
    // The defaults pass through the same range checks as a caller's values.
    setStorageSize(VantorAppLoggerSettings::kDefaultStorageSize);
    setFlushTimeInterval(VantorAppLoggerSettings::kDefaultFlushTimeInterval);
    setFlushOnceCount(VantorAppLoggerSettings::kDefaultFlushOnceCount);
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setUserId(const std::string& userId)
{
    builder_.setUserId(userId);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setCategory(const std::string& category)
{
    builder_.setCategory(category);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setBuildNumber(const std::string& buildNumber)
{
    builder_.setBuildNumber(buildNumber);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setLoggerLevel(unsigned level)
{
    builder_.setLoggerLevel(level);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::addAttribute(const std::string& key, const std::string& value)
{
    builder_.addAttribute(key, value);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::removeAttribute(const std::string& key)
{
    builder_.removeAttribute(key);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::enableConsole()
{
    builder_.enableConsole();
    return *this;
}

// The full 64-bit value is kept for sessionMode(), while the inner builder receives it narrowed to
// unsigned.
VantorAppLoggerBuilder& VantorAppLoggerBuilder::setSessionMode(uint64_t mode)
{
    sessionMode_ = mode;
    builder_.setSessionMode(static_cast<unsigned>(mode));
    return *this;
}

// Only noted here; the global switch changes in build().
VantorAppLoggerBuilder& VantorAppLoggerBuilder::enableDebug()
{
    debug_ = true;
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::enableClientSymbolication()
{
    clientSymbolication_ = true;
    return *this;
}

// Values 200 and limit 100 for storageSize give "Failed to set storageSize,200 is greater than the
// max value(100)". The caller passes the limit that was crossed.
std::string VantorAppLoggerBuilder::warnString(const std::string& name, int64_t value, int64_t limit)
{
    const bool greater = value > limit;
    return fmt::format("Failed to set {},{} is {} than the {} value({})", name, value, greater ? "greater" : "less",
                       greater ? "max" : "min", limit);
}

// Both bounds are allowed values. For a range of 10 to 100, a 5 is reported against 10 and a 200
// against 100, and the field keeps its earlier value in both cases.
void VantorAppLoggerBuilder::setValidated(const char* name, int64_t value, int64_t low, int64_t high, int64_t& field)
{
    if (value >= low && value <= high) {
        field = value;
        return;
    }
    VantorDiagLog(4, "{}", warnString(name, value, value < low ? low : high));
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setStorageSize(int64_t megabytes)
{
    setValidated("storageSize", megabytes, VantorAppLoggerSettings::kMinStorageSize,
                 VantorAppLoggerSettings::kMaxStorageSize, storageSize_);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setFlushTimeInterval(int64_t seconds)
{
    setValidated("flushTimeInterval", seconds, VantorAppLoggerSettings::kMinFlushTimeInterval,
                 VantorAppLoggerSettings::kMaxFlushTimeInterval, flushTimeInterval_);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setFlushOnceCount(int64_t count)
{
    setValidated("flushOnceCount", count, VantorAppLoggerSettings::kMinFlushOnceCount,
                 VantorAppLoggerSettings::kMaxFlushOnceCount, flushOnceCount_);
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setCrashCallback(VantorAppLoggerSettings::CrashCallback callback)
{
    crashCallback_ = std::move(callback);
    return *this;
}

// The id travels with the hub options, which are handed over in build(), so a call after that has
// no effect on the logger made.
VantorAppLoggerBuilder& VantorAppLoggerBuilder::setApplicationId(const std::string& applicationId)
{
    hubOptions_.applicationId = applicationId;
    return *this;
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setFlushOptions(const VantorFlushTimer::Options& options)
{
    hubOptions_.flush = options;
    return *this;
}

std::shared_ptr<VantorLogger> VantorAppLoggerBuilder::build()
{
    // A quick answer for the usual repeat call. It is not the guard against two loggers: another
    // thread may still get in before adopt(), which checks again under its lock.
    if (auto existing = VantorAppLogger::getLogger()) {
        // An installed logger (a test's memory logger) simply stands in for the build.
        if (!VantorAppLogger::isInstalledLogger())
            VantorDiagLog(4, "AppLogger has been created!");
        return existing;
    }
    // Stays null when adopt() finds a logger already there and never runs the lambda, which is how
    // the code below knows whether this call made the logger.
    std::shared_ptr<VantorRecordLogger> built;
    auto logger = VantorAppLogger::adopt([this, &built]() -> std::shared_ptr<VantorLogger> {
        // The settings are written before the inner build so that they are in place while the
        // logger is being made. All of this runs under the shared logger's mutex, so nothing in it
        // may ask VantorAppLogger for the logger.
        VantorAppLoggerSettings::setEnableDebug(debug_);
        VantorAppLoggerSettings::setEnableClientSymbolication(clientSymbolication_);
        VantorAppLoggerSettings::setStorageSize(storageSize_);
        VantorAppLoggerSettings::setFlushTimeInterval(flushTimeInterval_);
        VantorAppLoggerSettings::setFlushOnceCount(flushOnceCount_);
        VantorAppLoggerSettings::setCrashCallback(crashCallback_);
        builder_.setHubOptions(hubOptions_);
        built = builder_.build();
        return built;
    });
    // Crash capture starts once the shared logger exists: its records carry this logger's keys.
    if (built && logger == built)
        VantorLogMiddleware::enableCrashMonitor(built->reportServer(), built->crashAttributes());
    return logger;
}
