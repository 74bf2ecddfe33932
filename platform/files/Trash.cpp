/*
 * Moves or copies items into the user's Trash, finds their records again and puts items back.
 * putInTrash turns the path into a real parent folder plus a name, chooseTrash picks a Trash on
 * the item's device, and moveInto claims a free name there. Each item lies in "files" and is
 * described by a record of the same name plus ".trashinfo" in "info"; the record is created and
 * synced before the item arrives, and removed again if that fails. The lookup functions at the end
 * only read and create no folders.
 */
#include "platform/files/Trash.h"

#include "platform/core/HexDigits.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/XdgPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace platform::trash {
namespace {

// Ten bytes, which candidateName takes off the name limit so that the record's name fits too.
constexpr const char* kInfoSuffix = ".trashinfo";
constexpr size_t kNameMax = 255;
// Bounds the search for a free name in a crowded Trash.
constexpr int kMaxNameAttempts = 10000;

// One Trash folder together with the base of its recorded paths.
struct TrashDir
{
    std::string root;
    // The folder that recorded paths are relative to; empty for the home trash, which records absolute paths.
    std::string topDir;
};

std::string trashParentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // "/a/b" gives "/a"; "/a" gives "/", and so does a name without a slash, so callers pass
    // absolute paths.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// An item of this folder that is a real folder of ours, created 0700 when missing; a symbolic link or
// somebody else's folder is refused, since the Trash must not leak items to another user.
FileStatus ensurePrivateDir(const std::string& dir)
{
    // An existing entry is no error yet: it may have been there before or been made by another
    // program just now. The checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return FileStatus::fromErrno(errno, "create trash folder " + dir);
    struct stat info
    {
    };
    // lstat looks at the link itself, so a link to a folder fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &info) != 0)
        return FileStatus::fromErrno(errno, "stat trash folder " + dir);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return FileStatus::failure(EPERM, "trash folder " + dir + " is not a folder of this user");
    return FileStatus::success();
}

FileStatus ensureTrashLayout(const std::string& root)
{
    // The root comes first because mkdir creates one level only and the other two lie inside it.
    for (const std::string& dir : {root, root + "/files", root + "/info"}) {
        if (FileStatus status = ensurePrivateDir(dir); !status)
            return status;
    }
    return FileStatus::success();
}

FileStatus ensureParents(const std::string& dir)
{
    // Ends the recursion, which climbs until it meets an existing folder and creates the missing
    // ones on the way back down.
    if (dir.empty() || dir == "/")
        return FileStatus::success();
    struct stat info
    {
    };
    // stat follows links here, unlike in ensurePrivateDir: a data folder reached through a link is
    // accepted.
    if (::stat(dir.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? FileStatus::success() : FileStatus::failure(ENOTDIR, dir + " is not a folder");
    if (FileStatus status = ensureParents(trashParentOf(dir)); !status)
        return status;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return FileStatus::fromErrno(errno, "create folder " + dir);
    return FileStatus::success();
}

// The highest folder above `dir` on the same device: the top of the volume.
std::string volumeTop(const std::string& dir, dev_t device)
{
    std::string top = dir;
    // Climbs while the parent is on `device`. If "/media/usb" is a mount point, "/media/usb/a/b"
    // ends at "/media/usb", because "/media" is on another device. `dir` must be absolute, or the
    // climb jumps to "/".
    while (top != "/") {
        const std::string up = trashParentOf(top);
        struct stat info
        {
        };
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = up;
    }
    return top;
}

FileStatus chooseVolumeTrash(const std::string& top, TrashDir& trash)
{
    const std::string uid = std::to_string(::getuid());
    // A top of "/" is dropped to avoid a path starting with "//".
    const std::string shared = (top == "/" ? std::string{} : top) + "/.Trash";
    struct stat info
    {
    };
    // An administrator's shared ".Trash" counts only as a sticky real folder.
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        trash = {shared + "/" + uid, top};
        // When the user's folder inside the shared one cannot be set up, the private folder below
        // is tried instead.
        if (ensureTrashLayout(trash.root))
            return FileStatus::success();
    }
    // For user 1000 and the top "/media/usb" this is "/media/usb/.Trash-1000".
    trash = {(top == "/" ? std::string{} : top) + "/.Trash-" + uid, top};
    return ensureTrashLayout(trash.root);
}

FileStatus chooseTrash(const std::string& parent, dev_t device, TrashDir& trash)
{
    const std::string dataHome = xdg::dataHome();
    if (dataHome.empty())
        return FileStatus::failure(ENOENT, "no home folder for the Trash");
    const std::string home = dataHome + "/Trash";
    FileStatus status = ensureParents(dataHome);
    if (status)
        status = ensureTrashLayout(home);
    struct stat info
    {
    };
    // The home Trash serves only items of its own device, since rename cannot cross devices. A
    // home Trash that cannot be set up is no error either: the volume's Trash is used then.
    if (status && ::stat(home.c_str(), &info) == 0 && info.st_dev == device) {
        trash = {home, {}};
        return FileStatus::success();
    }
    return chooseVolumeTrash(volumeTop(parent, device), trash);
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Cuts a name to `limit` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Continuation bytes have the form 10xxxxxx, so the cut moves back to the start of a
    // character. For the bytes 61 C3 A9 and a limit of 2, the byte after the cut is A9, so the cut
    // moves to 1 and leaves "a".
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The k-th name for an item: "a.txt", "a.2.txt", "a.3.txt", ...; short enough for its record's name.
std::string candidateName(const std::string& name, int k)
{
    const auto dot = name.find_last_of('.');
    // A leading dot does not start an extension: the second name for ".bashrc" is ".bashrc.2".
    const bool hasExtension = dot != std::string::npos && dot != 0;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string{};
    const std::string number = k > 1 ? "." + std::to_string(k) : std::string{};
    // 255 - 10 = 245 bytes. A stem of 250 bytes with ".txt" and k = 2 has 6 fixed bytes, so the
    // stem is cut to 239.
    const size_t budget = kNameMax - std::string(kInfoSuffix).size();
    const size_t fixed = number.size() + extension.size();
    if (stem.size() + fixed > budget)
        stem = cutUtf8(stem, budget > fixed ? budget - fixed : 1);
    // Matters when the extension alone fills the budget. The number stands before the extension,
    // so this cut does not remove it and the names still differ.
    return cutUtf8(stem + number + extension, budget);
}

std::string percentEncode(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits and "-._~/" stay as they are and other bytes are escaped one by one: "/a
        // b" becomes "/a%20b". A newline in a name is escaped too and so cannot start a new line
        // in the record.
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                          byte == '/';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            hex::appendByte(out, byte);
        }
    }
    return out;
}

std::string infoText(const std::string& recordedPath)
{
    const std::time_t now = std::time(nullptr);
    // The deletion date is local time without a zone. Its 19 characters and the NUL fit the
    // buffer.
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncode(recordedPath) + "\nDeletionDate=" + date + "\n";
}

FileStatus writeRecord(int fd, const std::string& text, const std::string& infoPath)
{
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from `done`; a call interrupted by
    // a signal is repeated.
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FileStatus::fromErrno(errno, "write " + infoPath);
        }
        done += static_cast<size_t>(written);
    }
    // Synced before the item is moved, so that the information on where it came from is on disk
    // first.
    if (::fsync(fd) != 0)
        return FileStatus::fromErrno(errno, "sync " + infoPath);
    return FileStatus::success();
}

