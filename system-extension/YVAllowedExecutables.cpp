/*
 * Decides which processes count as the application, by comparing the target of /proc/<pid>/exe
 * with a set of canonical paths. load() gathers the compiled-in paths and those of a configuration
 * file, and the constructor resolves them into the set, which stays unchanged afterwards. The
 * process checks read /proc first and probe the pidfd last; whatever cannot be read there makes
 * the check fail.
 */
#include "system-extension/YVAllowedExecutables.h"

#include "system-extension/SESystemLog.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef YV_GUARD_APP_PATHS
#define YV_GUARD_APP_PATHS "/usr/bin/yorvi-sync:/usr/bin/yorvi-sync-headless"
#endif

namespace {

// A path that cannot be resolved is kept as written, so a program installed there later still
// matches if no link is involved.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string trimmed(const std::string& line)
{
    const auto begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

bool pidfdIsAlive(int pidfd)
{
    // Signal 0 delivers nothing and only tests that the process exists; any error counts as gone.
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

} // namespace

std::vector<std::string> YVAllowedExecutables::builtInPaths()
{
    std::vector<std::string> paths;
    const std::string all = YV_GUARD_APP_PATHS;
    std::size_t start = 0;
    // An empty part is dropped: "/a::/b" gives "/a" and "/b". With a trailing ':' start equals the
    // size, and the last, empty part ends the loop.
    while (start <= all.size()) {
        const std::size_t end = all.find(':', start);
        const std::string part = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            paths.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return paths;
}

YVAllowedExecutables YVAllowedExecutables::load(const std::string& configPath)
{
    std::vector<std::string> paths = builtInPaths();
    struct stat info
    {
    };
    if (::stat(configPath.c_str(), &info) != 0)
        return YVAllowedExecutables(paths);
    // Mode 0644 passes, 0664 does not. stat() follows links, so the target's owner and mode count.
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        SESystemLog::writeError("configuration ignored, not root's or writable by others: " + configPath);
        return YVAllowedExecutables(paths);
    }
    std::ifstream file(configPath);
    std::string line;
    while (std::getline(file, line)) {
        // '#' cuts the line wherever it stands, so no listed path can contain one: " /opt/a # x"
        // becomes "/opt/a".
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        if (line.front() != '/') {
            SESystemLog::writeWarning("configuration line is no absolute path, ignored: " + line);
            continue;
        }
        paths.push_back(line);
    }
    return YVAllowedExecutables(paths);
}

YVAllowedExecutables::YVAllowedExecutables(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        paths_.insert(canonical(path));
}

bool YVAllowedExecutables::isAllowedPath(const std::string& executable) const
{
    return paths_.count(executable) != 0;
}

bool YVAllowedExecutables::isAllowedProcess(pid_t pid, int pidfd) const
{
    const auto executable = executableOf(pid);
    if (!executable || !isAllowedPath(*executable))
        return false;
    // Probed after the reads: a process still alive now held its pid all along, so /proc described
    // that one. Without a pidfd the answer rests on the pid alone.
    return pidfd < 0 || pidfdIsAlive(pidfd);
}

bool YVAllowedExecutables::isApplicationOf(uid_t owner, pid_t pid, int pidfd) const
{
    const auto executable = executableOf(pid);
    // An unreadable user compares unequal to every owner, so it fails too.
    if (!executable || !isAllowedPath(*executable) || userOf(pid) != owner)
        return false;
    return pidfd < 0 || pidfdIsAlive(pidfd);
}

std::optional<uid_t> YVAllowedExecutables::userOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Uid:"))
            continue;
        // "Uid: 1000 0 0 0", a set-uid program started by user 1000, yields 0, not 1000.
        std::istringstream values(line.substr(4));
        unsigned long real = 0, effective = 0, saved = 0, filesystem = 0;
        if (values >> real >> effective >> saved >> filesystem)
            return static_cast<uid_t>(filesystem);
        return std::nullopt;
    }
    return std::nullopt;
}

std::string YVAllowedExecutables::commandOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::optional<std::string> YVAllowedExecutables::executableOf(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    // readlink() adds no terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    // A replaced or deleted program reads "<path> (deleted)", which matches no allowed path.
    return std::string(target, static_cast<std::size_t>(length));
}
