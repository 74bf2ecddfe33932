#include "app/logging/YVLogRecord.h"

#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"
#include "VantorSDK/Logger/VantorLogger.h"
#include "app/logging/Immortal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>

#include <cstdlib>
#include <future>

// The application's version, as the device facts of the foundation give it.
#ifndef YV_SHORT_VERSION
#define YV_SHORT_VERSION "0.0.0"
#endif
#ifndef YV_BUILD_VERSION
#define YV_BUILD_VERSION "0"
#endif

namespace {

constexpr const char* kShortVersion = YV_SHORT_VERSION;
constexpr const char* kBuildVersion = YV_BUILD_VERSION;

constexpr size_t kInitialCapacity = 10;
constexpr const char* kErrorCodeKey = "errorCode";
constexpr const char* kProjectToken = "5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2";
// The log library keeps its records and settings in the application's own folders.
constexpr const char* kApplicationId = "KaltoPemraDrive";

void send(VantorLogger& logger, const VantorLog& record)
{
    const VantorAttributes attributes{{kErrorCodeKey, record.errorCode()}};
    const std::string& message = record.message() ? *record.message() : std::string();
    switch (record.level()) {
    case 0:
        logger.debug(message, attributes);
        break;
    case 1:
        logger.info(message, attributes);
        break;
    case 2:
        logger.warn(message, attributes);
        break;
    case 3:
        logger.error(message, attributes);
        break;
    case 4:
        logger.fatal(message, attributes);
        break;
    default:
        break; // not a level of the log functions
    }
}

std::shared_ptr<VantorLogger> buildRemoteLogger(const YVLogRecord::Settings& settings)
{
    VantorAppLoggerBuilder builder(settings.serverHost, settings.txtToken, settings.projVersion);
    return builder.setApplicationId(kApplicationId).setSessionMode(YVLogRecord::kSessionMode).build();
}

} // namespace

struct YVLogRecord::TimerTarget
{
    std::mutex mutex;
    YVLogRecord* record = nullptr;
};

YVLogRecord::Settings YVLogRecord::defaultSettings()
{
    return Settings{kServerHost, kProjectToken, fmt::format("{}.{}", kShortVersion, kBuildVersion)};
}

namespace {

// Waits (bounded) until the clock's thread has finished whatever callback it was running.
void drainClock(platform::Clock& clock)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    clock.schedule(std::chrono::nanoseconds(0), [done] { done->set_value(); });
    finished.wait_for(std::chrono::seconds(1));
}

} // namespace

YVLogRecord& YVLogRecord::shared()
{
    // The batcher outlives every other object, so late log lines at exit still find it. Its timer stops
    // at exit before the worker pool and queue it posts to are gone: they are made first, so they end
    // after this exit handler has run.
    platform::WorkerPool::shared();
    platform::DispatchQueue::global();
    static Immortal<platform::SystemClock> clock;
    static Immortal<YVLogRecord> record(buildRemoteLogger(defaultSettings()), clock.value);
    static const bool stopsAtExit = [] {
        return std::atexit([] {
                   record.value.stopTimer();
                   drainClock(clock.value);
               }) == 0;
    }();
    (void)stopsAtExit;
    return record.value;
}

YVLogRecord::YVLogRecord(std::shared_ptr<VantorLogger> logger, platform::Clock& clock)
    : vantorLogger_(std::move(logger)), timerTarget_(std::make_shared<TimerTarget>())
{
    cache_.reserve(kInitialCapacity);
    timerTarget_->record = this;
    auto& global = platform::DispatchQueue::global();
    timer_ = std::make_unique<platform::DispatchTimer>(global.shared_from_this(), clock);
}

YVLogRecord::~YVLogRecord()
{
    stopTimer();
}

void YVLogRecord::stopTimer()
{
    timer_->cancel();
    // A handler that is running holds the target's mutex: wait for it, then keep later ones out.
    std::lock_guard guard(timerTarget_->mutex);
    timerTarget_->record = nullptr;
}

void YVLogRecord::addVantorLog(std::string_view message, uint64_t level, std::string_view errorCode)
{
    {
        std::lock_guard guard(lock_);
        for (VantorLog& record : cache_) {
            if (record.errorCode() == errorCode && record.level() == level) {
                record.addLog(message);
                return;
            }
        }
        cache_.emplace_back(std::string(errorCode), level);
        cache_.back().addLog(message);
        if (cache_.size() > 1)
            return;
    }
    // The first line of a batch opens its window: the timer runs only while lines wait, so an idle
    // process is not woken 20 times a second for nothing.
    timer_->start(kFlushInterval, kFlushInterval, false, [target = timerTarget_] {
        std::lock_guard guard(target->mutex);
        if (target->record)
            target->record->logToVantor();
    });
}

void YVLogRecord::logToVantor()
{
    std::vector<VantorLog> batch;
    {
        std::lock_guard guard(lock_);
        if (cache_.empty())
            return;
        batch.swap(cache_);
        cache_.reserve(kInitialCapacity);
    }
    // Without a logger the records are discarded.
    if (!vantorLogger_)
        return;
    for (const VantorLog& record : batch)
        send(*vantorLogger_, record);
}
