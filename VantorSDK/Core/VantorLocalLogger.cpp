/*
 * Sends the library's own diagnostic messages to console loggers, one per category, created on
 * first use. The two overloads that take the level first filter the message and pass it to the
 * last one, which applies no filter of its own.
 */
#include "VantorSDK/Core/VantorLocalLogger.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "platform/core/NoDestructor.h"

namespace {

// "a/b.cpp" gives "b.cpp"; a path without a slash is returned whole.
std::string_view lastPathComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool consoleCopyAllowed()
{
#ifdef NDEBUG
    return VantorAppLoggerSettings::enableDebug();
#else
    return true;
#endif
}

} // namespace

VantorLocalLogger& VantorLocalLogger::sharedInstance()
{
    static platform::NoDestructor<VantorLocalLogger> instance;
    return *instance;
}

// Levels above 3 always pass; the others need the debug setting.
bool VantorLocalLogger::isEnabled(unsigned level)
{
    return level > 3 || VantorAppLoggerSettings::enableDebug();
}

void VantorLocalLogger::log(unsigned level, std::string_view file, std::string_view function, int64_t line,
                            int64_t context, std::string_view message)
{
    if (!isEnabled(level))
        return;
    log(message, level, std::string(VANTOR_OS_LOG_DUBUG_CATEGORY), lastPathComponent(file), function, line, context);
}

// The level plays no part in this filter: with NDEBUG defined and debug off, even a high level is
// dropped.
void VantorLocalLogger::log(unsigned level, const std::string& category, std::string_view message)
{
    if (!consoleCopyAllowed())
        return;
    log(message, level, category, "NOTFOUND", "NOTFOUND", -1, -1);
}

void VantorLocalLogger::log(std::string_view message, unsigned level, const std::optional<std::string>& category,
                            std::string_view file, std::string_view function, int64_t line, int64_t context)
{
    VantorLogMessage entry{std::string(message), level, std::string(file), std::string(function), line, context};
    sharedInstance().loggerFor(category).log(entry);
}

VantorConsoleLogger& VantorLocalLogger::loggerFor(const std::optional<std::string>& category)
{
    // A missing category shares its entry with the default key.
    const std::string key = category.value_or(std::string(VANTOR_LOGGER_CATEGORY_KEY));
    std::lock_guard lock(mutex_);
    // The returned reference is used after the lock is released, so an entry must stay in the map
    // once made.
    auto& logger = localLoggers_[key];
    if (!logger)
        logger = std::make_unique<VantorConsoleLogger>(category);
    return *logger;
}
