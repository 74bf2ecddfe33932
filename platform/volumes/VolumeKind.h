#pragma once

#include <string>

namespace platform::volumes {

// What kind of volume holds a path.
enum class VolumeKind : int {
    Local = 0,   // a local disk, or not known
    Usb = 1,     // a block device on a USB bus
    Network = 2, // a network file system
};

// The kind of the mount that holds `path`: the mount of /proc/self/mountinfo with the longest mount
// point that contains the path (the last one wins when several share it). Network file systems (nfs,
// nfs4, cifs, smb3, fuse.sshfs, 9p) are Network; a block device whose device folder under /sys runs
// through a USB bus is Usb; everything else is Local. The files are parameters for tests.
VolumeKind volumeKind(const std::string& path, const std::string& mountInfoPath = "/proc/self/mountinfo",
                      const std::string& sysRoot = "/sys");

} // namespace platform::volumes
