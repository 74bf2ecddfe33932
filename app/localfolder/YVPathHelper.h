#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Moving the sync root to a new location and measuring files and folder trees. Class operations on
// the calling thread; a move across file systems copies the whole tree, so the windows call it off the
// main thread.
class YVPathHelper
{
public:
    // Moves the old sync-root folder to the new location; on success also removes whatever is left at
    // the old path (errors ignored). Answers whether the move succeeded.
    static bool changeSyncRootMoveFiles(const std::optional<std::string>& newPath,
                                        const std::optional<std::string>& withOldUrl);
    // Moves the item itself to the destination, which must not exist. Within one file system one
    // rename that never replaces; across file systems a verified copy that replaces the source only
    // once complete (see platform::moveItem). NO when either path is missing or the move failed.
    static bool moveSubFiles(const std::optional<std::string>& sourcePath, const std::optional<std::string>& toPath);
    // The sum of fileSizeAtPath() over every item below the path (not the folder itself); 0 when
    // nothing exists there. Links are counted with their own size, never followed.
    static std::int64_t folderSizeAtPath(const std::string& path);
    // The size lstat() reports; 0 when it fails.
    static std::uint64_t fileSizeAtPath(const std::string& path);
};
