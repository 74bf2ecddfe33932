#pragma once

#include "app/localfolder/YVPlaceholderHooks.h"

#include <cstddef>
#include <functional>
#include <string>

namespace platform {
class Clock;
}

// The storage saver: cached files (store state Cache) that are unchanged since the last sync and were
// neither opened nor modified for the chosen number of days become placeholders again, and their rows
// Online. The shell runs one pass before sync starts, on its own thread; "now" comes from the clock.
class YVStorageSence
{
public:
    struct Pass
    {
        std::size_t examined = 0; // candidates whose local item was looked at
        std::size_t freed = 0;
    };

    explicit YVStorageSence(platform::Clock& clock);

    // One pass over every cached row. Days of 0 or less switch the saver off. On a mount without
    // access times (noatime) nothing tells of use, so nothing is freed; on relatime an access time may
    // lag by up to a day, so a day is added to the limit.
    Pass checkStorageSence();

    // The later of the access time (whole seconds) and the birth time, read without opening the file
    // (an open for writing fails on read-only files and would itself be reported as an edit). Without a
    // birth time the access time alone counts; 0 when the item cannot be read.
    static double getLastAccessTime(const std::string& path);

    // Seams for tests: runs between the check of a file and its free, and the placeholder steps.
    void setBeforeFree(std::function<void(const std::string& path)> hook) { beforeFree_ = std::move(hook); }
    void setPlaceholderHooks(YVPlaceholderHooks hooks) { hooks_ = std::move(hooks); }

private:
    platform::Clock& clock_;
    std::function<void(const std::string&)> beforeFree_;
    YVPlaceholderHooks hooks_;
};
