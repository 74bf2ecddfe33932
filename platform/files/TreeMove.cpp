/*
 * Renames an item when source and destination share a file system, and otherwise copies the tree,
 * checks the copy and deletes the source. moveItem tries renameNoReplace first and enters
 * moveAcrossFileSystems only on EXDEV. There copyEntry recurses by item kind into a temporary
 * name, syncFileSystem flushes it, verify walks both trees, and a second renameNoReplace gives the
 * copy its final name before removeTree takes the source. Each step runs only if the one before it
 * succeeded; a failure ends in removeTree on the temporary name. The steps hand on nothing but
 * paths, and the one process-wide value is the counter for temporary names.
 */
#include "platform/files/TreeMove.h"

#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

using Attributes = std::map<std::string, std::string>;

constexpr size_t kCopyChunk = 1 << 20;

// Reads errno, so it must directly follow the failing system call; another call in between could
// change the value that moveItem later compares with EXDEV.
FileStatus failed(const std::string& what)
{
    return FileStatus::fromErrno(errno, what);
}

FileStatus lstatOf(const std::string& path, struct stat& info)
{
    if (::lstat(path.c_str(), &info) != 0)
        return failed("lstat " + path);
    return FileStatus::success();
}

// The "user." attributes of an item, its link not followed. A file system without attributes has none.
FileStatus userAttributes(const std::string& path, Attributes& attributes)
{
    // The list is asked for twice: once with size 0 to learn its length, once to fill the buffer.
    // It can grow between the two calls, which gives ERANGE and another round.
    std::vector<char> names;
    for (;;) {
        const ssize_t length = ::llistxattr(path.c_str(), nullptr, 0);
        if (length < 0)
            return errno == ENOTSUP ? FileStatus::success() : failed("list attributes of " + path);
        names.resize(static_cast<size_t>(length));
        const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return failed("list attributes of " + path);
    }
    // The names lie one after the other, each ended by a NUL. For "user.a" and "user.bc" the
    // starts are 0 and 7, and the loop ends at 15, the size of the list.
    for (size_t start = 0; start < names.size();) {
        const std::string name(names.data() + start);
        start += name.size() + 1;
        if (!name.starts_with("user."))
            continue;
        std::string value;
        for (;;) {
            const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (length < 0)
                return failed("read attribute " + name + " of " + path);
            // Same size-then-read loop as for the names, since a value can also grow between the
            // two calls. The second resize cuts it to what was really read.
            value.resize(static_cast<size_t>(length));
            const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<size_t>(got));
                break;
            }
            if (errno != ERANGE)
                return failed("read attribute " + name + " of " + path);
        }
        attributes.emplace(name, std::move(value));
    }
    return FileStatus::success();
}

// Attributes are written before the mode: a read-only mode would forbid them. A destination that cannot
// keep them fails the copy (a placeholder without its marker would read as an empty file).
FileStatus copyAttributes(const std::string& source, const std::string& destination)
{
    Attributes attributes;
    if (auto status = userAttributes(source, attributes); !status)
        return status;
    for (const auto& [name, value] : attributes)
        if (::lsetxattr(destination.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            return failed("write attribute " + name + " of " + destination);
    return FileStatus::success();
}

// Copies the bytes from `from` up to, but not including, `to`, at the same offsets in both files.
// A range of 2.5 MiB takes three reads of at most 1 MiB, 1 MiB and 0.5 MiB. pread and pwrite take
// explicit offsets, so the file positions that copyFile's lseek calls move play no part here.
FileStatus copyRange(int in, int out, off_t from, off_t to, const std::string& source)
{
    std::vector<char> buffer(kCopyChunk);
    while (from < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(buffer.size())));
        const ssize_t got = ::pread(in, buffer.data(), want, from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed("read " + source);
        if (got == 0)
            break; // the file shrank meanwhile; the check afterwards refuses the copy
        // pwrite may take fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<size_t>(got - done), from + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return failed("write the copy of " + source);
            done += put;
        }
        from += got;
    }
    return FileStatus::success();
}

