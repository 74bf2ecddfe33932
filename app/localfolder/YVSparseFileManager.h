#pragma once

#include "app/localfolder/YVPlaceholderHooks.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

// Placeholder files: regular files of the server size that hold no data, marked with the placeholder
// marker. Class operations on the calling thread. A path is never left empty: a new placeholder is
// built under a temporary name in the same folder and renamed into place, and content is never
// destroyed: update replaces only nothing or a placeholder, free space keeps a file that changed or
// is open for writing.
class YVSparseFileManager
{
public:
    enum Flag : std::int64_t {
        kCreate = 1,    // where no item exists
        kFreeSpace = 2, // replace the local file by a placeholder of its size
        kUpdate = 4,    // replace nothing or a placeholder by a placeholder of the given size
        kSetOpenWith = 8,
        kRemoveOpenWith = 16,
    };

    // Runs the operation the flags select (4 before 1 before 2), then, on success, sets (8, before 16)
    // or removes the open-with attribute and answers that result. No operation bit answers NO.
    static bool operateSparseFileWith(std::int64_t flags, const std::string& path, std::uint64_t size,
                                      const YVPlaceholderHooks& hooks = {});
    // NO when an item already stands at the path or the creation failed. A given modification date is
    // the placeholder's when it appears.
    static bool createSparseFileWith(const std::string& path, std::uint64_t size, const YVPlaceholderHooks& hooks = {},
                                     const std::optional<timespec>& modified = std::nullopt);
    // Replaces nothing or a placeholder (marker, no data) by a placeholder of the size (and the date, as
    // for a creation). Any other item is kept and the answer is NO with errno EEXIST.
    static bool updateSparseFileWith(const std::string& path, std::uint64_t size, const YVPlaceholderHooks& hooks = {},
                                     const std::optional<timespec>& modified = std::nullopt);
    // Removes the item at the path when one exists (a folder only when empty); the error, or nothing.
    static std::optional<std::error_code> removeFileIfExistWith(const std::string& path);
    // Turns the downloaded file at the path into a placeholder of its size. The file is kept (NO) when
    // its inode, size, modification or change time differ just before the rename, or when it is open
    // for writing. A missing path gets an empty placeholder.
    static bool fileFreeSpaceWith(const std::string& path, const YVPlaceholderHooks& hooks = {});
    // The facts a caller checked before it chose to free a file.
    struct CheckedFile
    {
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };
    // The same for a file the caller has checked: it is kept (NO) when it no longer has the checked
    // inode, size and modification time, and a missing path stays missing.
    static bool fileFreeSpaceWith(const std::string& path, const CheckedFile& checked,
                                  const YVPlaceholderHooks& hooks = {});

    static bool isSparseFile(const std::string& path);
    static bool setFile(const std::string& path, int type);
    static int getTypeOfFile(const std::string& path);

private:
    static bool freeSpace(const std::string& path, const CheckedFile* checked, const YVPlaceholderHooks& hooks);
};
