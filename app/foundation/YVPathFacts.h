#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

struct YVError;

// Attributes that setFileAttributes() can change; unset members stay as they are.
struct YVFileAttributes
{
    std::optional<mode_t> posixPermissions;
    // Seconds since 1970.
    std::optional<double> modificationDate;
};

// Facts about the item at a path, asked on the path text. Missing items answer NO, 0 or nothing.
// Extended-attribute names are given without namespace (the "user." prefix is added below).
class YVPathFacts
{
public:
    // The path without its last component.
    static std::string parent(const std::string& path);
    // The item's inode number; 0 when nothing exists at the path.
    static int64_t fileSystemFileNumber(const std::string& path);
    // YES when the path exists and is a folder (symbolic links followed).
    static bool isDirectory(const std::string& path);
    // The last component's part after its last "."; the whole component when it has none.
    static std::string getSuffixName(const std::string& path);
    // YES when something exists at the path (symbolic links followed).
    static bool isFileExist(const std::string& path);
    static bool setFileAttributes(const std::string& path, const YVFileAttributes& attributes);
    // Seconds since 1970; 0 when nothing exists. The creation time is the birth time, or the
    // modification time where the file system records no birth time.
    static double modifyTime(const std::string& path);
    static double creationTime(const std::string& path);
    static uint64_t fileSize(const std::string& path);
    // YES when the folder exists or was created with its missing parents.
    static bool createFolder(const std::string& path, YVError* error);
    // Sets the raw attribute value; NO for missing data or a failed call (logged).
    static bool pendingExtraProperty(const std::string& path, const std::optional<std::string>& data,
                                     const std::string& withKey);
    static bool deleteExtraPropertyWithKey(const std::string& path, const std::string& key);
    // The whole raw value, or nothing when it cannot be read.
    static std::optional<std::string> getExtraPropertyWithKey(const std::string& path, const std::string& key);
    // The names in the parent folder, one per line, for log messages; nothing when it cannot be listed.
    static std::optional<std::string> getParentSubInfos(const std::string& path);
};