// Copies only the data ranges (SEEK_DATA / SEEK_HOLE): holes stay holes, a placeholder stays empty.
FileStatus copyFile(const std::string& source, const std::string& destination, const struct stat& info)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return failed("open " + source);
    // O_EXCL makes an existing name an error instead of writing into it. Mode 0600 keeps other
    // users out until the source's mode is set below.
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return failed("create " + destination);
    // Gives the copy its full length first, so a hole at the end survives although nothing is
    // written there. A 10 MiB file with data only in its first 4096 bytes gets one copyRange from
    // 0 to 4096; the next SEEK_DATA fails with ENXIO, meaning no more data, and the loop ends.
    if (::ftruncate(out.get(), info.st_size) != 0)
        return failed("size " + destination);
    for (off_t offset = 0; offset < info.st_size;) {
        const off_t data = ::lseek(in.get(), offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        if (data < 0)
            return failed("find data in " + source);
        const off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0)
            return failed("find a hole in " + source);
        if (auto status = copyRange(in.get(), out.get(), data, hole, source); !status)
            return status;
        offset = hole;
    }
    if (auto status = copyAttributes(source, destination); !status)
        return status;
    if (::fchmod(out.get(), info.st_mode & 07777) != 0)
        return failed("set the mode of " + destination);
    // Set after the last write, because each write moves the modification time, which verify
    // compares.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return failed("set the times of " + destination);
    // release() gives the descriptor up so the destructor does not close it a second time, and
    // closing by hand lets a late write error fail the copy.
    if (::close(out.release()) != 0)
        return failed("close " + destination);
    return FileStatus::success();
}

