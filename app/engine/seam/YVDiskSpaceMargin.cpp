/*
 * Measures a path's file system with statvfs and derives the margin from its total size, falling
 * back to the cap when that fails.
 */
#include "app/engine/seam/YVDiskSpaceMargin.h"

#include <sys/statvfs.h>

#include <algorithm>

std::int64_t YVDiskSpaceMargin::forSize(std::int64_t fileSystemBytes)
{
    if (fileSystemBytes <= 0)
        return kCap;
    // The cap takes over from 2,097,152,000 bytes; 1,000,000,000 bytes give 50,000,000.
    return std::min(kCap, fileSystemBytes / kFraction);
}

std::int64_t YVDiskSpaceMargin::forPath(const std::string& path)
{
    struct statvfs facts
    {
    };
    if (path.empty() || ::statvfs(path.c_str(), &facts) != 0)
        return kCap;
    return forSize(static_cast<std::int64_t>(facts.f_blocks) * static_cast<std::int64_t>(facts.f_frsize));
}
