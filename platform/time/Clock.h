#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// A handle to a scheduled callback; cancelling is safe from any thread and after it ran.
class ScheduledCall
{
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
};

// Time source of everything with timers or ages, so tests can move time by hand.
class Clock
{
public:
    using WallTime = std::chrono::system_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Wall-clock time (dates stored or shown).
    virtual WallTime now() const = 0;
    // Monotonic time for intervals and deadlines.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    // Runs `callback` once after `delay` on a timer thread of this clock; the callback must be short
    // (it usually hands work to a queue).
    virtual std::shared_ptr<ScheduledCall> schedule(Duration delay, std::function<void()> callback) = 0;

    // Milliseconds since 1970 of now().
    int64_t nowMillis() const;

    // The process-wide clock: the system clock unless a test installed another.
    static Clock& shared();
    // Installs a clock for tests; nullptr restores the system clock. The caller keeps it alive.
    static void setShared(Clock* clock);
};

// The real clock, with one timer thread for every scheduled callback.
class SystemClock final : public Clock
{
public:
    SystemClock();
    ~SystemClock() override;
    WallTime now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    std::shared_ptr<ScheduledCall> schedule(Duration delay, std::function<void()> callback) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A clock that only moves when told to; due callbacks run inside advance() on the caller's thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~ManualClock() override;
    WallTime now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    std::shared_ptr<ScheduledCall> schedule(Duration delay, std::function<void()> callback) override;

    // Moves time forward, running every callback that falls due, in deadline order.
    void advance(Duration by);
    void setNow(WallTime when);
    size_t pendingCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
