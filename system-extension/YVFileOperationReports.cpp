/*
 * Watches filesystems through a fanotify group and logs renames, creations and deletions that
 * break the rules for the store paths. A reader thread passes events to handle, which skips
 * allowed programs, turns folder handles into paths and gives the operation to reportLine; renames
 * go on to renameLine, which reads marks kept in extended attributes. setPaths changes the path
 * lists and the watched filesystems under the mutex the reader also takes. It adds marks only
 * while the group exists, so start has to come before it, and stop joins the reader before it
 * closes the group.
 */
#include "system-extension/YVFileOperationReports.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "system-extension/FanotifyEventReader.h"
#include "system-extension/SESystemLog.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr auto kUnresolvedLineEvery = std::chrono::seconds(10);
// FAN_RENAME carries the old and the new name in one event, so two halves need no pairing. Without
// FAN_ONDIR, operations on folders would not be reported.
constexpr std::uint64_t kReportedEvents = FAN_RENAME | FAN_CREATE | FAN_DELETE | FAN_ONDIR;
constexpr const char* kRootContainers[] = {"Shared folder.localized", "Group Folder.localized",
                                           "Shared Drive.localized"};

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a text without a slash gives an
// empty string.
std::string parentPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string lastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Asks only for the size of the value. A missing attribute gives -1 and an empty value 0, and both
// count as not set. A symbolic link is examined itself, not its target.
bool hasAttribute(const std::string& path, const char* key)
{
    const std::string name = platform::xattr::userAttributeName(key);
    return ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0) > 0;
}

bool isPlaceholderPath(const std::string& path)
{
    return hasAttribute(path, SystemExtensionSupports::placeholderKey);
}

bool isReadOnlyPath(const std::string& path)
{
    return hasAttribute(path, SystemExtensionSupports::YV_XATTR_ReadOnly_Key);
}

// The folder's placeholder flag: the archived number 1.
bool isFlaggedFolder(const std::string& path)
{
    const std::string name = platform::xattr::userAttributeName(SystemExtensionSupports::placeholderTargetKey);
    char value[16];
    // A value longer than the buffer fails with -1, so it reads as not flagged, as does a
    // two-character value such as "10".
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    return length == 1 && value[0] == '1';
}

// Gives bare names without "." and "..", which would send the recursive searches back into the
// same folders. A folder that cannot be opened looks empty.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return names;
    // Once fdopendir succeeds, closedir closes the descriptor too, so only the failure branch
    // closes it by hand.
    if (DIR* listing = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(listing);
    } else {
        ::close(fd);
    }
    return names;
}

