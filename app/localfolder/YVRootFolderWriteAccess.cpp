/*
 * Keeps the sync root and its containers at a read-only mode and opens one of them briefly for the
 * application's own writes. protectRootFolders() sets the mode, while a Lift object adds the
 * owner's write bit and takes it away again. Both hold the same process-wide lock and work on
 * descriptors opened without following links.
 */
#include "app/localfolder/YVRootFolderWriteAccess.h"

#include "app/foundation/YVSyncRootLayout.h"
#include "app/logging/YVLog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view kProtectedContainers[] = {YVSharedFolderName, YVGroupFolderName, YVPublicFolderName};

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::recursive_mutex& YVRootFolderWriteAccess::lock()
{
    // Recursive, so an operation that runs under a Lift may start another on the same thread. An
    // inner Lift on the same folder finds the write bit set and leaves the restoring to the outer
    // one.
    static std::recursive_mutex shared;
    return shared;
}

bool YVRootFolderWriteAccess::isRootFolder(const std::string& path, const std::string& rootPath)
{
    const std::string root = withoutTrailingSlash(rootPath);
    const std::string item = withoutTrailingSlash(path);
    // An empty root matches nothing, not even an empty path.
    if (root.empty() || item == root)
        return !root.empty();
    for (const std::string_view container : kProtectedContainers)
        if (item == root + "/" + std::string(container))
            return true;
    return false;
}

bool YVRootFolderWriteAccess::protectRootFolders(const std::string& rootPath)
{
    const std::string root = withoutTrailingSlash(rootPath);
    if (root.empty())
        return false;
    // Waits for a running Lift of another thread, whose write bit would otherwise be taken away in
    // the middle of its operation.
    std::lock_guard guard(lock());
    bool protectedAll = true;
    const auto protect = [&](const std::string& folder, bool mustExist) {
        platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            // A container that does not exist is no failure, but a missing root is. After a
            // failure the remaining folders are still handled.
            if (mustExist || errno != ENOENT) {
                YVLogError(YVLogCategoryFileWatch, "cannot protect root folder {}: {}", folder, std::strerror(errno));
                protectedAll = false;
            }
            return;
        }
        if (::fchmod(fd.get(), kProtectedMode) != 0) {
            YVLogError(YVLogCategoryFileWatch, "cannot protect root folder {}: {}", folder, std::strerror(errno));
            protectedAll = false;
        }
    };
    protect(root, true);
    for (const std::string_view container : kProtectedContainers)
        protect(root + "/" + std::string(container), false);
    return protectedAll;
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
    // An owner who can already write needs no change, and lifted_ stays false so the destructor
    // leaves the mode alone.
    if ((savedMode_ & S_IWUSR) != 0)
        return;
    // A mode of 0555 becomes 0755 here and returns to 0555 in the destructor.
    lifted_ = ::fchmod(folder_.get(), savedMode_ | S_IWUSR) == 0;
    if (!lifted_)
        YVLogError(YVLogCategoryFileWatch, "cannot open root folder {} for writing: {}", folder, std::strerror(errno));
}

// The mode is restored through the open descriptor, which still means the same folder if it was
// renamed. The lock is the first member and so is released last, after the mode is back and the
// descriptor closed.
YVRootFolderWriteAccess::Lift::~Lift()
{
    if (lifted_ && ::fchmod(folder_.get(), savedMode_) != 0)
        YVLogError(YVLogCategoryFileWatch, "cannot restore the mode of a root folder: {}", std::strerror(errno));
}
