/*
 * Writes and reads whole files with plain system calls. The write carries one status through its
 * steps: once a step fails the later ones are skipped, the temp file is removed and that first
 * error is returned. The read checks type and size before it takes in any content.
 */
#include "platform/files/AtomicFile.h"

#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

std::string parentOf(const std::string& path)
{
    // The root is a case of its own because the text before its slash is empty: /a gives /, /a/b
    // gives /a, and a bare name gives the current folder.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileStatus writeAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        // A write may take fewer bytes than asked: when 4 of 10 are written, the view shrinks to
        // the last 6 and the loop goes on.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FileStatus::fromErrno(errno, "write " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return FileStatus::success();
}

} // namespace

FileStatus writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode)
{
    if (path.empty())
        return FileStatus::failure(EINVAL, "write: empty path");
    std::string tempPath = path + ".tmp-XXXXXX";
    std::vector<char> name(tempPath.begin(), tempPath.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return FileStatus::fromErrno(errno, "create temp file for " + path);
    tempPath.assign(name.data());

    FileStatus status = writeAll(fd.get(), bytes, tempPath);
    // mkostemp creates the file as 0600. fchmod sets the mode exactly, with no umask applied,
    // before the file appears under its real name.
    if (status && ::fchmod(fd.get(), mode) != 0)
        status = FileStatus::fromErrno(errno, "chmod " + tempPath);
    // Synced before the rename, so that a crash does not leave the real name on content that never
    // reached the disk.
    if (status && ::fsync(fd.get()) != 0)
        status = FileStatus::fromErrno(errno, "sync " + tempPath);
    if (status && ::close(fd.release()) != 0)
        status = FileStatus::fromErrno(errno, "close " + tempPath);
    if (status && ::rename(tempPath.c_str(), path.c_str()) != 0)
        status = FileStatus::fromErrno(errno, "rename " + tempPath + " to " + path);
    if (!status) {
        ::unlink(tempPath.c_str());
        return status;
    }
    // The rename itself is durable only once the folder is synced.
    UniqueFd dir(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return FileStatus::success();
}

FileStatus readWholeFile(const std::string& path, std::string& bytes, size_t maxBytes)
{
    bytes.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return FileStatus::fromErrno(errno, "open " + path);
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0)
        return FileStatus::fromErrno(errno, "stat " + path);
    if (!S_ISREG(info.st_mode))
        return FileStatus::failure(EISDIR, "read " + path + ": not a regular file");
    if (static_cast<size_t>(info.st_size) > maxBytes)
        return FileStatus::failure(EFBIG, "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return FileStatus::fromErrno(errno, "read " + path);
        }
        if (got == 0)
            break;
        // The limit is checked again on the bytes really read, since a file can grow after fstat
        // and files under /proc report a size of 0. Exactly maxBytes still passes. After a failure
        // in this loop, bytes holds what was read so far.
        if (bytes.size() + static_cast<size_t>(got) > maxBytes)
            return FileStatus::failure(EFBIG, "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return FileStatus::success();
}

} // namespace platform
