#pragma once

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The programs that may connect to the guard and open placeholders: the installed application programs
// and the paths a root-owned configuration file adds, compared as canonical paths with what the kernel
// reports as the process's executable.
class YVAllowedExecutables
{
public:
    // The installed application programs.
    static std::vector<std::string> builtInPaths();

    // Built-in paths plus the lines of `configPath` (one absolute path a line, '#' starts a comment).
    // A configuration file that is missing adds nothing; one that is not root's or that others may
    // write is ignored with a log line, since it decides who reads placeholders.
    static YVAllowedExecutables load(const std::string& configPath);

    explicit YVAllowedExecutables(const std::vector<std::string>& paths);

    bool isAllowedPath(const std::string& executable) const;
    // The process's executable is an allowed one; with `pidfd`, the process must still be the one the
    // pidfd names after its executable was read (so a reused pid is never taken for it).
    bool isAllowedProcess(pid_t pid, int pidfd = -1) const;

    // "/proc/<pid>/exe" as the kernel resolves it; none when it cannot be read.
    static std::optional<std::string> executableOf(pid_t pid);

private:
    std::set<std::string> paths_;
};