// Writes a copy of the regular file at `from` as the new file `to` with its mode and dates; a failed copy
// leaves nothing at `to`.
FileStatus copyIntoTrash(const std::string& from, const std::string& to)
{
    // O_NOFOLLOW makes the open fail if the item has been exchanged for a symbolic link since it
    // was checked.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source)
        return FileStatus::fromErrno(errno, "open " + from);
    struct stat info
    {
    };
    // Taken from the open descriptor, so mode and dates belong to the very file being copied.
    if (::fstat(source.get(), &info) != 0)
        return FileStatus::fromErrno(errno, "stat " + from);
    // O_EXCL refuses a target that exists, and that return comes before the unlink at the end, so
    // a foreign file is not removed. The copy stays private at 0600 until its content is complete.
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target)
        return FileStatus::fromErrno(errno, "create " + to);
    FileStatus status = FileStatus::success();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            status = FileStatus::fromErrno(errno, "read " + from);
            break;
        }
        if (got == 0)
            break;
        // Writes out one buffer, which may take several calls; an interrupted write leaves `done`
        // as it is and is tried again.
        for (ssize_t done = 0; status && done < got;) {
            const ssize_t written = ::write(target.get(), buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno != EINTR)
                status = FileStatus::fromErrno(errno, "write " + to);
            else if (written > 0)
                done += written;
        }
        if (!status)
            break;
    }
    const struct timespec dates[2] = {info.st_atim, info.st_mtim};
    // Comes after the last write, because writing would set a new modification time.
    if (status && (::fchmod(target.get(), info.st_mode & 07777) != 0 || ::futimens(target.get(), dates) != 0))
        status = FileStatus::fromErrno(errno, "set mode and dates of " + to);
    if (status && ::fsync(target.get()) != 0)
        status = FileStatus::fromErrno(errno, "sync " + to);
    if (!status)
        ::unlink(to.c_str());
    return status;
}

