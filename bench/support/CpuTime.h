#pragma once

// The CPU time of the benchmark's own process: what it measures is its own work, which other programs on a
// busy machine do not change.

#include <ctime>

namespace benchsupport {

// CPU seconds the process has used so far, all its threads.
inline double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace benchsupport
