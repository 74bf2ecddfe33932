#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace platform {
class Clock;
class SleepWakeSource;
} // namespace platform

// Decides whether the person at the machine has stepped away, from the session's input idle time, and tells
// one listener each time that verdict changes. Its state belongs to the main queue: the checks run there
// every 10 s while listening, and sleep and wake arrive there.
class LoginUserAwayMonitor
{
public:
    using Listener = std::function<void(bool)>;
    using IdleTime = std::function<std::optional<std::int64_t>()>;

    // Where the monitor measures; an empty member takes the desktop's own.
    struct Sources
    {
        IdleTime idleTime;                                    // systemIdleTime()
        std::shared_ptr<platform::SleepWakeSource> sleepWake; // logind's PrepareForSleep
        platform::Clock* clock = nullptr;                     // platform::Clock::shared() at each use; not owned
    };

    LoginUserAwayMonitor();
    explicit LoginUserAwayMonitor(Sources sources);
    ~LoginUserAwayMonitor();
    LoginUserAwayMonitor(const LoginUserAwayMonitor&) = delete;
    LoginUserAwayMonitor& operator=(const LoginUserAwayMonitor&) = delete;

    // Asked before every check; when it answers false the user counts as present.
    std::function<bool()> idleCheckEnable;

    // Keeps the listener (replacing an earlier one), observes sleep and wake once and (re)starts the
    // repeating check, whose first run comes 10 s from now.
    void startListening(Listener listener);

    // The timer's action.
    void checkIdle();
    void workspaceWillSleep();
    void workspaceDidWake();

    bool isUserAway() const { return isUserAway_; }
    // The check timer runs (listening and not asleep).
    bool isTimerRunning() const { return timer_ != nullptr; }
    // Seconds since 1970 of the last sleep; +infinity while not asleep.
    double enterBackgroundTime() const { return enterBackgroundTime_; }

    // Replaces the sources; takes effect at the next startListening().
    void setSources(Sources sources);

    // The user's input idle time in whole seconds, counted as the system counts it: nanoseconds shifted right
    // by 30 bits (a division by 2^30, so 180 is reached after about 193.3 s of real idle time). None when the
    // desktop session cannot tell.
    static std::optional<std::int64_t> systemIdleTime();

private:
    struct Timer;

    platform::Clock& clock() const;
    double nowSeconds() const;
    void setVerdict(bool away);
    void startTimer();
    void stopTimer();

    Sources sources_;
    Listener listener_;
    bool isUserAway_ = false;
    std::shared_ptr<Timer> timer_;
    double enterBackgroundTime_ = std::numeric_limits<double>::infinity();
    std::shared_ptr<void> sleepObservation_;
    bool toldNoSleepEvents_ = false;
};
