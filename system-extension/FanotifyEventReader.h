#pragma once

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

// The reading loop of a fanotify group: waits for the group or the wake descriptor, reads what is there
// and hands each event to `handle`, until `stopping` is set and the wake descriptor signalled (or poll
// fails for another reason than a signal).
template <typename Handler>
void readFanotifyEvents(int group, int wake, const std::atomic<bool>& stopping, Handler&& handle)
{
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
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
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        ssize_t left = length;
        for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left))
            handle(*event);
    }
}
