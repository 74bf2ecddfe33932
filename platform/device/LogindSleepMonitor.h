#pragma once

#include "platform/device/SleepWakeSource.h"

#include <memory>

namespace platform {

// Sleep and wake from logind's PrepareForSleep signal on the system bus (true before the machine sleeps,
// false once it has woken). Without a system bus no event comes, and unavailableReason() says why. A logind
// delay lock on sleep is held from the start and after each wake, and let go once the sleep handlers ran.
class LogindSleepMonitor final : public SleepWakeSource
{
public:
    // Connects to the system bus named by DBUS_SYSTEM_BUS_ADDRESS, else the machine's.
    LogindSleepMonitor();
    ~LogindSleepMonitor() override;
    LogindSleepMonitor(const LogindSleepMonitor&) = delete;
    LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

    // The process-wide monitor, connected on first use.
    static std::shared_ptr<LogindSleepMonitor> shared();

    Observation observe(Handler willSleep, Handler didWake) override;
    std::string unavailableReason() const override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
