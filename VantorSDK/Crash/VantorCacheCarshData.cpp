/*
 * Keeps the latest live crash report for the whole process, so that repeated requests for the same
 * call stack within kReuseMs share one text.
 */
#include "VantorSDK/Crash/VantorCacheCarshData.h"

#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "platform/core/NoDestructor.h"
#include "platform/time/Clock.h"

#include <mutex>

namespace {


double nowMs()
{
    return std::chrono::duration<double, std::milli>(platform::Clock::shared().now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<const std::string> VantorCacheCarshData::getCrashData(const std::vector<void*>& callStackReturnAddresses)
{
    return getCrashData(callStackReturnAddresses, nowMs());
}

std::shared_ptr<const std::string> VantorCacheCarshData::getCrashData(const std::vector<void*>& callStackReturnAddresses,
                                                                      double now)
{
    static platform::NoDestructor<std::mutex> mutex;
    static platform::NoDestructor<VantorCacheCarshData> shared;
    // Held while the report is built, so a second thread with the same stack waits and can then
    // reuse the result.
    std::lock_guard lock(*mutex);
    if (shared->crashData_ && now - shared->crashTime_ < kReuseMs &&
        shared->callStackReturnAddresses_ == callStackReturnAddresses)
        return shared->crashData_;
    auto report = VantorCrashMonitor::liveReport(callStackReturnAddresses.data(), callStackReturnAddresses.size());
    // A failed report is stored as null, which the check above never reuses, so the next call
    // tries again. Callers holding an older report keep it alive through their own pointer.
    shared->crashData_ = report ? std::make_shared<const std::string>(std::move(*report)) : nullptr;
    shared->crashTime_ = now;
    shared->callStackReturnAddresses_ = callStackReturnAddresses;
    return shared->crashData_;
}
