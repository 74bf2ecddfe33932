/*
 * Clears the download folder of the sync root, sparing files whose names begin with one the stored
 * resume list gives for that folder. The list is read once before the walk, so entries added
 * during it go unseen. A file that cannot be removed is logged and passed over, and does not count
 * in the result.
 */
#include "app/engine/YVUnfinishedDownloads.h"

#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// The file names that the resume list names in the folder: an interrupted download that left its resume
// record goes on from them, so they stay.
std::vector<std::string> resumableNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    const auto list = YVUserDefaults::objectForKey(YVPreferencesKey::DownloadInfoKey);
    if (!list.is_array())
        return names;
    for (const auto& entry : list) {
        // A usable entry is a non-empty array ending in a path string; testing this first keeps
        // back() off an empty array and get() off another type.
        if (!entry.is_array() || entry.empty() || !entry.back().is_string())
            continue;
        const std::filesystem::path path = entry.back().get<std::string>();
        // Compares the paths as written, without resolving links, so the stored path must spell
        // the sync root the same way.
        if (path.parent_path() == folder)
            names.push_back(path.filename().string());
    }
    return names;
}

} // namespace

int YVUnfinishedDownloads::removeLeftovers(const std::string& syncRoot)
{
    namespace fs = std::filesystem;
    if (syncRoot.empty())
        return 0;
    const fs::path folder = fs::path(syncRoot) / kFolderName;
    std::error_code error;
    // The status is that of the entry itself, so a link in the folder's place is not walked; a
    // missing folder also ends here with 0.
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return 0;
    const auto keep = resumableNames(folder);
    int removed = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code failure;
        // Only files: nothing is followed out of the folder.
        if (!it->is_regular_file(failure) || it->is_symlink(failure))
            continue;
        const std::string name = it->path().filename().string();
        // A prefix is enough: a kept name a.bin also spares a.bin.part.
        if (std::any_of(keep.begin(), keep.end(), [&](const std::string& kept) { return name.starts_with(kept); }))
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
