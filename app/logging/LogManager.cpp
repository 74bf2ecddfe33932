#include "app/logging/LogManager.h"

#include "app/logging/Immortal.h"
#include "app/logging/daily_crypto_file_sink.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/registry.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr const char* kErrorMarker = "\xF0\x9F\x98\xA1";    // U+1F621
constexpr const char* kCriticalMarker = "\xF0\x9F\xA4\xAC"; // U+1F92C
constexpr size_t kAsyncQueueSize = 8192;
constexpr size_t kAsyncThreads = 1;

// A name read from its start, a part at a time; each step false once the name does not fit.
class NameReader
{
public:
    explicit NameReader(std::string_view name) : rest_(name) {}

    bool text(std::string_view part)
    {
        return rest_.starts_with(part) ? (rest_.remove_prefix(part.size()), true) : false;
    }
    // Between `least` and `most` characters of `kind`, as many as there are.
    template <typename Kind> bool run(Kind kind, std::size_t least, std::size_t most)
    {
        std::size_t count = 0;
        while (count < rest_.size() && count < most && kind(static_cast<unsigned char>(rest_[count])))
            ++count;
        rest_.remove_prefix(count);
        return count >= least;
    }
    bool digits(std::size_t least, std::size_t most) { return run(isDigit, least, most); }
    bool digits(std::size_t count) { return digits(count, count); }
    bool atEnd() const { return rest_.empty(); }

    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

private:
    std::string_view rest_;
};

// Files of the older log formats, removed from the log folder when a logger is built:
// "YYYY-MM-DD<spaces or dashes>hh_mm_ss.<3 to 10 digits>.mmap3" and "YYYY-MM-DD-hh_mm_ss" followed by
// ".<3 digits>_<8 digits>.xlog" or "_host_"/"_viewer_" and 32 word characters and ".xlog". Read by hand: a
// std::regex of these repetitions costs some 20 M instructions to compile at every start.
bool isOldLogName(std::string_view name)
{
    const auto time = [](NameReader& in) {
        return in.digits(2) && in.text("_") && in.digits(2) && in.text("_") && in.digits(2);
    };
    NameReader in(name);
    if (!(in.digits(4) && in.text("-") && in.digits(2) && in.text("-") && in.digits(2)))
        return false;
    NameReader xlog = in;
    const auto isSeparator = [](unsigned char c) { return c == '-' || c == ' ' || (c >= '\t' && c <= '\r'); };
    if (in.run(isSeparator, 1, std::string_view::npos) && time(in) && in.text(".") && in.digits(3, 10) &&
        in.text(".mmap3") && in.atEnd())
        return true;
    if (!(xlog.text("-") && time(xlog)))
        return false;
    const auto isWord = [](unsigned char c) {
        return NameReader::isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    NameReader session = xlog;
    const bool numbered = xlog.text(".") && xlog.digits(3) && xlog.text("_") && xlog.digits(8);
    const bool named = !numbered && (session.text("_host_") || session.text("_viewer_")) && session.run(isWord, 32, 32);
    NameReader& tail = numbered ? xlog : session;
    return (numbered || named) && tail.text(".xlog") && tail.atEnd();
}

// Set while this thread runs the logger's error handler, so a failing error line cannot loop.
thread_local bool tInErrorHandler = false;

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::tm localDate(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

spdlog::level::level_enum spdlogLevel(int level)
{
    if (level < spdlog::level::trace || level > spdlog::level::off)
        return spdlog::level::err;
    return static_cast<spdlog::level::level_enum>(level);
}

// "YYYY-MM-DD HH:MM:SS.mmm" appended to `out`. Every line has a time stamp: the local date and time of a
// second are worked out once per thread and second, only the milliseconds per line.
void appendTimeString(std::string& out, bool dashed, std::chrono::system_clock::time_point when)
{
    struct SecondText
    {
        int64_t second = std::numeric_limits<int64_t>::min();
        char text[20] = {}; // "YYYY-MM-DD HH:MM:SS"
        size_t length = 0;
    };
    thread_local SecondText cached;
    const auto millisSinceEpoch = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const int64_t second = millisSinceEpoch >= 0 ? millisSinceEpoch / 1000 : (millisSinceEpoch - 999) / 1000;
    const auto millis = static_cast<int>(millisSinceEpoch - second * 1000);
    if (second != cached.second) {
        const std::tm local = localDate(std::chrono::system_clock::time_point(std::chrono::seconds(second)));
        const auto end = fmt::format_to_n(cached.text, sizeof(cached.text), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                          local.tm_min, local.tm_sec);
        cached.length = std::min(end.size, sizeof(cached.text));
        cached.second = second;
    }
    const size_t start = out.size();
    out.append(cached.text, cached.length);
    if (dashed && cached.length > 10)
        out[start + 10] = '-';
    const char fraction[4] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    out.append(fraction, sizeof(fraction));
}

struct ClearOnExit
{
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag = false; }
};

bool hasFolder(const LogConfig& config)
{
    return config.logDir && !config.logDir->empty();
}

} // namespace