bool isFolderPath(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The item or anything below it carries the read-only mark.
bool holdsReadOnly(const std::string& path, int depth = 0)
{
    // The mark is tested before the depth limit: an item at depth 65 is still checked, but its
    // content is not listed.
    if (isReadOnlyPath(path))
        return true;
    if (depth > 64 || !isFolderPath(path))
        return false;
    for (const std::string& name : entriesOf(path))
        if (holdsReadOnly(path + "/" + name, depth + 1))
            return true;
    return false;
}

// A placeholder directly inside, or inside a flagged sub-folder; other sub-folders are not searched.
bool holdsPlaceholder(const std::string& folder, int depth = 0)
{
    if (depth > 64)
        return false;
    for (const std::string& name : entriesOf(folder)) {
        const std::string item = folder + "/" + name;
        if (isPlaceholderPath(item) || (isFlaggedFolder(item) && holdsPlaceholder(item, depth + 1)))
            return true;
    }
    return false;
}

bool insideAny(const std::string& path, const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (YVFileOperationReports::isInside(path, folder))
            return true;
    return false;
}

// A store path, or one of its root containers.
bool isRootFolder(const std::string& path, const std::vector<std::string>& storePaths)
{
    for (const std::string& store : storePaths) {
        if (path == store)
            return true;
        // Containers count only directly below a store: with the store "/s", "/s/Group
        // Folder.localized" is a root folder and "/s/a/Group Folder.localized" is not.
        if (parentPath(path) != store)
            continue;
        for (const char* container : kRootContainers)
            if (lastComponent(path) == container)
                return true;
    }
    return false;
}

// Picks the line for a finished rename, or an empty string when it earns none. `item` is the
// destination path, and the marks are read there because the item has already moved. The first
// check that matches decides, so changing their order changes what is logged. `storePaths` must
// not be empty, which reportLine ensures.
std::string renameLine(const std::string& from, const std::string& item, const std::vector<std::string>& rootPaths,
                       const std::vector<std::string>& storePaths)
{
    const std::string to = parentPath(item);
    const bool sameFolder = parentPath(from) == to;
    const bool toTrash = YVFileOperationReports::isTrashFolder(to);
    const bool loggedOut = rootPaths.empty();
    // A marked item is reported even when renamed within its own folder; only a Trash destination
    // keeps it silent.
    if (hasAttribute(item, SystemExtensionSupports::YV_XATTR_Malware_Key))
        return toTrash ? std::string() : "move malware file outside denied:\nfrom:" + from + "\nto:" + to;
    const std::string& firstStore = storePaths.front();
    // Only the first store is tested, and the store folder itself is left out. The path tests
    // stand first so that the tree walk runs only for items that came from inside it.
    if (YVFileOperationReports::isInside(from, firstStore) && from != firstStore && holdsReadOnly(item))
        return "move read only file denied: " + from + "\ndest: " + to;
    if (!sameFolder && isReadOnlyPath(to))
        return "move to read only dir denied: " + to;
    // Every branch here returns, so the folder rules below never see a placeholder. With no root
    // paths, a rename in place is silent, while a move to another folder other than Trash gets the
    // first report, because nothing lies inside an empty list.
    if (isPlaceholderPath(item)) {
        if (toTrash || (loggedOut && sameFolder))
            return {};
        if (!insideAny(from, rootPaths))
            return "deny rename file:\nfrom:" + from + "\nto: " + to;
        if (!insideAny(to, rootPaths))
            return "move sparse file outside denied:\nfrom:" + from + "\nto:" + to;
        if (isRootFolder(to, storePaths))
            return "move sparse file to root folder denied:\nfrom: " + from + "\nto: " + to;
        return {};
    }
    // The sync root moved is reported whatever its marks: the watcher stops sync when it goes.
    for (const std::string& root : rootPaths)
        if (from == root)
            return "move root folder denied";
    // Ordinary files and unflagged folders end here, without a search for placeholders below them.
    if (!isFlaggedFolder(item))
        return {};
    if (toTrash)
        return "trash folder: " + from;
    // Looks at the folder the item came from, so a flagged "/s/Group Folder.localized/team" is
    // reported even when it is only renamed in place.
    if (isRootFolder(parentPath(from), storePaths))
        return "move sub-root folder denied:\nfrom:" + from + "\nto:" + to;
    const bool fromMonitored = insideAny(from, rootPaths);
    const bool toMonitored = insideAny(to, rootPaths);
    // Between monitored places, only a folder that lands directly in a root folder and brings a
    // placeholder along is reported. The path test comes first to spare other moves the search.
    if (fromMonitored && toMonitored)
        return isRootFolder(to, storePaths) && holdsPlaceholder(item) ? "deny move sparse folder: " + from
                                                                      : std::string();
    if (fromMonitored)
        return holdsPlaceholder(item) ? "move folder out deny: \nfrom: " + from + "\nto: " + to : std::string();
    if (loggedOut && sameFolder)
        return isRootFolder(to, storePaths) ? "deny rename root: " + to : std::string();
    if (holdsPlaceholder(item))
        return "deny rename folder: \nfrom: " + from + "\nto: " + to;
    return {};
}

std::string executableOf(pid_t pid)
{
    if (const auto path = YVAllowedExecutables::executableOf(pid))
        return *path;
    return "unknown (pid " + std::to_string(pid) + ")";
}

} // namespace

