#pragma once

// Reports clicks to the usage-statistics service: one GET per click, sent once in the background on the
// concurrent queue "calvero.queue.hubrix", its answer ignored. Nothing is stored or retried.

#include "platform/dispatch/DispatchQueue.h"

#include <optional>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

class YVHubrixManager
{
public:
    static constexpr const char* kQueueLabel = "calvero.queue.hubrix";

    static YVHubrixManager& shared();

    // Reports the click `event` of `page` (names of the statistics table, case-sensitive). An absent or
    // empty name sends nothing; a pair whose action is "none" (unknown page or action) is logged, not sent.
    void addEventWithPage(const std::optional<std::string>& page, const std::optional<std::string>& event);

private:
    friend class platform::NoDestructor<YVHubrixManager>;
    YVHubrixManager();

    platform::DispatchQueuePtr queue_;
};