std::string currentTimeString(bool dashed)
{
    return currentTimeString(dashed, platform::Clock::shared().now());
}

std::string currentTimeString(bool dashed, std::chrono::system_clock::time_point when)
{
    std::string text;
    appendTimeString(text, dashed, when);
    return text;
}

LogManager& LogManager::instance()
{
    static Immortal<LogManager> manager;
    // The process's manager is never destroyed: what its file buffer holds is written out at exit. The
    // logger registry goes after this handler, so from here on no logger is built: a worker thread still
    // logging while the process exits keeps writing to the current logger or queues its lines.
    static const bool closesAtExit = std::atexit([] { manager.value.closeForExit(); }) == 0;
    (void)closesAtExit;
    return manager.value;
}

LogManager::LogManager()
{
    // The registry must outlive every manager: the managers unregister their loggers when they go.
    spdlog::details::registry::instance();
}

LogManager::~LogManager()
{
    auto logger = logger_.exchange(nullptr);
    if (logger && spdlog::get(logger->name()) == logger)
        spdlog::drop(logger->name());
    if (logger)
        logger->flush();
    // The pool's queued lines hold the logger too: its threads end, having written them, before the last
    // reference goes here, so the logger never ends on a pool thread (whose release the race checker cannot
    // see, spdlog being built without it).
    threadPool_.reset();
}

void LogManager::log(int level, std::string_view text, bool force)
{
    instance().logLine(level, text, force);
}

void LogManager::logLine(int level, std::string_view text, bool force)
{
    if (level == spdlog::level::debug && !force)
        return;
    // The time goes in now, so a line that waits for a logger keeps the time of its call.
    const auto now = platform::Clock::shared().now();
    write(level, formatLine(level, text, now), now);
}

std::string LogManager::formatLine(int level, std::string_view text, TimePoint when)
{
    const char* marker = level == spdlog::level::err        ? kErrorMarker
                         : level == spdlog::level::critical ? kCriticalMarker
                                                            : "";
    std::string line;
    line.reserve(std::strlen(marker) + 26 + text.size());
    line.append(marker);
    line.push_back('[');
    appendTimeString(line, false, when);
    line.push_back(']');
    line.append(text);
    return line;
}

void LogManager::write(int level, std::string line, TimePoint when)
{
    auto logger = logger_.load();
    if (configuring_ || !logger) {
        queue(level, std::move(line), when);
        return;
    }
    if (hasPending_ || dropped_ > 0) {
        std::unique_lock lock(pendingMutex_, std::defer_lock);
        if (!lock.try_lock_for(kPendingWait)) {
            ++dropped_;
            return;
        }
        // A build may have finished while we waited: use the logger that is current now.
        logger = logger_.load();
        drainPending(*logger);
    }
    logger->log(when, spdlog::source_loc{}, spdlogLevel(level), line);
}

