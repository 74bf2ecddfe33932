#include "app/shell/YVHeadlessMemory.h"

#include "app/database/YVDBManager.h"
#include "app/logging/YVLog.h"
#include "platform/core/ProcessMemory.h"

YVHeadlessMemory::YVHeadlessMemory(std::function<void()> release)
    : release_(release ? std::move(release) : std::function<void()>(&YVHeadlessMemory::releaseIdleMemory))
{
}

void YVHeadlessMemory::turn(bool busy, Clock::time_point now)
{
    if (busy) {
        worked_ = true;
        quietSince_.reset();
        return;
    }
    if (!worked_)
        return;
    if (!quietSince_) {
        quietSince_ = now;
        return;
    }
    if (now - *quietSince_ < kQuiet)
        return;
    worked_ = false;
    quietSince_.reset();
    release_();
}

void YVHeadlessMemory::releaseIdleMemory()
{
    YVDBManager::shareManager().releaseMemory();
    const auto released = platform::ProcessMemory::releaseFreePages();
    YVLogInfo(YVLogCategorySyncControl, "idle: released {} KiB of memory", released / 1024);
}
