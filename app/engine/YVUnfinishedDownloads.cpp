#include "app/engine/YVUnfinishedDownloads.h"

#include "app/logging/YVLog.h"

#include <filesystem>

int YVUnfinishedDownloads::removeLeftovers(const std::string& syncRoot)
{
    namespace fs = std::filesystem;
    if (syncRoot.empty())
        return 0;
    const fs::path folder = fs::path(syncRoot) / kFolderName;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return 0;
    int removed = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code failure;
        // Only files: nothing is followed out of the folder.
        if (!it->is_regular_file(failure) || it->is_symlink(failure))
            continue;
        if (fs::remove(it->path(), failure))
            ++removed;
        else
            YVLogError(YVLogCategoryFileDownload, "cannot remove the unfinished download {}: {}", it->path().string(),
                       failure.message());
    }
    if (removed > 0)
        YVLogInfo(YVLogCategoryFileDownload, "removed {} unfinished downloads left from an earlier run", removed);
    return removed;
}