void LogManager::queue(int level, std::string line, TimePoint when)
{
    std::unique_lock lock(pendingMutex_, std::defer_lock);
    if (!lock.try_lock_for(kPendingWait)) {
        ++dropped_;
        return;
    }
    if (pending_.size() >= kMaxPendingLines) {
        pending_.pop_front();
        ++dropped_;
    }
    pending_.push_back(PendingLine{level, std::move(line), when});
    hasPending_ = true;
}

// Called with pendingMutex_ held: first the note of lost lines (they were the oldest), then the waiting
// lines in arrival order, each with its own time.
void LogManager::drainPending(spdlog::logger& logger)
{
    if (const size_t dropped = dropped_.exchange(0); dropped > 0) {
        const auto now = platform::Clock::shared().now();
        const auto when = pending_.empty() ? now : pending_.front().when;
        logger.log(when, spdlog::source_loc{}, spdlog::level::err,
                   formatLine(spdlog::level::err,
                              fmt::format("{} log lines were dropped while the log was not ready", dropped), now));
    }
    while (!pending_.empty()) {
        const PendingLine& line = pending_.front();
        logger.log(line.when, spdlog::source_loc{}, spdlogLevel(line.level), line.line);
        pending_.pop_front();
    }
    hasPending_ = false;
}

bool LogManager::init(const LogConfig& config)
{
    std::lock_guard initLock(initMutex_);
    if (closed_)
        return false;
    {
        std::lock_guard lock(configMutex_);
        if (hasFolder(config_) && hasFolder(config) && *config_.logDir == *config.logDir)
            return true;
        const std::string currentFileName = config_.fileName;
        config_ = config;
        config_.fileName = currentFileName;
    }
    try {
        buildLogger(config);
        reportPlainTextOnce();
        removeOldLogs();
        return true;
    } catch (const std::exception& error) {
        configuring_ = false;
        logLine(spdlog::level::err, fmt::format("Log init failed: {}", error.what()), false);
        return false;
    }
}

void LogManager::buildLogger(const LogConfig& config)
{
    std::unique_lock lock(pendingMutex_, std::defer_lock);
    if (!lock.try_lock_for(kPendingWait))
        throw spdlog::spdlog_ex("timed out waiting for the log lines of the previous logger");
    configuring_ = true;
    ClearOnExit clearConfiguring{configuring_};

    const bool withFolder = hasFolder(config);
    const std::string pattern = withFolder ? *config.logDir + "/" + kFilePattern : std::string();
    std::shared_ptr<daily_crypto_file_sink> sink;
    if (withFolder)
        sink = std::make_shared<daily_crypto_file_sink>(pattern, config.rotationHour, config.rotationMinute,
                                                        config.serverPublicKey, config.truncate,
                                                        static_cast<uint16_t>(config.maxFiles));
    std::shared_ptr<spdlog::logger> logger;
    if (config.async != 0) {
        if (!threadPool_)
            threadPool_ = std::make_shared<spdlog::details::thread_pool>(kAsyncQueueSize, kAsyncThreads);
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        if (withFolder)
            logger = std::make_shared<spdlog::async_logger>(kAsyncLoggerName, spdlog::sinks_init_list{console, sink},
                                                            threadPool_, spdlog::async_overflow_policy::block);
        else
            logger = std::make_shared<spdlog::logger>(kAsyncLoggerName, console);
    } else if (withFolder) {
        logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
    } else {
        logger = std::make_shared<spdlog::logger>(kLoggerName, std::make_shared<spdlog::sinks::null_sink_mt>());
    }

    {
        std::lock_guard configLock(configMutex_);
        config_.async = config.async != 0 ? 1 : 0;
        config_.fileName =
            withFolder
                ? baseName(daily_crypto_file_sink::calcFilename(pattern, localDate(platform::Clock::shared().now())))
                : std::string();
        sink_ = sink;
    }
    configDefault(logger);
}

