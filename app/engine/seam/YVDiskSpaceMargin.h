#pragma once

#include <cstdint>
#include <string>

// The free space a download leaves on the file system of the sync root, so that sync never fills the disk:
// a twentieth of the file system's size, at most 100 MiB. A fixed 100 MiB would stop every download on a
// small file system.
namespace YVDiskSpaceMargin {

inline constexpr std::int64_t kCap = 104'857'600;
inline constexpr std::int64_t kFraction = 20;

// The margin for a file system of this many bytes (0 when unknown: the cap).
std::int64_t forSize(std::int64_t fileSystemBytes);
// The margin for the file system that holds the path.
std::int64_t forPath(const std::string& path);

} // namespace YVDiskSpaceMargin
