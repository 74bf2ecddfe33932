#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// The guard's own log file. Its place is fixed by the daemon's start (root's folder, never one a peer
// names); each line is "yyyy-MM-dd HH:mm:ss:SSS: msg\r\n" in local time, written with one write() on an
// O_APPEND descriptor so lines from several threads never interleave. A file above 30 MiB is moved aside
// once (to "<name>.1") and a new one begun. Failures of the log itself go to standard error.
class SESystemLog
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* kDefaultFolder = "/var/log/yorvi-sync-guard";
    static constexpr const char* kFileName = "system extension.log";
    static constexpr long long kRotateAbove = 30LL * 1024 * 1024;

    // Opens (creates 0750) the folder; lines before this, or when it fails, go to standard error only.
    // The folder itself must not be a link; the file is opened without following one.
    static bool setLogFolder(const std::string& folder);
    // For tests: the clock of the line's time.
    static void setClock(Clock clock);

    static void writeContent(std::string_view message);
    static void writeWarning(std::string_view message);
    static void writeError(std::string_view message);

    static std::string formatLine(std::chrono::system_clock::time_point time, std::string_view message);

private:
    static void writeLog(std::string_view message);
};
