/*
 * Answers two questions about a path: the kind of volume that holds it, passed on as a number from
 * volumeKind, and its leading components, cut from the text alone without looking at the disk.
 */
#include "app/localfolder/YVDiskHelper.h"

#include "platform/volumes/VolumeKind.h"

#include <filesystem>

std::int64_t YVDiskHelper::getVolumeType(const std::optional<std::string>& path, const std::string& mountInfoPath,
                                         const std::string& sysRoot)
{
    if (!path || path->empty())
        return 0;
    // The mount itself, not a fixed-depth prefix: a stick under /media/<user>/<label> has four components.
    return static_cast<std::int64_t>(platform::volumes::volumeKind(*path, mountInfoPath, sysRoot));
}

std::optional<std::string> YVDiskHelper::getDevicePrefixPath(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    std::filesystem::path prefix;
    int count = 0;
    for (const auto& part : std::filesystem::path(*path)) {
        if (part.empty())
            continue;
        // The root counts as a part: "/mnt/data/x" gives "/", "mnt" and "data", so the result is
        // "/mnt/data".
        if (count++ == 3)
            break;
        prefix /= part;
    }
    return prefix.empty() ? std::string("/") : prefix.string();
}
