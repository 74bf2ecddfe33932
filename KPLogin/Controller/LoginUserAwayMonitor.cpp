/*
 * Two measurements feed one verdict: the length of a sleep by the wall clock, and the input idle
 * time. startListening() subscribes to sleep and wake and arms a timer, which re-arms itself on
 * the clock's side and posts checkIdle() to the main queue. Sleep stops the timer and notes the
 * moment; wake compares the time gone by and goes through startListening() again with the kept
 * listener. The timer's mutex guards its pending call and its stop mark, not the monitor's own
 * state.
 */
#include "KPLogin/Controller/LoginUserAwayMonitor.h"

#include "KPLogin/Controller/KPLog.h"
#include "platform/core/MainQueue.h"
#include "platform/device/InputIdleTime.h"
#include "platform/device/LogindSleepMonitor.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

// The idle counter's unit is nanoseconds; whole "seconds" are taken by this shift, not by 10^9.
constexpr int kNanosecondsToSecondsShift = 30;
constexpr std::chrono::seconds kCheckInterval{10};
// Measured in two units: real seconds for a sleep, units of 2^30 ns for idle input.
constexpr double kAwayThreshold = 180;

} // namespace

// The repeating check: each run of the clock arms the next one and posts the check to the main queue,
// unless the timer was stopped meanwhile.
struct LoginUserAwayMonitor::Timer
{
    platform::Clock& clock;
    std::mutex mutex;
    std::shared_ptr<platform::ScheduledCall> call;
    bool stopped = false;

    explicit Timer(platform::Clock& on) : clock(on) {}

    static void arm(const std::shared_ptr<Timer>& timer, LoginUserAwayMonitor* monitor)
    {
        // Weak, so that a pending run does not keep a dropped timer alive.
        std::weak_ptr<Timer> weak = timer;
        auto call = timer->clock.schedule(kCheckInterval, [weak, monitor] {
            const auto held = weak.lock();
            if (!held)
                return;
            arm(held, monitor);
            // The monitor is a bare pointer, so a check already in the queue asks the timer again:
            // the destructor stops it before the monitor is gone.
            platform::MainQueue::shared().post([weak, monitor] {
                const auto alive = weak.lock();
                if (alive && !alive->isStopped())
                    monitor->checkIdle();
            });
        });
        // stop() may have run since schedule(); the new call is then cancelled here, as stop()
        // could not see it.
        const std::lock_guard lock(timer->mutex);
        if (timer->stopped)
            call->cancel();
        else
            timer->call = std::move(call);
    }

    bool isStopped()
    {
        const std::lock_guard lock(mutex);
        return stopped;
    }

    void stop()
    {
        const std::lock_guard lock(mutex);
        stopped = true;
        if (call)
            call->cancel();
        call.reset();
    }
};

LoginUserAwayMonitor::LoginUserAwayMonitor() = default;

LoginUserAwayMonitor::LoginUserAwayMonitor(Sources sources) : sources_(std::move(sources)) {}

LoginUserAwayMonitor::~LoginUserAwayMonitor()
{
    stopTimer();
}

void LoginUserAwayMonitor::setSources(Sources sources)
{
    sources_ = std::move(sources);
}

platform::Clock& LoginUserAwayMonitor::clock() const
{
    return sources_.clock ? *sources_.clock : platform::Clock::shared();
}

double LoginUserAwayMonitor::nowSeconds() const
{
    return std::chrono::duration<double>(clock().now().time_since_epoch()).count();
}

void LoginUserAwayMonitor::startListening(Listener listener)
{
    listener_ = std::move(listener);
    if (!sources_.sleepWake)
        sources_.sleepWake = platform::LogindSleepMonitor::shared();
    // The old observation goes first, so sleep and wake do not reach the monitor twice.
    sleepObservation_.reset();
    sleepObservation_ = sources_.sleepWake->observe([this] { workspaceWillSleep(); }, [this] { workspaceDidWake(); });
    const std::string reason = sources_.sleepWake->unavailableReason();
    if (!reason.empty() && !toldNoSleepEvents_) {
        toldNoSleepEvents_ = true;
        kplog::info("[Login] user away monitor: no sleep and wake events, " + reason);
    }
    stopTimer();
    startTimer();
}

void LoginUserAwayMonitor::startTimer()
{
    timer_ = std::make_shared<Timer>(clock());
    Timer::arm(timer_, this);
}

void LoginUserAwayMonitor::stopTimer()
{
    if (timer_)
        timer_->stop();
    timer_.reset();
}

void LoginUserAwayMonitor::setVerdict(bool away)
{
    const bool changed = away != isUserAway_;
    // Stored before the call, so a listener that asks isUserAway() reads the new value.
    isUserAway_ = away;
    if (changed && listener_)
        listener_(away);
}

void LoginUserAwayMonitor::checkIdle()
{
    if (idleCheckEnable && !idleCheckEnable()) {
        setVerdict(false);
        return;
    }
    if (std::isfinite(enterBackgroundTime_) && nowSeconds() - enterBackgroundTime_ >= kAwayThreshold) {
        setVerdict(true);
        return;
    }
    // An unknown idle time counts as 0, thus as present.
    const std::optional<std::int64_t> idle = sources_.idleTime ? sources_.idleTime() : systemIdleTime();
    setVerdict(static_cast<double>(idle.value_or(0)) >= kAwayThreshold);
}

void LoginUserAwayMonitor::workspaceWillSleep()
{
    stopTimer();
    enterBackgroundTime_ = nowSeconds();
}

void LoginUserAwayMonitor::workspaceDidWake()
{
    // The wall clock: the monotonic one stands still while the machine sleeps. A long sleep is an absence
    // at once, so the session's checks stop now rather than at the first check 10 s from now.
    const bool sleptLong = std::isfinite(enterBackgroundTime_) && nowSeconds() - enterBackgroundTime_ >= kAwayThreshold;
    enterBackgroundTime_ = std::numeric_limits<double>::infinity();
    if (sleptLong)
        setVerdict(true);
    startListening(listener_);
}

std::optional<std::int64_t> LoginUserAwayMonitor::systemIdleTime()
{
    std::optional<std::chrono::milliseconds> idle = platform::userInputIdleTime();
    if (!idle)
        return std::nullopt;
    std::int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*idle).count();
    // 193 s of idle time give 179 and 194 s give 180, the first value that counts as away.
    return nanoseconds >> kNanosecondsToSecondsShift;
}
