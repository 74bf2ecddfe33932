#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// How the start of a detached program went: its process id, or the errno value of the failed start.
struct DetachedStart
{
    pid_t pid = -1;
    int error = 0;

    bool started() const { return error == 0; }
};

// Starts a program that outlives the caller's pipes and files (a helper that stays): an argument vector
// through posix_spawn, never a shell; /dev/null for its standard files and no other descriptor of ours. It
// is reaped when it ends, so it leaves no zombie behind.
DetachedStart startDetached(const std::vector<std::string>& arguments);

// A detached start whose end is awaited for a while: `status` holds its wait status (waitpid's) when it ended
// within the bound; without one it still runs, is left running and is reaped when it ends.
struct DetachedRun
{
    DetachedStart start;
    std::optional<int> status;
};

// Starts the program as startDetached does (a bare name looked up in PATH) and waits at most `bound` for it to end.
// Never kills it: for a program that hands over to another that stays (an opener that may run the application it opens
// with).
DetachedRun runDetachedFor(const std::vector<std::string>& arguments, std::chrono::milliseconds bound);

// The program of that name in the folder of this process's executable; the bare name when that folder
// cannot be read.
std::string besideExecutable(const std::string& program);

} // namespace platform
