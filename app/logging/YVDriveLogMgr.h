#pragma once

#include "app/logging/LogConfig.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The application's face of the local log: configures the local log manager for the current user's
// log folder ("drive-logs" in the per-user folder), writes the category-tagged lines of the log
// functions, rebuilds the logger when the day's file has vanished, and keeps the folder under a size
// and an age limit. The folder is computed afresh by every operation, so it follows the current user.
class YVDriveLogMgr
{
public:
    using WallTime = std::chrono::system_clock::time_point;

    struct Settings
    {
        // The current user's per-user folder; empty while no user is known. None by default: the foundation
        // installs the preferences' (YVFoundationServices) at start.
        std::function<std::string()> personalLogDirectory;
        // The log cipher's server key, 128 hexadecimal digits.
        std::string serverPublicKey = kLogServerPublicKey;
    };

    struct FileAttributes
    {
        uint64_t size = 0;
        WallTime modificationDate;
        bool isDirectory = false;
    };

    static constexpr const char* kLogFolderName = "drive-logs";
    static constexpr uint64_t kLogSizeLimit = 838'860'800;         // 800 MiB
    static constexpr std::chrono::seconds kLogAgeLimit{1'296'000}; // 15 days

    static Settings defaultSettings();
    // The one facade; the first call applies the size limit and configures the local log.
    static YVDriveLogMgr& shareInstance();
    // Replaces the settings; a facade that exists already rebuilds its logger for them.
    static void setSettings(Settings settings);

    void setup();
    void initSPDLog();
    void clearConfigPath();
    // Rebuilds the logger when the day's file is not in the current log folder.
    void checkLog();
    bool checkLogExist();

    void logInfo(std::string_view category, std::string_view message);
    void logError(std::string_view category, std::string_view message);
    void logFatal(std::string_view category, std::string_view message);

    void checkLogfile(const std::string& folder);
    // Keeps the newest entries (by name) of the folder while their total stays below the size limit.
    void checkLogfileLimitBySize(const std::string& folder);
    // Removes, in the background, every entry below the log folder older than the age limit.
    static void cleanOverTimeLogs();
    static void removeOverTimeLogs(const std::string& folder, WallTime now);
    // Logs the total size of the log folder.
    void postLogSize();

    static double fileSizeTotalNumberWithDirectory(const std::string& folder);
    static double fileSizeNumberWithFilePath(const std::string& path);
    static uint64_t fileSizeAtPath(const std::string& path);
    static std::optional<FileAttributes> fileAttributesWithFilePath(const std::string& path);
    static void removeFile(const std::string& path);

    // A path in the "drive-logs" folder of the per-user folder known at the first call, named by today.
    std::string getLogPath();
    // The current user's log folder; empty while no user is known.
    static std::string logDirectory();

    // Sends the current user's logs to the log storage (defined by yv_logging_reporting):
    // the folder of getLogPath(). The callbacks run on the upload queue.
    void uploadLogsSuccess(std::function<void()> success, std::function<void()> failure);
    // Without a current user id only `failure` runs; otherwise the callbacks replace the upload's and the
    // user folder above `logFolder` is sent.
    static void sendLog(const std::string& logFolder, std::function<void()> success, std::function<void()> failure);

private:
    template <typename T> friend union Immortal;
    YVDriveLogMgr();
    void logLine(int level, std::string_view category, std::string_view message);
    // The folder the logger writes to: the user's log folder, else the log helper's path.
    static std::string targetLogFolder();

    std::once_flag setupOnce_;
    std::mutex rebuildMutex_;
    std::string failedFolder_;
    std::chrono::steady_clock::time_point failedAt_{};
    std::once_flag parentOnce_;
    std::string logParentPath_;
};