// Decides whether the original goes away: Move renames it, Copy leaves it where it is.
enum class Transfer { Move, Copy };

// Claims a free name with an exclusively created record, then renames (or copies) the item next to it.
Result moveInto(const TrashDir& trash, const std::string& itemPath, const std::string& name, Transfer transfer)
{
    const std::string recorded = trash.topDir.empty() ? itemPath : itemPath.substr(trash.topDir.size() + 1);
    const std::string text = infoText(recorded);
    for (int k = 1; k <= kMaxNameAttempts; ++k) {
        const std::string candidate = candidateName(name, k);
        const std::string infoPath = trash.root + "/info/" + candidate + kInfoSuffix;
        const std::string target = trash.root + "/files/" + candidate;
        // O_EXCL makes the claim atomic: of two programs trying the same name, one gets EEXIST and
        // goes on to the next number.
        UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return {FileStatus::fromErrno(errno, "create " + infoPath), {}, {}};
        }
        struct stat info
        {
        };
        // rename would silently replace a file of that name, so the target is tested first, and
        // the record just made is withdrawn if it is taken.
        if (::lstat(target.c_str(), &info) == 0) {
            // A stray item without its record still owns the name.
            ::unlink(infoPath.c_str());
            continue;
        }
        FileStatus status = writeRecord(fd.get(), text, infoPath);
        if (status && transfer == Transfer::Copy)
            status = copyIntoTrash(itemPath, target);
        else if (status && ::rename(itemPath.c_str(), target.c_str()) != 0)
            status = FileStatus::fromErrno(errno, "move " + itemPath + " to " + target);
        // Without its item the record would show a trashed item that is not there.
        if (!status) {
            ::unlink(infoPath.c_str());
            return {status, {}, {}};
        }
        return {FileStatus::success(), target, infoPath};
    }
    return {FileStatus::failure(EEXIST, "no free name in the Trash for " + name), {}, {}};
}

