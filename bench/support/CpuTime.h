#pragma once

// The CPU time of the benchmark's own process (what it measures is its own work, which other programs on a
// busy machine do not change), and of another process it watches.

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace benchsupport {

// CPU seconds the process has used so far, all its threads.
inline double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system CPU time of the process and all its threads, in seconds; nothing when it can't be read.
// The process's CPU clock counts to the nanosecond; /proc's figures, the fallback, are whole clock ticks, each
// of user and system time cut down to 10 ms, which made a run of a quarter second look 4 % cheaper than it was.
inline std::optional<double> processSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields are counted from its closing parenthesis (field 2).
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14)
            ticks += std::stod(field); // utime
        if (number == 15)
            return (ticks + std::stod(field)) / static_cast<double>(::sysconf(_SC_CLK_TCK)); // + stime
    }
    return std::nullopt;
}

} // namespace benchsupport
