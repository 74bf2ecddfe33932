#pragma once

#include "app/logging/VantorLog.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class VantorLogger;
namespace platform {
class Clock;
class DispatchTimer;
} // namespace platform

// The process-wide batcher of remote log records. Lines of one category and level that arrive within one
// 50 ms window, opened by the first line of a batch, become one record whose text holds one stamped line per
// call; when the window closes the records go to the log library's logger, in the order of their first line.
class YVLogRecord
{
public:
    struct Settings
    {
        // The log-collection host of the deployment (the library adds scheme and path).
        std::string serverHost;
        // The project token of the log-collection service; never logged.
        std::string txtToken;
        // The application's version, short version and build joined by a dot.
        std::string projVersion;
    };

    static constexpr auto kFlushInterval = std::chrono::milliseconds(50);
    static constexpr uint64_t kSessionMode = 2;
    // The log-collection host of the deployment.
    static constexpr const char* kServerHost = "vantor-log.kaltopemra.example";

    static Settings defaultSettings();
    // The one batcher; the first call builds the library's logger.
    static YVLogRecord& shared();

    // A batcher over a given logger whose timer runs on `clock` (tests).
    YVLogRecord(std::shared_ptr<VantorLogger> logger, platform::Clock& clock);
    ~YVLogRecord();
    YVLogRecord(const YVLogRecord&) = delete;
    YVLogRecord& operator=(const YVLogRecord&) = delete;

    std::shared_ptr<VantorLogger> logger() const { return vantorLogger_; }
    // Adds one line to the record of its category name and level (0 debug .. 4 fatal).
    void addVantorLog(std::string_view message, uint64_t level, std::string_view errorCode);
    // Hands every batched record to the logger and empties the batch.
    void logToVantor();

private:
    struct TimerTarget;
    // Stops the timer and waits for a flush that is running; later lines stay in the batch.
    void stopTimer();

    std::vector<VantorLog> cache_;
    std::unique_ptr<platform::DispatchTimer> timer_;
    std::shared_ptr<VantorLogger> vantorLogger_;
    std::mutex lock_;
    // Lets the timer's handler know whether the batcher still exists.
    std::shared_ptr<TimerTarget> timerTarget_;
};