bool YVFileOperationReports::isInside(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // The character after the prefix has to be a slash. The folder "/" needs its own clause,
    // because in "/a" the character after the prefix is "a".
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

bool YVFileOperationReports::isTrashFolder(const std::string& folder)
{
    if (lastComponent(folder) != "files")
        return false;
    const std::string trash = parentPath(folder);
    const std::string name = lastComponent(trash);
    if (name == "Trash")
        return true;
    const auto allDigits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    // The prefix has seven characters, so ".Trash-1000" leaves "1000". A bare ".Trash-" leaves an
    // empty text, which allDigits rejects.
    if (name.rfind(".Trash-", 0) == 0 && allDigits(name.substr(7)))
        return true;
    // For "/m/.Trash/1000/files", the name tested is "1000" and its parent folder is ".Trash".
    return allDigits(name) && lastComponent(parentPath(trash)) == ".Trash";
}

std::optional<std::string> YVFileOperationReports::reportLine(const Operation& operation,
                                                              const std::vector<std::string>& rootPaths,
                                                              const std::vector<std::string>& storePaths)
{
    // renameLine takes the first store path without a check, so an empty list has to stop here.
    if (storePaths.empty())
        return std::nullopt;
    std::string line;
    switch (operation.kind) {
    // The item is already gone, so only its path can be judged, not its marks. Names that start
    // with a dot are left out.
    case Kind::remove: {
        const std::string name = lastComponent(operation.from);
        if (!insideAny(operation.from, storePaths) || name.empty() || name[0] == '.' || name == "Icon\r")
            return std::nullopt;
        line = "delete path: " + operation.from;
        break;
    }
    // The mark of the folder decides, not one on the new item.
    case Kind::create: {
        const std::string folder = parentPath(operation.from);
        if (!insideAny(operation.from, storePaths) || !isReadOnlyPath(folder))
            return std::nullopt;
        line = "create at path denied: " + folder + "/" + lastComponent(operation.from);
        break;
    }
    // One end inside a store is enough, so moves into and out of it are both judged.
    case Kind::rename:
        if (!insideAny(operation.from, storePaths) && !insideAny(operation.to, storePaths))
            return std::nullopt;
        line = renameLine(operation.from, operation.to, rootPaths, storePaths);
        break;
    }
    if (line.empty())
        return std::nullopt;
    return line + ", progress id: " + operation.program + " (after the fact)";
}

YVFileOperationReports::YVFileOperationReports(YVAllowedExecutables allowed) : allowed_(std::move(allowed)) {}

YVFileOperationReports::~YVFileOperationReports()
{
    stop();
}

bool YVFileOperationReports::start()
{
    platform::UniqueFd group(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET,
                                             O_RDONLY | O_LARGEFILE));
    if (!group) {
        SESystemLog::writeWarning("no after-the-fact reports of renames and deletions on this kernel: " +
                                  std::string(std::strerror(errno)));
        return false;
    }
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        return false;
    // The group is stored only once both descriptors exist. After a failed start it stays empty,
    // which makes stop() and the marking in setPaths() do nothing. The thread comes last because
    // it uses both descriptors.
    group_ = std::move(group);
    reader_ = std::thread([this] { readEvents(); });
    return true;
}

void YVFileOperationReports::setPaths(const std::vector<std::string>& rootPaths,
                                      const std::vector<std::string>& storePaths,
                                      const std::map<dev_t, std::string>& filesystems)
{
    std::lock_guard lock(mutex_);
    rootPaths_ = rootPaths;
    storePaths_ = storePaths;
    // The lists above are kept even without a group, but marks need one that stop() has not begun
    // to take down.
    if (!group_ || stopping_.load())
        return;
    for (auto it = filesystems_.begin(); it != filesystems_.end();) {
        if (filesystems.count(it->first) != 0) {
            ++it;
            continue;
        }
        ::fanotify_mark(group_.get(), FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, kReportedEvents, AT_FDCWD,
                        it->second.path.c_str());
        it = filesystems_.erase(it);
    }
    for (const auto& [device, path] : filesystems) {
        // A device already watched keeps its descriptor and the path it was first given. One that
        // fails below is not entered in the map, so a later call tries it again.
        if (filesystems_.count(device) != 0)
            continue;
        Filesystem filesystem;
        filesystem.path = path;
        filesystem.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs info
        {
        };
        if (!filesystem.fd || ::fstatfs(filesystem.fd.get(), &info) != 0) {
            SESystemLog::writeWarning("no reports for the filesystem of " + path + ": " +
                                      std::string(std::strerror(errno)));
            continue;
        }
        // Events name their filesystem by this id, and resolve() compares it to find the
        // descriptor for opening a handle.
        filesystem.fsid = info.f_fsid;
        if (::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kReportedEvents, AT_FDCWD,
                            path.c_str()) != 0) {
            SESystemLog::writeWarning("no reports for the filesystem of " + path + ": " +
                                      std::string(std::strerror(errno)));
            continue;
        }
        filesystems_.emplace(device, std::move(filesystem));
    }
}

void YVFileOperationReports::stop()
{
    // The exchange lets only the first caller go on, so the destructor may follow an explicit
    // stop().
    if (!group_ || stopping_.exchange(true))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    // The reader takes `mutex_` in resolve() and handle(), so joining it with the mutex held could
    // wait forever.
    if (reader_.joinable())
        reader_.join();
    std::lock_guard lock(mutex_);
    filesystems_.clear();
    group_.reset();
}

void YVFileOperationReports::readEvents()
{
    // The info records lie behind the metadata in the same buffer, so the full event length goes
    // along with the pointer.
    readFanotifyEvents(group_.get(), wake_.get(), stopping_, [this](const fanotify_event_metadata& event) {
        handle(reinterpret_cast<const char*>(&event), event.event_len);
    });
}

