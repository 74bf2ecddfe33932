/*
 * Picks the folder of the local log, has LogManager build its logger there and prunes old files.
 * logLine first runs checkLog, which rebuilds the logger when the folder has changed or the day's
 * file is gone, and then passes the line on. Settings live in a store outside the instance, so
 * they can be set before first use; setup reads them, and a later setSettings rebuilds the logger.
 * The folder provider may itself log, so a thread-local flag stops the checks from recursing.
 */
#include "app/logging/YVDriveLogMgr.h"

#include "app/logging/Immortal.h"
#include "app/logging/LogFilePermissions.h"
#include "app/logging/LogHelperMac.h"
#include "app/logging/LogManager.h"
#include "app/logging/YVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLevelInfo = 2;
constexpr int kLevelError = 4;
constexpr int kMaxFiles = 30;
// After a failed build for a folder, the next attempt for the same folder waits this long, so an
// unwritable folder does not cost a build on every line.
constexpr auto kRebuildRetryDelay = std::chrono::seconds(1);

// The settings object is never changed in place: setSettings swaps in a new one under the mutex,
// and readers keep the snapshot they took.
struct SettingsStore
{
    std::mutex mutex;
    std::shared_ptr<const YVDriveLogMgr::Settings> settings =
        std::make_shared<const YVDriveLogMgr::Settings>(YVDriveLogMgr::defaultSettings());
    bool instanceCreated = false;
};

SettingsStore& settingsStore()
{
    static Immortal<SettingsStore> store;
    return store.value;
}

// The lock covers only the copy of the pointer. Callers run the folder provider after it is
// released, since a provider that logs comes back here and would lock the same mutex twice.
std::shared_ptr<const YVDriveLogMgr::Settings> currentSettings()
{
    auto& store = settingsStore();
    std::lock_guard lock(store.mutex);
    return store.settings;
}

// Set while this thread checks the log file, so a folder provider that logs cannot recurse.
thread_local bool tCheckingLog = false;

YVDriveLogMgr::WallTime toWallTime(const struct timespec& time)
{
    return YVDriveLogMgr::WallTime(std::chrono::duration_cast<YVDriveLogMgr::WallTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

} // namespace

YVDriveLogMgr::Settings YVDriveLogMgr::defaultSettings()
{
    return Settings{};
}

YVDriveLogMgr& YVDriveLogMgr::shareInstance()
{
    static Immortal<YVDriveLogMgr> immortal;
    YVDriveLogMgr& instance = immortal.value;
    // Set-up asks the folder provider, which may log: such a line on this thread takes the instance as it
    // is (its line waits for the logger) instead of waiting for the set-up it is part of.
    if (!tCheckingLog)
        std::call_once(instance.setupOnce_, [&] {
            tCheckingLog = true;
            instance.setup();
            tCheckingLog = false;
            // Marked only after setup has finished; until then setSettings just stores, without a
            // rebuild.
            auto& store = settingsStore();
            std::lock_guard lock(store.mutex);
            store.instanceCreated = true;
        });
    return instance;
}

YVDriveLogMgr::YVDriveLogMgr() = default;

void YVDriveLogMgr::setSettings(Settings settings)
{
    auto& store = settingsStore();
    bool created = false;
    {
        std::lock_guard lock(store.mutex);
        store.settings = std::make_shared<const Settings>(std::move(settings));
        created = store.instanceCreated;
    }
    // Runs outside the store's lock because initSPDLog reads the settings again. The path is
    // cleared first, as LogManager's init skips a folder that is already configured and a new
    // server key for it would not take effect.
    if (created) {
        auto& manager = shareInstance();
        manager.clearConfigPath();
        manager.initSPDLog();
    }
}

std::string YVDriveLogMgr::logDirectory()
{
    const auto settings = currentSettings();
    const std::string personal = settings->personalLogDirectory ? settings->personalLogDirectory() : std::string();
    return personal.empty() ? std::string() : personal + "/" + kLogFolderName;
}

std::string YVDriveLogMgr::targetLogFolder()
{
    std::string folder = logDirectory();
    return folder.empty() ? LogHelperMac::instance().getLogPath() : folder;
}

void YVDriveLogMgr::setup()
{
    // Pruning comes before the logger is built, so it does not delete a day file that this set-up
    // has just opened.
    checkLogfile(logDirectory());
    initSPDLog();
}

void YVDriveLogMgr::initSPDLog()
{
    const std::string folder = logDirectory();
    auto& helper = LogHelperMac::instance();
    // Without a personal folder the helper keeps the path it has, and the log goes there.
    if (!folder.empty())
        helper.setLogPath(folder);
    auto logDir = std::make_shared<std::string>(helper.getLogPath());
    LogFilePermissions::makeFolderPrivate(*logDir);
    const LogConfig config(logDir, 0, 0, kMaxFiles, currentSettings()->serverPublicKey, false, 0, 0);
    const bool built = LogManager::instance().init(config);
    {
        // An empty failedFolder_ means the last build succeeded; checkLog reads both fields under
        // the same lock to space out its retries.
        std::lock_guard lock(rebuildMutex_);
        failedFolder_ = built ? std::string() : *logDir;
        failedAt_ = std::chrono::steady_clock::now();
    }
    // Goes straight to LogManager: logLine would start another checkLog from within the set-up.
    LogManager::log(kLevelInfo, fmt::format("Log path set from UI: {}", folder), false);
}

void YVDriveLogMgr::clearConfigPath()
{
    LogManager::instance().clearConfigPath();
}

void YVDriveLogMgr::checkLog()
{
    // The folder provider may log itself; its lines skip this check instead of recursing into it.
    if (tCheckingLog)
        return;
    tCheckingLog = true;
    // Clears the flag on each way out; left set, it would keep this thread from checking the log
    // again.
    struct Reset
    {
        ~Reset() { tCheckingLog = false; }
    } reset;
    if (checkLogExist())
        return;
    {
        std::lock_guard lock(rebuildMutex_);
        const bool retryTooSoon = !failedFolder_.empty() && failedFolder_ == targetLogFolder() &&
                                  std::chrono::steady_clock::now() - failedAt_ < kRebuildRetryDelay;
        if (retryTooSoon || checkLogExist())
            return;
    }
    clearConfigPath();
    initSPDLog();
}

bool YVDriveLogMgr::checkLogExist()
{
    const std::string folder = targetLogFolder();
    if (folder.empty())
        return true; // nowhere to write: a rebuild would change nothing
    // A day file of the same name may lie in the folder while the logger writes elsewhere (a user who
    // comes back after lines went to the cache folder): the logger must write to this folder.
    const auto logDir = LogManager::instance().config().logDir;
    if (!logDir || *logDir != folder)
        return false;
    const std::string name = LogManager::instance().fileName();
    if (name.empty())
        return false;
    struct stat info
    {
    };
    // The file may have been deleted while the logger still has it open; its lines would then go
    // to a file without a name, so a missing file asks for a rebuild.
    return stat(fmt::format("{}/{}", folder, name).c_str(), &info) == 0;
}

void YVDriveLogMgr::logInfo(std::string_view category, std::string_view message)
{
    logLine(kLevelInfo, category, message);
}

void YVDriveLogMgr::logError(std::string_view category, std::string_view message)
{
    logLine(kLevelError, category, message);
}

void YVDriveLogMgr::logFatal(std::string_view category, std::string_view message)
{
    logLine(kLevelError, category, message);
}

void YVDriveLogMgr::logLine(int level, std::string_view category, std::string_view message)
{
    checkLog();
    LogManager::log(level, fmt::format("{}, {}", category, message), false);
}

void YVDriveLogMgr::checkLogfile(const std::string& folder)
{
    checkLogfileLimitBySize(folder);
}

void YVDriveLogMgr::checkLogfileLimitBySize(const std::string& folder)
{
    if (folder.empty())
        return;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // Day files are named by date: the newest comes first.
    std::sort(names.begin(), names.end(), std::greater<>());
    uint64_t total = 0;
    bool overLimit = false;
    // The file that reaches the limit goes too, with everything after it. With a limit of 100 and
    // sizes 60, 30, 20 and 5 from the newest on, the sum reaches 110 at the third, so the last two
    // are removed.
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (!overLimit) {
            total += fileSizeAtPath(path);
            overLimit = total >= kLogSizeLimit;
        }
        if (overLimit)
            removeFile(path);
    }
}

