/*
 * Appends timestamped lines to a log file in a chosen folder, or writes them to stderr while no
 * folder is set. The write functions for all levels end in writeLog, which holds one mutex while
 * it takes the time, formats the line, moves a full file aside, and opens, writes and closes the
 * current one. The folder is kept as an open descriptor and the file is reached relative to it. A
 * line that cannot be logged is reported on stderr, not to the caller.
 */
#include "system-extension/SESystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LogState
{
    std::mutex mutex;
    // Negative until a folder is set; afterwards owned here and closed when another folder
    // replaces it.
    int folderFd = -1;
    SESystemLog::Clock clock;
};

LogState& logState()
{
    // Built on first use, so logging already works during the initialisation of other static
    // objects.
    static LogState state;
    return state;
}

int openLogFile(int folderFd)
{
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // when the name is a symbolic link. The mode counts only on creation and is narrowed by the
    // umask.
    return ::openat(folderFd, SESystemLog::kFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
}

// Moves a file past the limit aside once; the next line starts a new one.
void rotateIfFull(int folderFd)
{
    struct stat info {};
    // A file that does not exist yet ends here as well. The size is checked before the new line is
    // added, so a file can pass the limit by its last line.
    if (::fstatat(folderFd, SESystemLog::kFileName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        info.st_size <= SESystemLog::kRotateAbove)
        return;
    const std::string old = std::string(SESystemLog::kFileName) + ".1";
    // An existing ".1" file is replaced, so at most one old log remains. If the rename fails,
    // lines go on into the full file.
    if (::renameat(folderFd, SESystemLog::kFileName, folderFd, old.c_str()) != 0)
        std::fprintf(stderr, "yorvi-sync-guard: cannot rotate the log: %s\n", std::strerror(errno));
}

} // namespace

// The result of mkdir is ignored because the folder may already exist; the open decides. Parent
// folders are not created. On failure the folder set before stays in use.
bool SESystemLog::setLogFolder(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0750);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "yorvi-sync-guard: cannot open the log folder %s: %s\n", folder.c_str(),
                     std::strerror(errno));
        return false;
    }
    LogState& state = logState();
    std::lock_guard lock(state.mutex);
    if (state.folderFd >= 0)
        ::close(state.folderFd);
    state.folderFd = fd;
    return true;
}

void SESystemLog::setClock(Clock clock)
{
    LogState& state = logState();
    std::lock_guard lock(state.mutex);
    state.clock = std::move(clock);
}

void SESystemLog::writeContent(std::string_view message)
{
    writeLog(message);
}

void SESystemLog::writeWarning(std::string_view message)
{
    writeLog(message);
}

void SESystemLog::writeError(std::string_view message)
{
    writeLog(message);
}

std::string SESystemLog::formatLine(std::chrono::system_clock::time_point time, std::string_view message)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    // %Y is the calendar year (the week-based year would be wrong around New Year).
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char withMillis[80];
    // 7 ms past noon gives "12:00:00:007: " after the date. The explicit length prints no stamp if
    // strftime returned 0, when the buffer's content is unspecified.
    std::snprintf(withMillis, sizeof withMillis, "%.*s:%03d: ", static_cast<int>(length), stamp,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    std::string line = withMillis;
    line.append(message);
    line.append("\r\n");
    return line;
}

void SESystemLog::writeLog(std::string_view message)
{
    LogState& state = logState();
    std::lock_guard lock(state.mutex);
    // An installed clock is called with the mutex held, so it must not log or call setClock
    // itself.
    const auto now = state.clock ? state.clock() : std::chrono::system_clock::now();
    const std::string line = formatLine(now, message);
    if (state.folderFd < 0) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    rotateIfFull(state.folderFd);
    // Opened anew for each line and only after the rotation, so the line lands in a fresh file
    // once the full one has been renamed.
    const int fd = openLogFile(state.folderFd);
    if (fd < 0) {
        std::fprintf(stderr, "yorvi-sync-guard: cannot open the log file: %s\n", std::strerror(errno));
        return;
    }
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "yorvi-sync-guard: cannot write the log: %s\n", std::strerror(errno));
    ::close(fd);
}
