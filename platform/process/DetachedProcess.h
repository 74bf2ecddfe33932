#pragma once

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

// The program of that name in the folder of this process's executable; the bare name when that folder
// cannot be read.
std::string besideExecutable(const std::string& program);

} // namespace platform
