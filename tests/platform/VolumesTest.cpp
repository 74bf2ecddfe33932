/*
 * Builds a small imitation of /sys and a mountinfo file in a temporary folder, then checks which
 * mount points removableMountPoints picks from them. The lookup goes from a mount's device number
 * through dev/block to the device folder. Volume sizes are read from the real file system instead.
 */
#include "platform/volumes/Volumes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A /sys tree with a removable stick (8:16, partition 8:17), a fixed disk (8:0, partition 8:1) and an
// optical disc without partitions (11:0).
void makeBlockDevice(const std::filesystem::path& sys, const std::string& devicePath, const std::string& number,
                     const std::string& removable, bool partition)
{
    const auto dir = sys / "devices" / devicePath;
    std::filesystem::create_directories(dir);
    // A partition gets no "removable" file of its own, so the answer for it has to come from the
    // disk folder above.
    if (partition)
        yvtest::writeFile(dir / "partition", "1\n");
    else
        yvtest::writeFile(dir / "removable", removable + "\n");
    std::filesystem::create_directories(sys / "dev/block");
    // The link is relative, as in dev/block/8:16 to ../../devices/usb1/block/sdb, so it resolves
    // inside the temporary tree.
    std::filesystem::create_symlink(std::filesystem::relative(dir, sys / "dev/block"), sys / "dev/block" / number);
}

TEST(VolumesTest, RemovableMountPointsFromMountInfo)
{
    yvtest::TempDir dir;
    const auto sys = dir / "sys";
    makeBlockDevice(sys, "usb1/block/sdb", "8:16", "1", false);
    makeBlockDevice(sys, "usb1/block/sdb/sdb1", "8:17", "", true);
    makeBlockDevice(sys, "pci0/block/sda", "8:0", "0", false);
    makeBlockDevice(sys, "pci0/block/sda/sda1", "8:1", "", true);
    makeBlockDevice(sys, "ata2/block/sr0", "11:0", "1", false);

    // The rows add a mount whose number 0:21 has no device entry, a space written as octal \040,
    // and a line that cannot be parsed.
    yvtest::writeFile(dir / "mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                         "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                                         "80 22 8:17 / /media/u/MY\\040STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
                                         "81 22 11:0 / /media/u/DISC ro shared:41 - iso9660 /dev/sr0 ro\n"
                                         "malformed\n");

    const auto mounts = platform::volumes::removableMountPoints((dir / "mountinfo").string(), sys.string());
    // 8:1 is dropped because sda says 0, 8:17 is kept because its parent sdb says 1, and 11:0 is
    // kept by its own flag. The order is that of the file.
    EXPECT_EQ(mounts, (std::vector<std::string>{"/media/u/MY STICK", "/media/u/DISC"}));
    EXPECT_TRUE(platform::volumes::removableMountPoints((dir / "none").string(), sys.string()).empty());
}

TEST(VolumesTest, VolumeSizeOfThisMachine)
{
    yvtest::TempDir dir;
    const auto size = platform::volumes::volumeSize(dir.path().string());
    ASSERT_TRUE(size);
    EXPECT_GT(size->totalBytes, 0u);
    EXPECT_LE(size->availableBytes, size->totalBytes);
    EXPECT_FALSE(platform::volumes::volumeSize((dir / "missing").string()));
}

} // namespace