// readlink adds no terminating NUL and returns the length, so the buffer is cut to that length;
// otherwise two targets would carry padding.
FileStatus linkTarget(const std::string& path, std::string& target)
{
    target.assign(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        return failed("read the link " + path);
    target.resize(static_cast<size_t>(length));
    return FileStatus::success();
}

FileStatus copyLink(const std::string& source, const std::string& destination, const struct stat& info)
{
    std::string target;
    if (auto status = linkTarget(source, target); !status)
        return status;
    if (::symlink(target.c_str(), destination.c_str()) != 0)
        return failed("create the link " + destination);
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself; without it the item the link points
    // to would be changed.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("set the times of " + destination);
    return FileStatus::success();
}

// Collects the names before the caller acts on them, so removeTree does not delete from a folder
// while it is being iterated. On an error the names read so far are returned, so a caller must
// look at `error` before it trusts the list to be complete.
std::vector<std::string> entryNames(const std::string& folder, std::error_code& error)
{
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// Declared ahead because copyFolder and copyEntry call each other.
FileStatus copyEntry(const std::string& source, const std::string& destination);

FileStatus copyFolder(const std::string& source, const std::string& destination, const struct stat& info)
{
    // The folder starts as 0700 so entries can be created in it even when the source folder is
    // read-only; the source's mode follows once the entries and attributes are in place.
    if (::mkdir(destination.c_str(), 0700) != 0)
        return failed("create " + destination);
    std::error_code error;
    const auto names = entryNames(source, error);
    if (error)
        return FileStatus::failure(error.value(), "list " + source + ": " + error.message());
    for (const auto& name : names)
        if (auto status = copyEntry(source + "/" + name, destination + "/" + name); !status)
            return status;
    if (auto status = copyAttributes(source, destination); !status)
        return status;
    if (::chmod(destination.c_str(), info.st_mode & 07777) != 0)
        return failed("set the mode of " + destination);
    // Last: creating the entries moved the folder's own time.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("set the times of " + destination);
    return FileStatus::success();
}

// Works from lstat, so a link to a folder is copied as a link and the recursion does not leave the
// tree.
FileStatus copyEntry(const std::string& source, const std::string& destination)
{
    struct stat info
    {
    };
    if (auto status = lstatOf(source, info); !status)
        return status;
    if (S_ISDIR(info.st_mode))
        return copyFolder(source, destination, info);
    if (S_ISREG(info.st_mode))
        return copyFile(source, destination, info);
    if (S_ISLNK(info.st_mode))
        return copyLink(source, destination, info);
    return FileStatus::failure(ENOTSUP, "cannot move " + source + ": not a file, folder or link");
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileStatus mismatch(const std::string& what, const std::string& path)
{
    return FileStatus::failure(EIO, "the copy differs from its source (" + what + "): " + path);
}

// Compares the copy with its source entry by entry.
FileStatus verify(const std::string& source, const std::string& copy)
{
    // The source is examined afresh, not taken from the copy step. A file written to in the
    // meantime then shows a newer modification time than the copy was given, and the move is
    // refused.
    struct stat from
    {
    }, to{};
    if (auto status = lstatOf(source, from); !status)
        return status;
    if (auto status = lstatOf(copy, to); !status)
        return status;
    if ((from.st_mode & S_IFMT) != (to.st_mode & S_IFMT))
        return mismatch("kind", source);
    if ((from.st_mode & 07777) != (to.st_mode & 07777))
        return mismatch("mode", source);
    // Only regular files are compared by size; the size reported for a folder depends on the file
    // system and may differ for equal contents.
    if (S_ISREG(from.st_mode) && from.st_size != to.st_size)
        return mismatch("size", source);
    // Compared down to the nanosecond, so a destination that stores coarser times can fail here.
    if (!sameTime(from.st_mtim, to.st_mtim))
        return mismatch("modification time", source);
    // Links end here: Linux allows no "user." attributes on them, and they have no entries.
    if (S_ISLNK(from.st_mode)) {
        std::string a, b;
        if (auto status = linkTarget(source, a); !status)
            return status;
        if (auto status = linkTarget(copy, b); !status)
            return status;
        return a == b ? FileStatus::success() : mismatch("link target", source);
    }
    Attributes a, b;
    if (auto status = userAttributes(source, a); !status)
        return status;
    if (auto status = userAttributes(copy, b); !status)
        return status;
    if (a != b)
        return mismatch("attributes", source);
    if (!S_ISDIR(from.st_mode))
        return FileStatus::success();
    std::error_code error;
    const auto names = entryNames(source, error);
    if (error)
        return FileStatus::failure(error.value(), "list " + source + ": " + error.message());
    const auto copied = entryNames(copy, error);
    // With equal counts, finding each source name in the copy, as the loop below does through
    // lstat, also shows that the copy has no extra entries.
    if (error || copied.size() != names.size())
        return mismatch("entries", source);
    for (const auto& name : names)
        if (auto status = verify(source + "/" + name, copy + "/" + name); !status)
            return status;
    return FileStatus::success();
}

// Flushes the whole file system that holds `path` (every copied file and folder at once).
FileStatus syncFileSystem(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return failed("open " + path);
    if (::syncfs(fd.get()) != 0)
        return failed("sync the file system of " + path);
    return FileStatus::success();
}

// The name lies in the destination's own folder so that the last step is a rename within one file
// system. "/mnt/a.txt" in process 812 first gives "/mnt/.a.txt.yvmove-812-0"; the process id and
// the counter keep simultaneous moves apart. A bare file name has no parent path, so "." stands
// in.
std::string temporarySibling(const fs::path& destination)
{
    static std::atomic<unsigned> counter{0};
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    return (folder / ("." + destination.filename().string() + ".yvmove-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++)))
        .string();
}

FileStatus moveAcrossFileSystems(const std::string& source, const std::string& destination)
{
    struct stat info
    {
    };
    // Spares a long copy that is bound to fail. It is no guarantee, as the destination can appear
    // later; the renameNoReplace at the end decides.
    if (::lstat(destination.c_str(), &info) == 0)
        return FileStatus::failure(EEXIST, "move " + source + " to " + destination + ": the destination exists");
    const std::string temporary = temporarySibling(destination);
    auto status = copyEntry(source, temporary);
    // Flushed before the rename, so the final name is not given to data that is still only in
    // memory.
    if (status)
        status = syncFileSystem(fs::path(temporary).parent_path().string());
    if (status)
        status = verify(source, temporary);
    if (status)
        status = renameNoReplace(temporary, destination);
    if (!status) {
        // The caller gets the error that stopped the move; the result of this cleanup is dropped.
        removeTree(temporary);
        return status;
    }
    // The copy is in place; a source that cannot be removed completely leaves two copies, never none.
    removeTree(source);
    return FileStatus::success();
}

} // namespace

FileStatus renameNoReplace(const std::string& source, const std::string& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0)
        return failed("move " + source + " to " + destination);
    return FileStatus::success();
}

FileStatus moveItem(const std::string& source, const std::string& destination)
{
    auto status = renameNoReplace(source, destination);
    // Other errors, such as EEXIST, go straight back to the caller; copying would not help with
    // them.
    if (status || status.error != EXDEV)
        return status;
    return moveAcrossFileSystems(source, destination);
}

FileStatus removeTree(const std::string& path)
{
    struct stat info
    {
    };
    // An item that is already gone counts as removed, which lets moveAcrossFileSystems clean up
    // even when the copy failed before creating anything.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? FileStatus::success() : failed("lstat " + path);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0)
            return failed("remove " + path);
        return FileStatus::success();
    }
    // Listing a folder and unlinking in it need read, write and search permission for the owner:
    // 0555 becomes 0755. A chmod that fails shows up in the steps below.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code error;
    FileStatus first;
    // One entry that cannot go does not stop the others; the first failure is kept and returned. A
    // folder not listed in full is noticed by rmdir, which refuses a folder that still has
    // entries.
    for (const auto& name : entryNames(path, error))
        if (auto status = removeTree(path + "/" + name); !status && first)
            first = status;
    if (::rmdir(path.c_str()) != 0 && first)
        first = failed("remove " + path);
    return first;
}

} // namespace platform
