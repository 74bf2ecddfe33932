#pragma once

#include "platform/channel/BroadcastOptions.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Posts broadcasts. A post finds the observer sockets of the name and returns at once; the library's
// sender queue delivers. A socket nobody answers on is stale and removed; an observer whose backlog is
// full loses that broadcast (logged), and the poster never waits for it.
class BroadcastPoster
{
public:
    // The number of observer sockets found.
    static std::size_t post(const std::string& name, const std::optional<std::string>& object,
                            const BroadcastOptions& options = {});
    // Waits until the posts made so far were delivered or dropped; false when `bound` passed first.
    static bool waitUntilDelivered(std::chrono::milliseconds bound);
};

} // namespace platform
