/*
 * Lists the mount points whose block device sysfs marks as removable, and separately reports the
 * size of a volume. For the list, each mountinfo line is reduced to a device number and a mount
 * point, and the number leads to the device's folder under `sysRoot`, where the flag is read.
 * Results keep the order of mountinfo, so a device mounted twice appears twice.
 */
#include "platform/volumes/Volumes.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::volumes {
namespace {

// mountinfo escapes blanks, tabs, line breaks and backslashes in paths as three octal digits.
std::string unescapeMountPath(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // Read in base 8: "\011" gives 9, a tab.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

struct Mount
{
    std::string device; // "major:minor"
    std::string mountPoint;
};

std::optional<Mount> parseMountLine(const std::string& line)
{
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // The first five fields are enough here; a line with fewer is skipped by the caller.
    if (!(fields >> id >> parent >> device >> root >> mountPoint))
        return std::nullopt;
    return Mount{device, unescapeMountPath(mountPoint)};
}

// A missing or unreadable file counts as no, since the extraction then fails.
bool readsOne(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string value;
    return in >> value && value == "1";
}

// The device folder of a block device, or of the disk that holds it when it is a partition.
bool isRemovableDevice(const std::string& sysRoot, const std::string& device)
{
    std::error_code error;
    const auto deviceDir = std::filesystem::canonical(std::filesystem::path(sysRoot) / "dev/block" / device, error);
    if (error)
        return false; // no block device behind it: a virtual or network file system
    if (readsOne(deviceDir / "removable"))
        return true;
    // A partition's folder lies inside that of its disk, so for ".../block/sdb/sdb1" the flag
    // comes from ".../block/sdb/removable". The "partition" file exists only for partitions and
    // keeps whole disks from looking at their parent folder.
    return std::filesystem::exists(deviceDir / "partition", error) && readsOne(deviceDir.parent_path() / "removable");
}

} // namespace

std::vector<std::string> removableMountPoints(const std::string& mountInfoPath, const std::string& sysRoot)
{
    std::vector<std::string> mountPoints;
    std::ifstream in(mountInfoPath);
    std::string line;
    while (std::getline(in, line)) {
        const auto mount = parseMountLine(line);
        if (mount && isRemovableDevice(sysRoot, mount->device))
            mountPoints.push_back(mount->mountPoint);
    }
    return mountPoints;
}

std::optional<VolumeSize> volumeSize(const std::string& path)
{
    struct statvfs facts
    {
    };
    if (::statvfs(path.c_str(), &facts) != 0)
        return std::nullopt;
    // Both counts are in units of f_frsize. They are widened before multiplying because 2,000,000
    // blocks of 4096 bytes make 8,192,000,000, more than 32 bits hold.
    return VolumeSize{static_cast<std::uint64_t>(facts.f_blocks) * facts.f_frsize,
                      static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize};
}

} // namespace platform::volumes
