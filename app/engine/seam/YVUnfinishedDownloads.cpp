#include "app/engine/seam/YVUnfinishedDownloads.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "platform/core/StableHash.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
        if (!entry.is_array() || entry.empty() || !entry.back().is_string())
            continue;
        const std::filesystem::path path = entry.back().get<std::string>();
        if (path.parent_path() == folder)
            names.push_back(path.filename().string());
    }
    return names;
}

std::string partialOf(const std::string& path)
{
    return path + ".yvpart";
}

// Removes the files of a download of the folder; a path elsewhere is left alone (the list is data on disk).
void removeDownloadFiles(const std::filesystem::path& folder, const std::string& path)
{
    if (std::filesystem::path(path).parent_path() != folder)
        return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(partialOf(path), ignored);
}

// Makes the download folder when it is missing; 0 or the error. The sync root is kept read-only, so the folder is
// made with the root's write bit lifted: the owner's write bit binds every user but root.
int makeDownloadFolder(const std::string& syncRoot, const std::filesystem::path& folder)
{
    const auto make = [&] { return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno; };
    const int error = make();
    if (error != EACCES)
        return error;
    return YVRootFolderWriteAccess::withWriteAccess(syncRoot, make);
}

// The resume entry of the item and, when the download folder is known, the files it names.
void dropListed(const std::filesystem::path& folder, const std::string& resourceKey, const std::string& listed)
{
    if (!folder.empty())
        removeDownloadFiles(folder, listed);
    YVPreferences::removeResumeInfo(resourceKey);
}

} // namespace

std::optional<std::string> YVUnfinishedDownloads::temporaryPathFor(const std::string& syncRoot,
                                                                   const Version& version)
{
    if (syncRoot.empty())
        return std::nullopt;
    const auto folder = std::filesystem::path(syncRoot) / kFolderName;
    if (const int error = makeDownloadFolder(syncRoot, folder); error != 0) {
        YVLogError(YVLogCategoryFileDownload, "cannot make the download folder {}: {}", folder.string(),
                   std::generic_category().message(error));
        return std::nullopt;
    }
    const std::int64_t milliseconds =
        version.date ? std::llround(std::chrono::duration<double, std::milli>(version.date->time_since_epoch()).count())
                     : -1;
    const std::string path =
        (folder / fmt::format("{:016X}", platform::fnv1a64(fmt::format("{}\n{}\n{}", version.resourceKey, version.size,
                                                                  milliseconds))))
            .string();
    if (version.resourceKey.empty())
        return path;
    const std::string listed = YVPreferences::getTempPath(version.resourceKey);
    if (listed == path)
        return path;
    if (!listed.empty())
        dropListed(folder, version.resourceKey, listed); // an older version's download can never go on
    if (version.size >= YVPreferences::kResumableDownloadSize)
        YVPreferences::addResumeInfo(path, version.resourceKey);
    return path;
}

void YVUnfinishedDownloads::settle(const std::string& resourceKey, const std::string& temporaryPath, bool finished)
{
    if (resourceKey.empty() || YVPreferences::getTempPath(resourceKey) != temporaryPath)
        return;
    std::error_code error;
    const bool leftFiles =
        std::filesystem::exists(temporaryPath, error) || std::filesystem::exists(partialOf(temporaryPath), error);
    if (finished || !leftFiles)
        YVPreferences::removeResumeInfo(resourceKey);
}

void YVUnfinishedDownloads::forget(const std::string& syncRoot, const std::string& resourceKey)
{
    if (resourceKey.empty())
        return;
    const std::string listed = YVPreferences::getTempPath(resourceKey);
    if (listed.empty())
        return;
    dropListed(syncRoot.empty() ? std::filesystem::path() : std::filesystem::path(syncRoot) / kFolderName,
               resourceKey, listed);
    YVLogInfo(YVLogCategoryFileDownload, "the unfinished download of {} is dropped: the item is gone", resourceKey);
}

int YVUnfinishedDownloads::removeLeftovers(const std::string& syncRoot)
{
    namespace fs = std::filesystem;
    if (syncRoot.empty())
        return 0;
    const fs::path folder = fs::path(syncRoot) / kFolderName;
    std::error_code error;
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