Result putInTrash(const std::string& path, Transfer transfer)
{
    if (path.empty())
        return {FileStatus::failure(EINVAL, "move to Trash: empty path"), {}, {}};
    std::string absolute = path;
    if (absolute[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd)
            return {FileStatus::fromErrno(errno, "move to Trash: current folder"), {}, {}};
        absolute = std::string(cwd.get()) + "/" + absolute;
    }
    // "/a/b//" becomes "/a/b"; a lone "/" stays and is refused below, as its name is empty.
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    const std::string name = absolute.substr(absolute.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return {FileStatus::failure(EINVAL, "move to Trash: " + path + " names no item"), {}, {}};

    // Only the parent is resolved. Resolving the whole path would trash the target of a symbolic
    // link instead of the link.
    std::unique_ptr<char, decltype(&std::free)> parent(::realpath(trashParentOf(absolute).c_str(), nullptr),
                                                       &std::free);
    if (!parent)
        return {FileStatus::fromErrno(errno, "move to Trash: folder of " + path), {}, {}};
    const std::string parentPath = parent.get();
    const std::string itemPath = (parentPath == "/" ? std::string{} : parentPath) + "/" + name;
    struct stat info
    {
    };
    // lstat for the same reason: a dangling link is still an item that can be trashed.
    if (::lstat(itemPath.c_str(), &info) != 0)
        return {FileStatus::fromErrno(errno, "move to Trash: " + path), {}, {}};

    TrashDir trash;
    // Runs before the checks below because they need the chosen root, so Trash folders may be
    // created even when the item is then refused.
    if (FileStatus status = chooseTrash(parentPath, info.st_dev, trash); !status)
        return {status, {}, {}};
    // The slash in the prefix keeps a sibling such as "/x/Trash2" from counting as inside
    // "/x/Trash".
    if (itemPath == trash.root || itemPath.rfind(trash.root + "/", 0) == 0)
        return {FileStatus::failure(EINVAL, "move to Trash: " + path + " is inside the Trash"), {}, {}};
    if (transfer == Transfer::Copy && !S_ISREG(info.st_mode))
        return {FileStatus::failure(EINVAL, "copy to Trash: " + path + " is no regular file"), {}, {}};
    return moveInto(trash, itemPath, name, transfer);
}

// Opens a folder of the user without following a link; -1 otherwise.
UniqueFd openOwnFolder(int at, const char* name)
{
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    // The owner is read from the open descriptor, so the folder that was checked is the one used
    // afterwards.
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::getuid())
        return UniqueFd();
    return fd;
}

// The "Path" key of a record's "[Trash Info]" group, decoded; empty when the record has none.
std::string recordedPathOf(int infoFd, const std::string& recordName)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe that bears a record's name.
    UniqueFd fd(::openat(infoFd, recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return {};
    char buffer[8192];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0)
        return {};
    const std::string text(buffer, static_cast<size_t>(got));
    bool inGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Any other group header ends the group, so a "Path=" line further down in a foreign group
        // is ignored.
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Trash Info]";
        else if (inGroup && line.rfind("Path=", 0) == 0)
            return hex::decodePercentEscapes(line.substr(5)).value_or(std::string{});
    }
    return {};
}

void collectRecords(const TrashDir& trash, const std::vector<std::string>& wanted, std::vector<Record>& found)
{
    UniqueFd root = openOwnFolder(AT_FDCWD, trash.root.c_str());
    // Opened relative to the checked root, so exchanging the root's path in between has no effect.
    UniqueFd info = root ? openOwnFolder(root.get(), "info") : UniqueFd();
    if (!info)
        return;
    DIR* listing = ::fdopendir(::dup(info.get()));
    if (!listing)
        return;
    const std::string suffix = kInfoSuffix;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string recordName = entry->d_name;
        // A file named just ".trashinfo" has no item name and is skipped as well.
        if (recordName.size() <= suffix.size() ||
            recordName.compare(recordName.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string recorded = recordedPathOf(info.get(), recordName);
        if (recorded.empty())
            continue;
        // Relative paths are completed with the volume's top: "a/b.txt" under "/media/usb" becomes
        // "/media/usb/a/b.txt". The home Trash has no such base, so a relative path there cannot
        // be matched.
        if (recorded[0] != '/') {
            if (trash.topDir.empty())
                continue;
            recorded = (trash.topDir == "/" ? std::string{} : trash.topDir) + "/" + recorded;
        }
        // Each match is added, so an item trashed several times from one path gives several
        // records. Whether the item itself is still there is not tested.
        if (std::find(wanted.begin(), wanted.end(), recorded) != wanted.end())
            found.push_back({trash.root, recordName.substr(0, recordName.size() - suffix.size())});
    }
    ::closedir(listing);
}

} // namespace

Result moveToTrash(const std::string& path)
{
    return putInTrash(path, Transfer::Move);
}

