#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Facts about the volume of a location the user picks. Class operations on the calling thread.
class YVDiskHelper
{
public:
    // 0 local or not known, 1 USB device, 2 network volume: the kind of the mount that holds the path.
    static std::int64_t getVolumeType(const std::optional<std::string>& path,
                                      const std::string& mountInfoPath = "/proc/self/mountinfo",
                                      const std::string& sysRoot = "/sys");
    // The path made of at most its first three components, the root "/" included; "/" for a path
    // without components; nothing for nothing.
    static std::optional<std::string> getDevicePrefixPath(const std::optional<std::string>& path);
};
