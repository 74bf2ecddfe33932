#pragma once

#include <memory>
#include <string>
#include <vector>

// The live report of a reported exception, kept for one second: an exception reported again from the same call
// site within that time reuses it instead of reading every thread and the memory map again.
class VantorCacheCarshData
{
public:
    static constexpr double kReuseMs = 1000;

    // The cached live report when it was made less than a second ago for the same return addresses, else a new
    // one (cached with the time and the addresses); null when none can be made.
    static std::shared_ptr<const std::string> getCrashData(const std::vector<void*>& callStackReturnAddresses);
    // The same at a given time (ms since 1970).
    static std::shared_ptr<const std::string> getCrashData(const std::vector<void*>& callStackReturnAddresses,
                                                           double nowMs);

private:
    std::shared_ptr<const std::string> crashData_;
    double crashTime_ = 0; // ms since 1970
    std::vector<void*> callStackReturnAddresses_;
};
