/*
 * Reads a local file's present state into its merge node and makes the copies that keep the losing
 * content of a conflict. The two copy functions report through their result alone and throw
 * nothing of their own, so a caller has to test it before letting a download replace the file.
 */
#include "app/engine/YVConflictLocalCopy.h"

#include "app/foundation/YVError.h"
#include "app/foundation/YVFileManager.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/files/Trash.h"

#include <sys/stat.h>

#include <chrono>

namespace yvconflict {

namespace {

// What a conflict copy's name adds to the file's base name.
constexpr const char* kConflictCopyWord = " (conflict copy)";

} // namespace

void takeLocalSide(YVMergeFile& node, const std::string& path)
{
    struct stat info
    {
    };
    // lstat describes a symbolic link itself, not its target. The node is touched only after it
    // succeeds, so size, date and file number change together or not at all.
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return;
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    node.setSize(static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(YVExistPosition::Local));
    node.setDate(YVMergeFile::Date(std::chrono::duration_cast<YVMergeFile::Date::duration>(since)),
                 static_cast<std::int64_t>(YVExistPosition::Local));
    node.setFileNO(static_cast<std::int64_t>(info.st_ino));
}

bool keepCopyInTrash(const std::string& path)
{
    const auto result = platform::trash::copyToTrash(path);
    if (!result.status) {
        YVLogError(YVLogCategorySyncLoop, "conflict: local copy not put in the Trash, download skipped: {} ({})", path,
                   result.status.message);
        return false;
    }
    YVLogInfo(YVLogCategorySyncLoop, "conflict: local copy kept in the Trash: {} -> {}", path, result.trashedPath);
    return true;
}

bool keepConflictCopy(const std::string& path)
{
    const YVCopyNaming naming{kConflictCopyWord, "en"};
    // The name is worked out before copying, because afterwards it would be taken and the next
    // free one would be returned; it is needed for the log line.
    const auto copy = YVFileManager::getDuplicateFileAtPath(path, naming);
    YVError error;
    if (!copy || !YVFileManager::duplicateFileAtPath(path, naming, &error)) {
        YVLogError(YVLogCategorySyncLoop, "conflict: no conflict copy of {}, download skipped", path);
        return false;
    }
    YVLogInfo(YVLogCategorySyncLoop, "conflict: local copy kept beside the file: {} -> {}", path, *copy);
    return true;
}

} // namespace yvconflict
