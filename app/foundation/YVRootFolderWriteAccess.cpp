/*
 * Keeps the sync root and its container folders in a protected mode and gives the owner write
 * access back for the time of a change. setRootFoldersMode switches the whole set; a Lift opens a
 * single folder and restores it when destroyed, and Lifts does so for several.
 * rootFoldersChangedBy works out which folders an operation on given paths needs lifted. Mode
 * changes go through one process-wide lock, so a lift and a switch of the whole set can't
 * interleave.
 */
#include "app/foundation/YVRootFolderWriteAccess.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/logging/YVLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view kProtectedContainers[] = {YVSharedFolderName, YVGroupFolderName, YVPublicFolderName};

std::string withoutTrailingSlash(std::string path)
{
    // A lone "/" is kept, while "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string parentOf(const std::string& path)
{
    // "/a/b" gives "/a"; "/a" and "a" give an empty string, which callers treat as no parent.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

std::recursive_mutex& YVRootFolderWriteAccess::lock()
{
    // Recursive because one thread may take it repeatedly, as when Lifts creates several Lift
    // objects in a row.
    static std::recursive_mutex shared;
    return shared;
}

bool YVRootFolderWriteAccess::isRootFolder(const std::string& path, const std::string& rootPath)
{
    const std::string root = withoutTrailingSlash(rootPath);
    const std::string item = withoutTrailingSlash(path);
    // With an empty root nothing is a root folder, not even an empty path.
    if (root.empty() || item == root)
        return !root.empty();
    // Matches the containers themselves; items inside them don't count.
    for (const std::string_view container : kProtectedContainers)
        if (item == root + "/" + std::string(container))
            return true;
    return false;
}

bool YVRootFolderWriteAccess::isProtectedFolderOfThisUser(const std::string& folder)
{
    struct stat info
    {
    };
    // lstat doesn't follow a symbolic link, so a link to a protected folder is not taken for one.
    // The mask 07777 includes the set-id and sticky bits, so the mode must match in full.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 07777) == kProtectedMode;
}

bool YVRootFolderWriteAccess::protectRootFolders(const std::string& rootPath)
{
    return setRootFoldersMode(rootPath, kProtectedMode);
}

bool YVRootFolderWriteAccess::releaseRootFolders(const std::string& rootPath)
{
    return setRootFoldersMode(rootPath, kProtectedMode | S_IWUSR);
}

bool YVRootFolderWriteAccess::setRootFoldersMode(const std::string& rootPath, mode_t mode)
{
    const std::string root = withoutTrailingSlash(rootPath);
    if (root.empty())
        return false;
    std::lock_guard guard(lock());
    bool changedAll = true;
    const auto change = [&](const std::string& folder, bool mustExist) {
        // The mode is read and changed through one descriptor, so both steps act on the same
        // folder even if its path is renamed in between. O_NOFOLLOW refuses a link in its place.
        platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            // A container that doesn't exist is no failure; a missing root is.
            if (mustExist || errno != ENOENT) {
                YVLogError(YVLogCategoryFileWatch, "cannot set the mode of root folder {}: {}", folder,
                           std::strerror(errno));
                changedAll = false;
            }
            return;
        }
        // A folder that has the mode already is left alone: a change of mode, even to the same one, moves the
        // folder's change time, which the next scan compares.
        struct stat info
        {
        };
        if (::fstat(fd.get(), &info) == 0 && (info.st_mode & 07777) == mode)
            return;
        if (::fchmod(fd.get(), mode) != 0) {
            YVLogError(YVLogCategoryFileWatch, "cannot set the mode of root folder {}: {}", folder,
                       std::strerror(errno));
            // The remaining folders are still tried; the result only tells that at least one
            // failed.
            changedAll = false;
        }
    };
    change(root, true);
    for (const std::string_view container : kProtectedContainers)
        change(root + "/" + std::string(container), false);
    return changedAll;
}

YVRootFolderWriteAccess::Lift::Lift(const std::string& folder) : lock_(lock())
{
    folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (!folder_ || ::fstat(folder_.get(), &info) != 0)
        return;
    savedMode_ = info.st_mode & 07777;
    // A folder already writable needs no lift and no restoring. A second Lift on the same folder
    // therefore leaves the restoring to the first.
    if ((savedMode_ & S_IWUSR) != 0)
        return;
    // Adds only the owner's write bit: 0555 becomes 0755.
    lifted_ = ::fchmod(folder_.get(), savedMode_ | S_IWUSR) == 0;
    if (!lifted_)
        YVLogError(YVLogCategoryFileWatch, "cannot open root folder {} for writing: {}", folder, std::strerror(errno));
}

YVRootFolderWriteAccess::Lift::~Lift()
{
    // Uses the descriptor opened at the start, so the right folder is restored even if it was
    // renamed during the lift.
    if (lifted_ && ::fchmod(folder_.get(), savedMode_) != 0)
        YVLogError(YVLogCategoryFileWatch, "cannot restore the mode of a root folder: {}", std::strerror(errno));
}

std::string YVRootFolderWriteAccess::currentRootPath()
{
    return YVPreferences::getLocationSyncRootPath();
}

// Lists the root folders whose entries change when the given paths are created, removed or
// renamed. With root "/s", the paths "/s/a" and "/s/b" give "/s" once; "/s/b/c" adds nothing
// unless "/s/b" is a container.
std::vector<std::string> YVRootFolderWriteAccess::rootFoldersChangedBy(std::initializer_list<std::string> paths,
                                                                       const std::string& rootPath)
{
    std::vector<std::string> folders;
    if (withoutTrailingSlash(rootPath).empty() || paths.size() == 0)
        return folders;
    const auto add = [&](const std::string& folder) {
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    // A match on any path adds the first path of the list, not the matching one, and places it
    // after the parents, so parents are lifted first.
    bool rootFolderChanges = false;
    for (const std::string& given : paths) {
        const std::string path = withoutTrailingSlash(given);
        if (const std::string parent = parentOf(path); isRootFolder(parent, rootPath))
            add(parent);
        rootFolderChanges = rootFolderChanges || isRootFolder(path, rootPath);
    }
    // The item that is, or becomes, a root folder: its own entries change, or its "..".
    if (rootFolderChanges)
        add(withoutTrailingSlash(*paths.begin()));
    return folders;
}

YVRootFolderWriteAccess::Lifts::Lifts(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        lifts_.push_back(std::make_unique<Lift>(folder));
}

// The lifts end in the reverse order they began: a folder lifted inside another is restored first.
YVRootFolderWriteAccess::Lifts::~Lifts()
{
    // Removed from the back one by one, because a vector's own destructor guarantees no order for
    // its elements.
    while (!lifts_.empty())
        lifts_.pop_back();
}
