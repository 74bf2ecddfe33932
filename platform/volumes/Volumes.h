#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::volumes {

// Mount points of volumes on removable media (USB sticks, card readers, optical discs): every mount
// of /proc/self/mountinfo whose block device, or the disk holding that partition, says "1" in its
// "removable" file under /sys. The files are parameters so that tests can hand in their own.
std::vector<std::string> removableMountPoints(const std::string& mountInfoPath = "/proc/self/mountinfo",
                                              const std::string& sysRoot = "/sys");

struct VolumeSize
{
    std::uint64_t totalBytes = 0;
    // What an unprivileged user may still write.
    std::uint64_t availableBytes = 0;
};

// The size of the volume that holds `path` (statvfs); nothing when it cannot be read.
std::optional<VolumeSize> volumeSize(const std::string& path);

} // namespace platform::volumes
