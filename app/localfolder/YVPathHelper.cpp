/*
 * Moves the sync root to a new place and measures sizes on disk. The move runs with write access
 * lent to the old root, and what remains of the old tree is deleted after it succeeds. Sizes come
 * from lstat, so links count as themselves and their targets are left out.
 */
#include "app/localfolder/YVPathHelper.h"

#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/logging/YVLog.h"
#include "platform/files/TreeMove.h"

#include <sys/stat.h>

#include <filesystem>

bool YVPathHelper::changeSyncRootMoveFiles(const std::optional<std::string>& newPath,
                                           const std::optional<std::string>& withOldUrl)
{
    const bool moved = moveSubFiles(withOldUrl, newPath);
    // Has to wait for a successful move, since until then the old tree may hold the sole copy.
    // Success also proves that both paths are set, which makes the dereference valid. The
    // removal's result does not change the answer.
    if (moved)
        platform::removeTree(*withOldUrl);
    return moved;
}

bool YVPathHelper::moveSubFiles(const std::optional<std::string>& sourcePath, const std::optional<std::string>& toPath)
{
    // An empty path is refused like a missing one, before the access change touches anything.
    if (!sourcePath || !toPath || sourcePath->empty() || toPath->empty())
        return false;
    // The sync root is read-only: moved to another folder it rewrites its "..", which takes its write bit.
    const auto status = YVRootFolderWriteAccess::withWriteAccess(
        *sourcePath, [&] { return platform::moveItem(*sourcePath, *toPath); });
    if (!status) {
        YVLogError(YVLogCategoryChangeSyncConfig, "move folder failed!\nfrom: {}\nto: {}\nerror: {}", *sourcePath,
                   *toPath, status.message);
        return false;
    }
    YVLogInfo(YVLogCategoryChangeSyncConfig, "move folder success!\nfrom: {}\nto: {}", *sourcePath, *toPath);
    return true;
}

std::int64_t YVPathHelper::folderSizeAtPath(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link counts as existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return 0;
    std::int64_t total = 0;
    // The iterator does not follow links to folders; unreadable folders are skipped.
    std::filesystem::recursive_directory_iterator it(path, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    // Sub-folders add their own entry size too: files of 100 and 200 bytes in a sub-folder that
    // reports 4096 give 4396. The top folder's own size is not added, and an error during the walk
    // ends it with the total so far.
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error))
        total += static_cast<std::int64_t>(fileSizeAtPath(it->path().string()));
    return total;
}

std::uint64_t YVPathHelper::fileSizeAtPath(const std::string& path)
{
    struct stat info
    {
    };
    // An item that is missing or cannot be examined gives 0, the same as an empty file.
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}