Result copyToTrash(const std::string& path)
{
    return putInTrash(path, Transfer::Copy);
}

std::vector<Record> findRecords(const std::string& originalPath)
{
    std::vector<Record> found;
    if (originalPath.empty() || originalPath[0] != '/')
        return found;
    // The record holds the path as the trashing program saw it: as given, or through the real folder.
    std::vector<std::string> wanted{originalPath};
    const std::string parentPath = trashParentOf(originalPath);
    const std::string name = originalPath.substr(originalPath.find_last_of('/') + 1);
    std::unique_ptr<char, decltype(&std::free)> parent(::realpath(parentPath.c_str(), nullptr), &std::free);
    std::vector<TrashDir> trashes;
    const std::string dataHome = xdg::dataHome();
    if (!dataHome.empty())
        trashes.push_back({dataHome + "/Trash", {}});
    struct stat info
    {
    };
    // When the original's folder is gone, its volume is unknown: only the home Trash is searched,
    // and only for the path as given.
    if (parent && ::stat(parent.get(), &info) == 0) {
        const std::string real = parent.get();
        wanted.push_back((real == "/" ? std::string{} : real) + "/" + name);
        const std::string top = volumeTop(real, info.st_dev);
        const std::string base = top == "/" ? std::string{} : top;
        const std::string uid = std::to_string(::getuid());
        // Both forms of volume Trash are searched, as chooseVolumeTrash may have used either; one
        // that does not exist is passed over by collectRecords.
        trashes.push_back({base + "/.Trash/" + uid, top});
        trashes.push_back({base + "/.Trash-" + uid, top});
    }
    for (const TrashDir& trash : trashes)
        collectRecords(trash, wanted, found);
    return found;
}

std::vector<std::string> trashFoldersFor(const std::string& nearPath)
{
    std::vector<std::string> folders;
    // Takes a root only if its "files" is a real folder, not a link.
    const auto addExisting = [&folders](const std::string& root) {
        struct stat info
        {
        };
        if (::lstat((root + "/files").c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            folders.push_back(root);
    };
    const std::string dataHome = xdg::dataHome();
    if (!dataHome.empty())
        addExisting(dataHome + "/Trash");
    struct stat near
    {
    };
    // Without a device the volume cannot be found, so the answer is at most the home Trash.
    if (::stat(nearPath.c_str(), &near) != 0)
        return folders;
    const std::string top = volumeTop(nearPath, near.st_dev);
    const std::string base = top == "/" ? std::string{} : top;
    const std::string uid = std::to_string(::getuid());
    for (const std::string& root : {base + "/.Trash/" + uid, base + "/.Trash-" + uid}) {
        if (std::find(folders.begin(), folders.end(), root) == folders.end())
            addExisting(root);
    }
    return folders;
}

std::vector<Entry> listEntries(const std::vector<std::string>& trashFolders)
{
    std::vector<Entry> entries;
    for (const auto& root : trashFolders) {
        const std::string files = root + "/files";
        std::unique_ptr<DIR, DirCloser> dir(::opendir(files.c_str()));
        // A folder that cannot be opened is left out without an error.
        if (!dir)
            continue;
        while (const dirent* item = ::readdir(dir.get())) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            // The record's path is derived from the item's name and not looked up, so the record
            // may be missing.
            entries.push_back({files + "/" + name, root + "/info/" + name + kInfoSuffix, item->d_ino});
        }
    }
    return entries;
}

FileStatus restoreEntry(const Entry& entry, const std::string& path)
{
    // RENAME_NOREPLACE makes the call fail with EEXIST when something already stands at `path`,
    // with no gap between test and move. On failure the item and its record stay in the Trash.
    if (::renameat2(AT_FDCWD, entry.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        return FileStatus::fromErrno(errno, "move " + entry.path + " back to " + path);
    // The item is back: a record left behind would list a ghost in the Trash.
    if (::unlink(entry.infoPath.c_str()) != 0 && errno != ENOENT)
        return FileStatus::fromErrno(errno, "remove " + entry.infoPath);
    return FileStatus::success();
}

} // namespace platform::trash
