/*
 * Finds the mount that holds a path and classifies it by file system type or by where its device
 * sits in sysfs. The path is made absolute and its links are resolved, then it is compared with
 * the mount point of each parsed mountinfo line, and the deepest match is kept. The type is
 * checked first; only a mount that is not a network one has its device looked up under `sysRoot`.
 */
#include "platform/volumes/VolumeKind.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace platform::volumes {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kNetworkTypes = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"};

struct MountEntry
{
    std::string device; // "major:minor"
    fs::path mountPoint;
    std::string type;
};

// mountinfo writes blanks, tabs, line breaks and backslashes of paths as a backslash and three octal digits.
std::string unescape(const std::string& text)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash without three octal digits after it is copied unchanged; the size check
        // keeps the last digit inside the text.
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// "id parent major:minor root mountpoint options [optional fields...] - type source super-options"
std::optional<MountEntry> parseLine(const std::string& line)
{
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field;
    if (!(fields >> id >> parent >> device >> root >> mountPoint))
        return std::nullopt;
    // The number of optional fields varies and may be zero, so the type can only be found by
    // looking for the "-" before it.
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field != "-" || !(fields >> type))
        return std::nullopt;
    return MountEntry{device, fs::path(unescape(mountPoint)), type};
}

// YES when `mountPoint` is the path or one of its parent folders, compared by whole components.
bool contains(const fs::path& mountPoint, const fs::path& path)
{
    // "/media/usb" contains "/media/usb/a" but not "/media/usb2", which a plain prefix test would
    // accept. "/" contains every absolute path.
    auto it = path.begin();
    for (const auto& part : mountPoint) {
        if (part.empty())
            continue; // a trailing separator
        if (it == path.end() || *it != part)
            return false;
        ++it;
    }
    return true;
}

// The root counts as one component: "/" has depth 1 and "/media/usb" has depth 3.
size_t depth(const fs::path& path)
{
    size_t count = 0;
    for (const auto& part : path)
        count += part.empty() ? 0 : 1;
    return count;
}

bool onUsbBus(const std::string& sysRoot, const std::string& device)
{
    std::error_code error;
    // The entry under dev/block is a link; resolving it gives the real device folder, whose path
    // names the buses on the way, with a component such as "usb1".
    const auto deviceDir = fs::canonical(fs::path(sysRoot) / "dev/block" / device, error);
    if (error)
        return false; // no block device behind the mount
    for (const auto& part : deviceDir)
        if (part.string().starts_with("usb"))
            return true;
    return false;
}

fs::path resolved(const std::string& path)
{
    std::error_code error;
    // Resolves the part of the path that exists and keeps the rest, so a file not yet created
    // still finds its mount.
    auto full = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error)
        return fs::path(path).lexically_normal();
    return full;
}

} // namespace

VolumeKind volumeKind(const std::string& path, const std::string& mountInfoPath, const std::string& sysRoot)
{
    if (path.empty())
        return VolumeKind::Local;
    const fs::path target = resolved(path);
    std::ifstream in(mountInfoPath);
    std::optional<MountEntry> best;
    size_t bestDepth = 0;
    std::string line;
    while (std::getline(in, line)) {
        auto entry = parseLine(line);
        if (!entry || !contains(entry->mountPoint, target))
            continue;
        const size_t entryDepth = depth(entry->mountPoint);
        // With equal depth the later line replaces the earlier one, because a later mount on the
        // same point covers the one before.
        if (!best || entryDepth >= bestDepth) {
            bestDepth = entryDepth;
            best = std::move(entry);
        }
    }
    // A mountinfo file that cannot be opened ends here too, as the loop then reads no line.
    if (!best)
        return VolumeKind::Local;
    for (const auto type : kNetworkTypes)
        if (best->type == type)
            return VolumeKind::Network;
    return onUsbBus(sysRoot, best->device) ? VolumeKind::Usb : VolumeKind::Local;
}

} // namespace platform::volumes
