#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The library's process-wide settings. The facade's builder writes them once at its first build; every part
// of the library reads them when it needs them, and the getters apply their ranges and defaults at each read.
// Safe from any thread.
class VantorAppLoggerSettings
{
public:
    using CrashCallback = std::function<void()>;

    static constexpr int64_t kDefaultStorageSize = 100; // megabytes
    static constexpr int64_t kMinStorageSize = 10;
    static constexpr int64_t kMaxStorageSize = 100;
    static constexpr int64_t kDefaultFlushTimeInterval = 5; // seconds
    static constexpr int64_t kMinFlushTimeInterval = 5;
    static constexpr int64_t kMaxFlushTimeInterval = 30;
    static constexpr int64_t kDefaultFlushOnceCount = 50; // records per upload
    static constexpr int64_t kMinFlushOnceCount = 20;
    static constexpr int64_t kMaxFlushOnceCount = 100;

    static bool enableDebug();
    static void setEnableDebug(bool enable);
    // Client symbolication is on in every configuration: the getter answers true whatever was stored.
    static bool enableClientSymbolication();
    static void setEnableClientSymbolication(bool enable);

    // The stored value when 10 to 100 MB, else 100.
    static int64_t storageSize();
    static void setStorageSize(int64_t megabytes);
    // The stored value when 5 to 30 s, else 5.
    static int64_t flushTimeInterval();
    static void setFlushTimeInterval(int64_t seconds);
    // The stored value when 20 to 100, else 50.
    static int64_t flushOnceCount();
    static void setFlushOnceCount(int64_t count);

    static CrashCallback crashCallback();
    // An empty callback is ignored: the earlier one stays.
    static void setCrashCallback(CrashCallback callback);

    // The token, "@" and the host of the server URL (no scheme, port or path).
    static std::string getInstanceIdentifyByServer(const std::string& serverUrl, const std::string& token);
    static void saveInstanceIdentify(const std::string& identify);
    static bool containsInstanceIdentify(const std::string& identify);

    // Back to a fresh process's values (tests).
    static void reset();
};
