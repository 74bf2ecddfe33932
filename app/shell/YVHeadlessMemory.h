#pragma once

#include "platform/core/ProcessMemory.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

// Gives memory back once the program has gone quiet after work. A first sync or a burst of changes fills
// the database's page cache and leaves the heap full of freed blocks; an idle program needs neither, so
// after kQuiet without sync work the cache is emptied and the free heap pages go back to the system, once
// per stretch of work; the kept connections close and the idle worker threads end first. Called from the
// main loop's thread only.
class YVHeadlessMemory
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuiet{2};
    // A trim hands the pages of every free block back block by block, and the system flushes a small block's
    // pages one at a time (40-120 ms of CPU for 2-25 MiB on a virtual machine): below this much to gain it is
    // skipped.
    static constexpr std::size_t kWorthTrimming = 2 * 1024 * 1024;
    // The wait for idle worker threads to end before the trim (they end as soon as they wake).
    static constexpr std::chrono::milliseconds kThreadEndBound{500};
    // The wait for the transport's thread to close its idle connections.
    static constexpr std::chrono::milliseconds kConnectionCloseBound{500};

    // A pass may still free much of what it held after the process went quiet (the last of its work runs at
    // little CPU): for this long after a release the heap's blocks in use are watched, and a fall by
    // kWorthTrimming counts as work, so another release follows once quiet.
    static constexpr std::chrono::seconds kLateFreeWatch{60};
    // Meanwhile the heap is looked at no more often than this: asking the allocator walks every arena's free
    // lists (a fraction of a millisecond with a thread arena each), and the main loop turns ten times a second
    // while a request waits. A late fall is released at most this much later.
    static constexpr std::chrono::seconds kLateFreeLookEvery{5};

    // `release` gives the memory back; the default empties the database's cache and trims the heap when
    // that is worth it. `heapInUse` answers the bytes of the heap's blocks in use; the default asks the
    // allocator.
    explicit YVHeadlessMemory(std::function<void()> release = {}, std::function<std::size_t()> heapInUse = {});

    // The process counts as working while it used more than this share of a core since the last turn: a sync
    // pass that reads and compares every record runs no task when nothing changed, yet frees most of what it
    // used only when it ends.
    static constexpr double kBusyCpuShare = 0.2;

    // One turn of the main loop: whether sync work is pending or running now; the process's CPU time decides
    // too.
    void turn(bool busy, Clock::time_point now = Clock::now());
    // The same with the process's CPU time so far.
    void turn(bool busy, Clock::time_point now, std::chrono::nanoseconds processCpu);

    // What a trim may give back: the free blocks, yet no more than the program's own resident memory beyond
    // the blocks in use, less `slackAfterTrim`, what of it stayed after the last trim (stacks, the libraries'
    // data, free blocks too small to give a page back).
    static std::size_t trimmable(const platform::ProcessMemory::HeapFigures& figures, std::size_t slackAfterTrim);
    // The program's own resident memory beyond the blocks in use.
    static std::size_t slack(const platform::ProcessMemory::HeapFigures& figures);

private:
    // The program's own release: the database's cache, then the heap where worth it; logs what it gave back.
    void releaseIdleMemory();
    std::size_t heapInUse() const;
    // Whether the heap's blocks in use fell by kWorthTrimming since the last release, within kLateFreeWatch.
    bool freedSinceRelease(Clock::time_point now);

    std::function<void()> release_;
    std::function<std::size_t()> heapInUse_;
    // When the last release ended and the heap's blocks in use then; none once the watch is over.
    std::optional<std::pair<Clock::time_point, std::size_t>> released_;
    // When the heap was last looked at during the watch.
    Clock::time_point lastLook_;
    // Work came since the last release (the start-up counts as work).
    bool worked_ = true;
    std::optional<Clock::time_point> quietSince_;
    // The last turn's time and the process's CPU time then; none right after a release, whose own CPU time
    // is no work.
    std::optional<std::pair<Clock::time_point, std::chrono::nanoseconds>> lastTurn_;
    std::size_t slackAfterTrim_ = 0;
};
