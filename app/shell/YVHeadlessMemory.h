#pragma once

#include <chrono>
#include <functional>
#include <optional>

// Gives memory back once the program has gone quiet after work. A first sync or a burst of changes fills
// the database's page cache and leaves the heap full of freed blocks; an idle program needs neither, so
// after kQuiet without sync work the cache is emptied and the free heap pages go back to the system, once
// per stretch of work. Called from the main loop's thread only.
class YVHeadlessMemory
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuiet{2};

    // `release` gives the memory back; the default empties the database's cache and trims the heap.
    explicit YVHeadlessMemory(std::function<void()> release = {});

    // One turn of the main loop: whether sync work is pending or running now.
    void turn(bool busy, Clock::time_point now = Clock::now());

    // The program's own release: the database's cache, then the heap; logs what it gave back.
    static void releaseIdleMemory();

private:
    std::function<void()> release_;
    // Work came since the last release (the start-up counts as work).
    bool worked_ = true;
    std::optional<Clock::time_point> quietSince_;
};
