#pragma once

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The programs that may connect to the guard and open placeholders: the installed application programs
// and the paths a root-owned configuration file adds, compared as canonical paths with what the kernel
// reports as the process's executable. A program alone is never the application: the application of a
// user is an allowed program run by that user.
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

    // An allowed program that `owner` runs (its file-system user, the one its opens are checked as); with
    // `pidfd`, still the process the pidfd names once both were read.
    bool isApplicationOf(uid_t owner, pid_t pid, int pidfd = -1) const;

    // "/proc/<pid>/exe" as the kernel resolves it; none when it cannot be read.
    static std::optional<std::string> executableOf(pid_t pid);
    // The process's file-system user ("Uid:" of /proc/<pid>/status, its fourth value); none when unreadable.
    static std::optional<uid_t> userOf(pid_t pid);
    // The process's command name ("/proc/<pid>/comm", at most 15 bytes; a script's own name); empty when
    // unreadable.
    static std::string commandOf(pid_t pid);

private:
    std::set<std::string> paths_;
};
