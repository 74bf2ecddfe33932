/*
 * Decides from the main loop's turns when the program has gone idle after work, and then releases
 * memory once. Each turn combines the caller's busy flag with the CPU used since the last turn;
 * work arms a release, and an unbroken quiet stretch triggers it. Afterwards the heap is watched
 * for a while, and a large enough fall arms another release. The release itself drops caches,
 * connections and threads before it trims the heap.
 */
#include "app/shell/YVHeadlessMemory.h"

#include "app/database/YVDBManager.h"
#include "app/logging/YVLog.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"

#include <algorithm>

#include <time.h>

using platform::ProcessMemory;

namespace {

// The CPU time of the calling thread.
std::chrono::microseconds threadCpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) +
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

} // namespace

YVHeadlessMemory::YVHeadlessMemory(std::function<void()> release, std::function<std::size_t()> heapInUse)
    : release_(std::move(release)), heapInUse_(std::move(heapInUse))
{
}

std::size_t YVHeadlessMemory::heapInUse() const
{
    return heapInUse_ ? heapInUse_() : ProcessMemory::heapInUse();
}

bool YVHeadlessMemory::freedSinceRelease(Clock::time_point now)
{
    if (!released_)
        return false;
    if (now - released_->first > kLateFreeWatch) {
        released_.reset();
        return false;
    }
    if (now - lastLook_ < kLateFreeLookEvery)
        return false;
    lastLook_ = now;
    const std::size_t inUse = heapInUse();
    // Adding to the left side avoids an unsigned wrap when the heap has grown. With 30 MiB in use
    // after the release, 28 MiB or less now counts as a fall.
    if (inUse + kWorthTrimming > released_->second)
        return false;
    YVLogInfo(YVLogCategorySyncControl, "idle: {} KiB freed since the last release",
              (released_->second - inUse) / 1024);
    // Ending the watch makes one fall count once; the release that follows starts a new one.
    released_.reset();
    return true;
}

void YVHeadlessMemory::turn(bool busy, Clock::time_point now)
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    turn(busy, now, std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec));
}

void YVHeadlessMemory::turn(bool busy, Clock::time_point now, std::chrono::nanoseconds processCpu)
{
    // Without an earlier turn, or with no time passed, there is no share to compute and the
    // caller's flag decides alone. Otherwise 60 ms of CPU over 250 ms is a share of 0.24, above
    // 0.2, and counts as busy.
    if (lastTurn_ && now > lastTurn_->first) {
        const std::chrono::duration<double> wall = now - lastTurn_->first;
        const std::chrono::duration<double> cpu = processCpu - lastTurn_->second;
        busy = busy || cpu > kBusyCpuShare * wall;
    }
    lastTurn_.emplace(now, processCpu);
    // The heap is looked at only when no release is already due, since a pending one would cover
    // the fall anyway.
    if (!busy && !worked_ && freedSinceRelease(now))
        busy = true;
    if (busy) {
        worked_ = true;
        quietSince_.reset();
        return;
    }
    if (!worked_)
        return;
    // The first quiet turn only starts the clock. A busy turn clears it, so the quiet time has to
    // be unbroken.
    if (!quietSince_) {
        quietSince_ = now;
        return;
    }
    if (now - *quietSince_ < kQuiet)
        return;
    worked_ = false;
    quietSince_.reset();
    lastTurn_.reset();
    if (release_)
        release_();
    else
        releaseIdleMemory();
    // The heap is measured after the release, so later falls are compared with what the release
    // left. Setting lastLook_ too puts the first look at least kLateFreeLookEvery away.
    released_.emplace(now, heapInUse());
    lastLook_ = now;
}

std::size_t YVHeadlessMemory::slack(const ProcessMemory::HeapFigures& figures)
{
    // The figures are unsigned, so a heap with more in use than is resident has to give 0 instead
    // of wrapping.
    return figures.anonymousResident > figures.inUse ? figures.anonymousResident - figures.inUse : 0;
}

std::size_t YVHeadlessMemory::trimmable(const ProcessMemory::HeapFigures& figures, std::size_t slackAfterTrim)
{
    const std::size_t now = slack(figures);
    // With 10 MiB free, a slack of 12 MiB and 4 MiB left after the last trim, this gives min(10,
    // 8) = 8 MiB.
    return std::min(figures.free, now > slackAfterTrim ? now - slackAfterTrim : 0);
}

void YVHeadlessMemory::releaseIdleMemory()
{
    YVDBManager::shareManager().releaseMemory();
    // The connections kept for the next requests hold TLS state and buffers each; an idle program connects
    // anew when work comes.
    const bool closed = platform::HttpTransport::shared().closeIdleConnections(kConnectionCloseBound);
    YVLogInfo(YVLogCategorySyncControl, "idle: kept connections {}", closed ? "closed" : "left (requests run)");
    // The pool's idle threads go now rather than after their idle time: their stacks, and the blocks their
    // allocator caches hold, which the trim can then give back. The next work starts threads again.
    const auto threadsEnded = platform::WorkerPool::shared().endIdleThreads(kThreadEndBound);
    YVLogInfo(YVLogCategorySyncControl, "idle: {} idle worker threads ended", threadsEnded);
    // Taken only after the steps above, so that what they freed counts towards the gain.
    const auto figures = ProcessMemory::heapFigures();
    const auto gain = trimmable(figures, slackAfterTrim_);
    if (gain < kWorthTrimming) {
        YVLogInfo(YVLogCategorySyncControl, "idle: at most {} KiB of free memory to give back, left", gain / 1024);
        return;
    }
    const auto began = threadCpu();
    const auto released = ProcessMemory::releaseFreePages();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(threadCpu() - began);
    // Measured again after the trim: what stayed resident now is subtracted from the next
    // estimate. A skipped trim leaves the old value, which is 0 before the first one.
    slackAfterTrim_ = slack(ProcessMemory::heapFigures());
    // The trim's CPU grows with the free blocks it hands back one by one, not with the bytes.
    YVLogInfo(YVLogCategorySyncControl, "idle: released {} KiB of memory (at most {} KiB free) in {} ms of CPU",
              released / 1024, gain / 1024, took.count());
}