void YVDriveLogMgr::cleanOverTimeLogs()
{
    // Folder and time are read when the block runs, not when it is queued.
    platform::DispatchQueue::global().async(
        [] { removeOverTimeLogs(logDirectory(), platform::Clock::shared().now()); });
}

void YVDriveLogMgr::removeOverTimeLogs(const std::string& folder, WallTime now)
{
    if (folder.empty())
        return;
    // Paths are collected before anything is removed, so the walk does not run through folders
    // that are vanishing. An old folder goes with all its contents; entries listed beneath it then
    // have no attributes and are skipped.
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().string());
    for (const std::string& entry : entries) {
        const auto attributes = fileAttributesWithFilePath(entry);
        if (attributes && now - attributes->modificationDate > kLogAgeLimit)
            removeFile(entry);
    }
}

void YVDriveLogMgr::postLogSize()
{
    YVLogInfo(YVLogCategoryLogin, "local log size: {}", fileSizeTotalNumberWithDirectory(logDirectory()));
}

double YVDriveLogMgr::fileSizeTotalNumberWithDirectory(const std::string& folder)
{
    if (folder.empty())
        return 0;
    uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (const auto attributes = fileAttributesWithFilePath(it->path().string());
            attributes && !attributes->isDirectory)
            total += attributes->size;
    return static_cast<double>(total);
}

double YVDriveLogMgr::fileSizeNumberWithFilePath(const std::string& path)
{
    return static_cast<double>(fileSizeAtPath(path));
}

uint64_t YVDriveLogMgr::fileSizeAtPath(const std::string& path)
{
    const auto attributes = fileAttributesWithFilePath(path);
    return attributes ? attributes->size : 0;
}

std::optional<YVDriveLogMgr::FileAttributes> YVDriveLogMgr::fileAttributesWithFilePath(const std::string& path)
{
    struct stat info
    {
    };
    // lstat describes a symbolic link itself, so the size and age are the link's and not its
    // target's.
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileAttributes{static_cast<uint64_t>(info.st_size), toWallTime(info.st_mtim), S_ISDIR(info.st_mode)};
}

void YVDriveLogMgr::removeFile(const std::string& path)
{
    // Clean-up is best effort: an entry that cannot be removed stays, and the caller goes on with
    // the next.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string YVDriveLogMgr::getLogPath()
{
    // The provider is asked once per instance, and later calls reuse its answer; only the date is
    // fresh.
    std::call_once(parentOnce_, [this] {
        const auto settings = currentSettings();
        logParentPath_ = settings->personalLogDirectory ? settings->personalLogDirectory() : std::string();
    });
    // The first 10 characters of "YYYY-MM-DD HH:MM:SS.mmm" are the date.
    const std::string today = currentTimeString(false).substr(0, 10);
    return fmt::format("{}/{}/{}.log", logParentPath_, kLogFolderName, today);
}
