#pragma once

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Logger/VantorLogger.h"

#include <functional>
#include <memory>

// The facade of the one process-wide logger of the library.
class VantorAppLogger
{
public:
    // The shared logger; null before the first build.
    static std::shared_ptr<VantorLogger> getLogger();
    // Makes `logger` the shared logger unless one exists, so later builds answer it (tests install a
    // VantorMemoryLogger this way); answers the shared logger.
    static std::shared_ptr<VantorLogger> installLogger(std::shared_ptr<VantorLogger> logger);
    // True when the shared logger came from installLogger rather than a build.
    static bool isInstalledLogger();
    // Asks the flush timer for an upload now.
    static void flush();
    // Removes every stored record and every upload body file.
    static void clearLocalLogs();

    // The library's process-wide settings (see VantorAppLoggerSettings for their ranges and defaults).
    static bool enableDebug() { return VantorAppLoggerSettings::enableDebug(); }
    static void setEnableDebug(bool enable) { VantorAppLoggerSettings::setEnableDebug(enable); }
    static bool enableClientSymbolication() { return VantorAppLoggerSettings::enableClientSymbolication(); }
    static void setEnableClientSymbolication(bool enable)
    {
        VantorAppLoggerSettings::setEnableClientSymbolication(enable);
    }
    static int64_t storageSize() { return VantorAppLoggerSettings::storageSize(); }
    static void setStorageSize(int64_t megabytes) { VantorAppLoggerSettings::setStorageSize(megabytes); }
    static int64_t flushTimeInterval() { return VantorAppLoggerSettings::flushTimeInterval(); }
    static void setFlushTimeInterval(int64_t seconds) { VantorAppLoggerSettings::setFlushTimeInterval(seconds); }
    static int64_t flushOnceCount() { return VantorAppLoggerSettings::flushOnceCount(); }
    static void setFlushOnceCount(int64_t count) { VantorAppLoggerSettings::setFlushOnceCount(count); }
    static VantorAppLoggerSettings::CrashCallback crashCallback() { return VantorAppLoggerSettings::crashCallback(); }
    static void setCrashCallback(VantorAppLoggerSettings::CrashCallback callback)
    {
        VantorAppLoggerSettings::setCrashCallback(std::move(callback));
    }

private:
    friend class VantorAppLoggerBuilder;
    // Keeps `logger` as the shared logger unless one exists; answers the shared logger.
    static std::shared_ptr<VantorLogger> adopt(const std::function<std::shared_ptr<VantorLogger>()>& make);
};