// Resolves a folder handle of a watched filesystem to its path now, joined with the entry's name.
std::optional<std::string> YVFileOperationReports::resolve(const void* fsid, const void* handle, const char* name)
{
    int mountFd = -1;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [device, filesystem] : filesystems_)
            if (std::memcmp(&filesystem.fsid, fsid, sizeof filesystem.fsid) == 0)
                mountFd = filesystem.fd.get();
        if (mountFd < 0)
            return std::nullopt;
        // The descriptor stays open while the lock is held; the open below is quick.
        auto* fileHandle = const_cast<file_handle*>(static_cast<const file_handle*>(handle));
        // O_PATH is enough, since the descriptor only serves to read the folder's path back
        // through /proc.
        platform::UniqueFd folder(::open_by_handle_at(mountFd, fileHandle, O_PATH | O_CLOEXEC));
        if (!folder)
            return std::nullopt;
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(folder.get());
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
        if (length <= 0)
            return std::nullopt;
        std::string resolved(path, static_cast<std::size_t>(length));
        // The name "." stands for the folder itself and adds nothing. For the folder "/" no second
        // slash is put in.
        if (name && *name && std::strcmp(name, ".") != 0)
            resolved += (resolved == "/" ? "" : "/") + std::string(name);
        return resolved;
    }
}

void YVFileOperationReports::handle(const char* raw, std::size_t length)
{
    const auto* event = reinterpret_cast<const fanotify_event_metadata*>(raw);
    // Operations of this process itself are ignored.
    if (event->vers != FANOTIFY_METADATA_VERSION || event->pid == ::getpid())
        return;
    const std::string program = executableOf(event->pid);
    if (allowed_.isAllowedPath(program))
        return;
    std::optional<std::string> item;
    std::optional<std::string> renamedTo;
    bool unresolved = false;
    const char* cursor = raw + event->metadata_len;
    const char* end = raw + length;
    while (cursor + sizeof(fanotify_event_info_header) <= end) {
        const auto* header = reinterpret_cast<const fanotify_event_info_header*>(cursor);
        // A zero length would keep the cursor in place forever, and a length past the end would
        // read outside the event.
        if (header->len == 0 || cursor + header->len > end)
            break;
        const std::uint8_t type = header->info_type;
        if (type == FAN_EVENT_INFO_TYPE_DFID_NAME || type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
            type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
            const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(cursor);
            const auto* handle = reinterpret_cast<const file_handle*>(info->handle);
            // The entry's name follows the handle's variable-length bytes as zero-terminated text.
            const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
            std::optional<std::string> path = resolve(&info->fsid, handle, name);
            // One failed side is enough to drop the event, because a rename cannot be judged with
            // half its paths.
            unresolved = unresolved || !path;
            if (type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME)
                renamedTo = std::move(path);
            else
                item = std::move(path);
        }
        cursor += header->len;
    }
    if (unresolved) {
        // Folders removed right after the operation are common on a busy filesystem: one line in a while.
        bool tell = false;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            // With the last line at 100 s, an event at 104 s is dropped silently and one at 111 s
            // is logged. Without store paths nothing is logged.
            tell = !storePaths_.empty() && now - lastUnresolved_ >= kUnresolvedLineEvery;
            if (tell)
                lastUnresolved_ = now;
        }
        if (tell)
            SESystemLog::writeWarning("file operation of " + program +
                                      " (after the fact): its folder handle no longer resolves");
        return;
    }
    Operation operation;
    operation.program = program;
    operation.from = item.value_or(std::string());
    if ((event->mask & FAN_RENAME) != 0) {
        operation.kind = Kind::rename;
        operation.to = renamedTo.value_or(std::string());
    } else {
        // A mask with both create and delete set counts as a removal.
        operation.kind = (event->mask & FAN_DELETE) != 0 ? Kind::remove : Kind::create;
    }
    std::vector<std::string> rootPaths;
    std::vector<std::string> storePaths;
    {
        // The lists are copied so that reportLine, which may walk whole folder trees, runs without
        // the mutex.
        std::lock_guard lock(mutex_);
        rootPaths = rootPaths_;
        storePaths = storePaths_;
    }
    const auto line = reportLine(operation, rootPaths, storePaths);
    if (!line)
        return;
    // These prefixes must match the texts built in renameLine and reportLine; rewording one there
    // turns its content line into a warning.
    if (line->rfind("trash folder: ", 0) == 0 || line->rfind("delete path: ", 0) == 0)
        SESystemLog::writeContent(*line);
    else
        SESystemLog::writeWarning(*line);
}
