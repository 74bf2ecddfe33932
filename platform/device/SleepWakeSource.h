#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Tells when the machine is about to sleep and when it has woken up.
class SleepWakeSource
{
public:
    using Handler = std::function<void()>;
    using Observation = std::shared_ptr<void>;

    virtual ~SleepWakeSource() = default;
    // `willSleep` and `didWake` run on the main queue while the returned observation lives.
    virtual Observation observe(Handler willSleep, Handler didWake) = 0;
    // Why no event will ever come (no system bus, say); empty when events can come.
    virtual std::string unavailableReason() const = 0;
};

} // namespace platform
