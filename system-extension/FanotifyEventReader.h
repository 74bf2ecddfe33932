#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

// The reading loop of a fanotify group: waits for the group or the wake descriptor, reads what is there
// and hands each event to `handle`, until `stopping` is set and the wake descriptor signalled (or poll
// fails for another reason than a signal).
//
// The kernel pads an event that carries a name to 4 bytes only, while the metadata's 64-bit mask needs 8:
// the events after such a one lie misaligned in the buffer. Each event is therefore read through a copy
// that lies aligned, its length taken from the copied header.
template <typename Handler>
void readFanotifyEvents(int group, int wake, const std::atomic<bool>& stopping, Handler&& handle)
{
    constexpr std::size_t kBufferSize = 64 * 1024;
    char buffer[kBufferSize];
    alignas(fanotify_event_metadata) char event[kBufferSize];
    while (!stopping.load()) {
        pollfd polled[2] = {{group, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polled[1].revents != 0)
            return;
        const ssize_t length = ::read(group, buffer, sizeof buffer);
        if (length <= 0)
            continue;
        std::size_t at = 0;
        while (static_cast<std::size_t>(length) - at >= FAN_EVENT_METADATA_LEN) {
            fanotify_event_metadata header;
            std::memcpy(&header, buffer + at, sizeof header);
            if (header.event_len < FAN_EVENT_METADATA_LEN || header.event_len > static_cast<std::size_t>(length) - at)
                break;
            std::memcpy(event, buffer + at, header.event_len);
            handle(*reinterpret_cast<const fanotify_event_metadata*>(event));
            at += header.event_len;
        }
    }
}
