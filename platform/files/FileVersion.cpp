/*
 * Takes a file's identity and change marks from one stat call and compares them field by field.
 */
#include "platform/files/FileVersion.h"

#include <sys/stat.h>

namespace platform {

std::optional<FileVersion> FileVersion::of(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool FileVersion::operator==(const FileVersion& other) const
{
    // Nanoseconds count too, so two writes of equal size within one second can still differ.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

} // namespace platform