// A configured server key that is unusable leaves the day files in plain text, as the cipher's fallback
// says. Told once per start, however often the logger is rebuilt; the key itself is not logged.
void LogManager::reportPlainTextOnce()
{
    if (plainTextReported_)
        return;
    std::shared_ptr<daily_crypto_file_sink> sink;
    {
        std::lock_guard lock(configMutex_);
        sink = sink_;
    }
    if (!sink || sink->isEncrypting())
        return;
    plainTextReported_ = true;
    logLine(spdlog::level::err,
            "the log cipher's server key is not a usable key: the day files are written as plain text", false);
}

void LogManager::configDefault(const std::shared_ptr<spdlog::logger>& logger)
{
    logger->set_error_handler([this](const std::string& text) { handleLoggerError(text); });
    logger->set_level(spdlogLevel(config().level));
    logger->set_pattern("%v", spdlog::pattern_time_type::local);
    auto previous = logger_.exchange(logger);

    // Only one logger of a name can be registered: the new one replaces ours (or an older one).
    if (previous && spdlog::get(previous->name()) == previous)
        spdlog::drop(previous->name());
    spdlog::drop(logger->name());
    spdlog::register_logger(logger);
    spdlog::flush_every(kFlushInterval);
    if (previous)
        previous->flush();
}

void LogManager::handleLoggerError(const std::string& text)
{
    if (tInErrorHandler) {
        std::fprintf(stderr, "log error: %s\n", text.c_str());
        return;
    }
    tInErrorHandler = true;
    if (auto logger = logger_.load())
        logger->log(platform::Clock::shared().now(), spdlog::source_loc{}, spdlog::level::err, text);
    tInErrorHandler = false;
}

void LogManager::clearConfigPath()
{
    std::lock_guard lock(configMutex_);
    config_.logDir = nullptr;
}

std::string LogManager::fileName()
{
    std::shared_ptr<daily_crypto_file_sink> sink;
    {
        std::lock_guard lock(configMutex_);
        if (!sink_)
            return config_.fileName;
        sink = sink_;
    }
    // The sink may have moved on to the next day's file.
    return baseName(sink->filename());
}

LogConfig LogManager::config()
{
    std::lock_guard lock(configMutex_);
    return config_;
}

void LogManager::closeForExit()
{
    {
        std::lock_guard initLock(initMutex_); // waits for a build in progress
        closed_ = true;
    }
    flush();
}

void LogManager::flush()
{
    if (auto logger = logger_.load())
        logger->flush();
}

bool LogManager::removeOldLogs()
{
    const LogConfig current = config();
    if (!hasFolder(current))
        return true;
    return removeFiles(*current.logDir, [](const std::string& name) { return isOldLogName(name); });
}

std::vector<std::string> LogManager::listFiles(const std::string& folder, bool withFolder, const Filter& filter)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        logLine(spdlog::level::err, "listFiles Error! openDir failed", false);
        return {};
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info
            {
            };
            regular = lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
        }
        if (!regular)
            continue;
        std::string listed = withFolder ? folder + "/" + name : name;
        if (filter(listed))
            names.push_back(std::move(listed));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool LogManager::removeFiles(const std::string& folder, const Filter& filter)
{
    bool allRemoved = true;
    for (const std::string& name : listFiles(folder, false, [](const std::string&) { return true; })) {
        if (!filter(name))
            continue;
        const std::string path = folder + "/" + name;
        struct stat info
        {
        };
        if (lstat(path.c_str(), &info) == 0 && std::remove(path.c_str()) != 0)
            allRemoved = false;
        logLine(spdlog::level::err, fmt::format("remove file with filter= {}", name), false);
    }
    return allRemoved;
}
