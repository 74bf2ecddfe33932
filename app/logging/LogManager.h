#pragma once

#include "app/logging/LogConfig.h"
#include "platform/dispatch/TimedMutex.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
} // namespace spdlog
class daily_crypto_file_sink;

// Owner of the local logger: builds it on spdlog with the encrypted daily file sink, formats each
// local line with its time stamp, and holds the lines that arrive while no logger is ready. Levels are
// spdlog's: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 critical.
//
// Any thread may log. `pendingMutex_` guards the waiting lines and the building of a logger; a ready
// logger is used without it (its sinks lock themselves).
class LogManager
{
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Filter = std::function<bool(const std::string&)>;

    // Lines kept while no logger is ready; beyond it the oldest go and one line tells how many.
    static constexpr size_t kMaxPendingLines = 10'000;
    static constexpr auto kPendingWait = std::chrono::milliseconds(2000);
    static constexpr auto kFlushInterval = std::chrono::seconds(5);
    static constexpr const char* kLoggerName = "yorvi_log";
    static constexpr const char* kAsyncLoggerName = "yorvi_log_console";
    static constexpr const char* kFilePattern = "yorvi_%Y%m%d.slog";

    // The process's manager. Tests may make managers of their own.
    static LogManager& instance();
    LogManager();
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // Formats and writes one line through the process's manager; a debug line (1) only when forced.
    static void log(int level, std::string_view text, bool force);
    // The same through this manager.
    void logLine(int level, std::string_view text, bool force);
    // "<marker>[<local time>]<text>": U+1F621 before error lines (4), U+1F92C before critical ones (5).
    static std::string formatLine(int level, std::string_view text, TimePoint when);

    // Hands a formatted line to the logger, or keeps it until a logger is ready.
    void write(int level, std::string line, TimePoint when);
    // Makes `config` current and builds its logger, unless the same folder is configured already.
    // False when the build failed (the previous logger stays).
    bool init(const LogConfig& config);
    // Installs a logger as the current one, with the error handler, level and pattern of the local log.
    void configDefault(const std::shared_ptr<spdlog::logger>& logger);
    void clearConfigPath();
    // Name of the day's file the current logger writes; empty without one.
    std::string fileName();
    LogConfig config();
    // Writes out what the current logger holds.
    void flush();
    // At exit: builds no logger from now on (the logger registry goes next) and writes out the rest.
    void closeForExit();

    // Deletes the log files of the older formats in the log folder.
    bool removeOldLogs();
    // Sorted names (or paths) of the folder's regular files that the filter accepts.
    std::vector<std::string> listFiles(const std::string& folder, bool withFolder, const Filter& filter);
    bool removeFiles(const std::string& folder, const Filter& filter);

private:
    struct PendingLine
    {
        int level;
        std::string line;
        TimePoint when;
    };

    void queue(int level, std::string line, TimePoint when);
    void drainPending(spdlog::logger& logger);
    void buildLogger(const LogConfig& config);
    void reportPlainTextOnce();
    void handleLoggerError(const std::string& text);

    platform::TimedMutex pendingMutex_;
    std::deque<PendingLine> pending_;
    std::atomic<bool> hasPending_{false};
    std::atomic<size_t> dropped_{0};
    std::atomic<bool> configuring_{false};

    std::mutex initMutex_; // one build at a time
    bool closed_ = false;  // under initMutex_: the process is exiting, nothing more is built
    bool plainTextReported_ = false; // under initMutex_: the unusable server key was logged once
    std::mutex configMutex_;
    LogConfig config_;
    std::shared_ptr<daily_crypto_file_sink> sink_;
    std::shared_ptr<spdlog::details::thread_pool> threadPool_;
    // The ready logger, swapped while other threads log. Behind a mutex of its own rather than in a
    // std::atomic<std::shared_ptr>: this standard library releases that one's internal lock after a load with
    // no ordering, so a swap right after a load races with it on the stored pointer.
    class LoggerSlot
    {
    public:
        std::shared_ptr<spdlog::logger> load() const
        {
            std::lock_guard lock(mutex_);
            return logger_;
        }
        std::shared_ptr<spdlog::logger> exchange(std::shared_ptr<spdlog::logger> logger)
        {
            std::lock_guard lock(mutex_);
            logger_.swap(logger);
            return logger;
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<spdlog::logger> logger_;
    };
    LoggerSlot logger_;
};

// Local time "YYYY-MM-DD HH:MM:SS.mmm" ("YYYY-MM-DD-HH:MM:SS.mmm" when dashed).
std::string currentTimeString(bool dashed);
std::string currentTimeString(bool dashed, std::chrono::system_clock::time_point when);
