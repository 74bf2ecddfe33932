#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// Stands for the main thread: the application backs it with its event loop, tests with a loop they
// pump. Work that must run "on the main thread" is posted here.
class MainQueue
{
public:
    using Block = std::function<void()>;
    virtual ~MainQueue() = default;

    virtual void post(Block block) = 0;
    virtual bool isMainThread() const = 0;

    static MainQueue& shared();
    // Installs the application's or a test's main queue; nullptr restores the default. Not owned.
    static void setShared(MainQueue* queue);
};

// The default main queue: a serial queue on a worker thread, so posts run without anyone pumping.
class SerialMainQueue final : public MainQueue
{
public:
    SerialMainQueue();
    ~SerialMainQueue() override;
    void post(Block block) override;
    bool isMainThread() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A main queue that runs its blocks only when the owning thread pumps it.
class PumpedMainQueue final : public MainQueue
{
public:
    PumpedMainQueue();
    ~PumpedMainQueue() override;
    void post(Block block) override;
    bool isMainThread() const override;

    // Runs every block posted so far (and those they post). Returns how many ran.
    size_t runPending();
    // Pumps until `done` answers true or the time-out passes; true when done.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
