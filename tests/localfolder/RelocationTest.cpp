/*
 * Moves whole sync roots and checks that nothing about them changes, then checks the size and
 * volume helpers. relocationTree builds a root with the awkward cases in it, and
 * relocationSnapshot turns a folder into a map of text entries that can be compared before and
 * after a move. Moves across file systems use a LoopMount and are skipped where it cannot be
 * mounted. Volume kinds are decided from a mount table and a device tree written by the test, so
 * the result does not depend on the machine.
 */
#include "app/localfolder/YVDiskHelper.h"
#include "app/localfolder/YVPathHelper.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/localfolder/LocalFolderTestSupport.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything that must survive a move, per relative path: kind, mode, size, modification time, link
// target, "user." attributes, content (small files) or the data ranges (large ones).
std::map<std::string, std::string> relocationSnapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    // The iterator yields only what lies below the root, so the root is added by hand; its key
    // becomes ".".
    std::vector<fs::path> paths{root};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    for (const auto& path : paths) {
        struct stat info
        {
        };
        ::lstat(path.c_str(), &info);
        // st_mode holds the kind of item as well as its permissions. The nanoseconds are not
        // padded, so 12 s and 5 ns reads "12.5": this is a text to compare, not a number.
        std::string line = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                           std::to_string(info.st_mtim.tv_nsec);
        if (S_ISLNK(info.st_mode)) {
            line += " -> " + fs::read_symlink(path).string();
        } else {
            char names[4096];
            const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
            // The names come one after another, each closed by a zero byte. For "user.a" and
            // "user.bc" the length is 15 and the loop stands at 0, then 7, then ends at 15. A
            // failed call gives -1 and the loop does not run.
            for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
                std::string value;
                // The list gives full names, while the platform call takes them without the five
                // characters of "user.", in the form relocationAttribute passes them.
                platform::xattr::get(path.string(), std::string(names + at).substr(5), value);
                line += " " + std::string(names + at) + "=" + value;
            }
        }
        if (S_ISREG(info.st_mode)) {
            line += " size " + std::to_string(info.st_size);
            // Below 1,048,576 bytes the whole content goes into the entry. From that size on only
            // the presence of data is noted, so a placeholder of 1 GiB is not read into memory.
            if (info.st_size < (1 << 20))
                line += " " + yvtest::readFile(path);
            else
                line += localtest::holdsNoData(path) ? " no data" : " data";
        }
        // Keys are relative to the root, which makes snapshots taken at two different places
        // comparable.
        entries[path.lexically_relative(root).string()] = line;
    }
    return entries;
}

// ASSERT macros need a function that returns void, and a failure leaves only this function: the
// caller's setup goes on with the failure recorded.
void relocationAttribute(const fs::path& path, const std::string& name, const std::string& value)
{
    ASSERT_TRUE(platform::xattr::set(path.string(), name, value).ok()) << path;
}

// A sync root with folders, attributes, a link, a read-only folder and file, a file with holes and
// data, and a large placeholder.
void relocationTree(const fs::path& root, int files, std::int64_t placeholderSize)
{
    fs::create_directories(root / "My Drive.localized/Docs/Deep");
    relocationAttribute(root, "yorvi_root_userid", "1001");
    relocationAttribute(root / "My Drive.localized", "sparsefile_flag", "1");
    for (int i = 0; i < files; ++i)
        yvtest::writeFile(root / "My Drive.localized/Docs" / ("file-" + std::to_string(i) + ".txt"),
                          "file number " + std::to_string(i));
    yvtest::writeFile(root / "My Drive.localized/Docs/Deep/notes.md", "# notes");
    relocationAttribute(root / "My Drive.localized/Docs/Deep/notes.md", "share_property", "{\"k\":1}");
    // The target is relative to the link's own folder, so the link still resolves once the whole
    // tree has moved.
    fs::create_symlink("Deep/notes.md", root / "My Drive.localized/Docs/link-to-notes");
    {
        const fs::path holes = root / "My Drive.localized/holes.bin";
        const int fd = ::open(holes.c_str(), O_CREAT | O_WRONLY, 0644);
        // The file is 8 MiB long with six bytes written at 4 MiB, which leaves a hole on either
        // side of the data.
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 4 << 20), 6);
        ::close(fd);
    }
    const fs::path placeholder = root / "My Drive.localized/big-placeholder.iso";
    {
        const int fd = ::open(placeholder.c_str(), O_CREAT | O_WRONLY, 0644);
        // Growing an empty file with ftruncate gives it a length without data blocks.
        ASSERT_EQ(::ftruncate(fd, placeholderSize), 0);
        ::close(fd);
    }
    relocationAttribute(placeholder, SystemExtensionSupports::placeholderKey, "\"resource-key-1\"");
    // Written before the modes change. The folder becomes 0555 last, because without root's
    // privileges no entry can be created in it afterwards.
    yvtest::writeFile(root / "My Drive.localized/Docs/Deep/locked.txt", "read only");
    ::chmod((root / "My Drive.localized/Docs/Deep/locked.txt").c_str(), 0444);
    ::chmod((root / "My Drive.localized/Docs/Deep").c_str(), 0555);
}

// Space really allocated, in units of 512 bytes, whatever length the file claims. This is how the
// tests tell a sparse copy from one written out in full.
std::int64_t relocationBlocks(const fs::path& path)
{
    struct stat info
    {
    };
    ::lstat(path.c_str(), &info);
    return info.st_blocks;
}

// Counts entries directly in the folder whose name contains ".yvmove-", the mark of an unfinished
// move.
int relocationLeftovers(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().find(".yvmove-") != std::string::npos ? 1 : 0;
    return count;
}

// The snapshot is taken before the move and compared with the destination afterwards. The final
// chmod gives Deep its write bit back, which a process without root's privileges needs to delete
// the entries in it.
TEST(Relocation, MovesWithinOneFileSystem)
{
    yvtest::TempDir dir("yv-relocate");
    const fs::path source = dir / "Sync";
    relocationTree(source, 20, 64 << 20);
    const auto before = relocationSnapshot(source);
    fs::create_directories(dir / "Elsewhere");
    // The destination comes first and the source second. The parent folder has to be there
    // already, while Sync itself must not exist in it.
    ASSERT_TRUE(YVPathHelper::changeSyncRootMoveFiles((dir / "Elsewhere/Sync").string(), source.string()));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(relocationSnapshot(dir / "Elsewhere/Sync"), before);
    ::chmod((dir / "Elsewhere/Sync/My Drive.localized/Docs/Deep").c_str(), 0755);
}

TEST(Relocation, AnExistingDestinationLeavesBothPlacesAsTheyWere)
{
    yvtest::TempDir dir("yv-relocate");
    const fs::path source = dir / "Sync";
    relocationTree(source, 3, 1 << 20);
    // Puts a file of someone else's at the destination, so an attempt to merge or overwrite would
    // change the second snapshot.
    yvtest::writeFile(dir / "Taken/Sync/mine.txt", "someone else's");
    const auto sourceBefore = relocationSnapshot(source);
    const auto takenBefore = relocationSnapshot(dir / "Taken");
    EXPECT_FALSE(YVPathHelper::changeSyncRootMoveFiles((dir / "Taken/Sync").string(), source.string()));
    // An absent path on either side is answered with false, and the snapshots below show that the
    // source was not touched.
    EXPECT_FALSE(YVPathHelper::moveSubFiles(std::nullopt, (dir / "x").string()));
    EXPECT_FALSE(YVPathHelper::moveSubFiles(source.string(), std::nullopt));
    EXPECT_EQ(relocationSnapshot(source), sourceBefore);
    EXPECT_EQ(relocationSnapshot(dir / "Taken"), takenBefore);
    ::chmod((source / "My Drive.localized/Docs/Deep").c_str(), 0755);
}

TEST(Relocation, MovesAcrossFileSystemsKeepingEveryByteAttributeAndHole)
{
    yvtest::TempDir dir("yv-relocate");
    // Declared after dir and so destroyed before it, since the volume was given that folder's path
    // to work in.
    yvtest::LoopMount volume(dir.path(), 32);
    if (!volume.mounted())
        GTEST_SKIP() << volume.why();
    const fs::path source = dir / "Sync";
    // A thousand small files and a placeholder of 1 GiB: a copy that wrote out the holes would
    // need space for the full length.
    relocationTree(source, 1000, std::int64_t{1} << 30);
    const auto before = relocationSnapshot(source);
    const fs::path destination = volume.path() / "Sync";
    ASSERT_TRUE(YVPathHelper::changeSyncRootMoveFiles(destination.string(), source.string()));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(relocationSnapshot(destination), before);
    // The placeholder and the file with holes stay sparse on the new volume.
    EXPECT_EQ(relocationBlocks(destination / "My Drive.localized/big-placeholder.iso"), 0);
    // Fewer than 64 blocks is less than 32 KiB. Written in full, the 8 MiB file would take 16,384
    // blocks, while its six bytes of data need very little.
    EXPECT_LT(relocationBlocks(destination / "My Drive.localized/holes.bin"), 64);
    EXPECT_EQ(relocationLeftovers(volume.path()), 0);
}

TEST(Relocation, AVolumeTooSmallKeepsTheSourceAndLeavesNoPartialCopy)
{
    yvtest::TempDir dir("yv-relocate");
    yvtest::LoopMount volume(dir.path(), 16);
    if (!volume.mounted())
        GTEST_SKIP() << volume.why();
    const fs::path source = dir / "Sync";
    relocationTree(source, 10, 1 << 20);
    // These 24 MiB are real data and cannot be saved as holes, so the copy has to run out of space
    // part of the way.
    yvtest::writeFile(source / "My Drive.localized/large.bin", std::string(24 << 20, 'x'));
    const auto before = relocationSnapshot(source);
    EXPECT_FALSE(YVPathHelper::changeSyncRootMoveFiles((volume.path() / "Sync").string(), source.string()));
    // After the failure three things must hold: the source is as before, no Sync stands at the
    // destination, and no partial copy is left on the volume.
    EXPECT_EQ(relocationSnapshot(source), before);
    EXPECT_FALSE(fs::exists(volume.path() / "Sync"));
    EXPECT_EQ(relocationLeftovers(volume.path()), 0);
    ::chmod((source / "My Drive.localized/Docs/Deep").c_str(), 0755);
}

TEST(Relocation, SizesCountSubFolderEntriesButNotLinkTargets)
{
    yvtest::TempDir dir("yv-sizes");
    yvtest::writeFile(dir / "Folder/a.txt", std::string(10, 'a'));
    yvtest::writeFile(dir / "Folder/Sub/b.txt", std::string(20, 'b'));
    yvtest::writeFile(dir / "big-target.bin", std::string(1 << 20, 'c'));
    fs::create_symlink(dir / "big-target.bin", dir / "Folder/link");
    // A symbolic link's own size is the length of the path stored in it, so the 1 MiB behind it
    // must not appear in any sum.
    const auto linkSize = (dir / "big-target.bin").string().size();
    // The size of a folder entry depends on the file system, so it is read here and not written as
    // a number.
    const auto subSize = YVPathHelper::fileSizeAtPath((dir / "Folder/Sub").string());
    EXPECT_GT(subSize, 0u);
    EXPECT_EQ(YVPathHelper::fileSizeAtPath((dir / "Folder/link").string()), linkSize);
    // Where a folder entry takes 4096 bytes the sum is 10 + 20 + 4096 + linkSize. Folder's own
    // entry is not part of it, only those below.
    EXPECT_EQ(YVPathHelper::folderSizeAtPath((dir / "Folder").string()),
              static_cast<std::int64_t>(10 + 20 + subSize + linkSize));
    EXPECT_EQ(YVPathHelper::folderSizeAtPath((dir / "missing").string()), 0);
    EXPECT_EQ(YVPathHelper::fileSizeAtPath((dir / "missing").string()), 0u);
}

TEST(Relocation, VolumeKindsComeFromTheMountThatHoldsThePath)
{
    yvtest::TempDir dir("yv-volumes");
    const fs::path sys = dir / "sys";
    // The two device paths differ in what matters here: this one passes through a USB bus, the
    // next through a SATA port.
    const std::string usbDevice =
        "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1";
    const std::string sataDevice = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2";
    fs::create_directories(sys / usbDevice);
    fs::create_directories(sys / sataDevice);
    fs::create_directories(sys / "dev/block");
    // Named by major and minor number, as in the system's own device tree. The link is relative to
    // dev/block, so two steps up lead back to sys.
    fs::create_symlink(fs::path("../..") / usbDevice, sys / "dev/block/8:17");
    fs::create_symlink(fs::path("../..") / sataDevice, sys / "dev/block/8:2");
    // The third field gives the device number, the fifth the mount point, and the file system type
    // follows the lone dash. A space in a mount point is written as \040, its octal code, and has
    // to be decoded before paths are compared.
    yvtest::writeFile(dir / "mountinfo",
                      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                      "40 27 0:50 / /mnt/nfs rw,relatime shared:5 - nfs4 server:/export rw\n"
                      "41 27 0:51 / /mnt/smb rw - cifs //server/share rw\n"
                      "42 27 0:52 / /home/ann/remote rw,nosuid,nodev - fuse.sshfs ann@host: rw\n"
                      "43 27 8:17 / /media/ann/STICK rw,nosuid,nodev shared:120 - vfat /dev/sdb1 rw\n"
                      "44 27 8:2 / /data rw - ext4 /dev/sda2 rw\n"
                      "45 27 0:53 / /mnt/with\\040space rw - 9p tag rw\n"
                      "46 44 0:54 / /data/share rw - smb3 //server/data rw\n");
    // The expected kinds follow the mounts above: 2 for the network and remote types, 1 for the
    // stick on the USB path, 0 for the rest. /mnt/nfsX is not below /mnt/nfs, since whole path
    // components count, and falls to the root mount. /data/share lies below both /data and its own
    // mount, and the deeper one decides.
    const struct
    {
        const char* path;
        std::int64_t kind;
    } cases[] = {
        {"/mnt/nfs/Sync", 2},         {"/mnt/smb", 2},       {"/home/ann/remote/docs/Sync", 2},
        {"/media/ann/STICK/Sync", 1}, {"/data/Sync", 0},     {"/home/ann/Sync", 0},
        {"/mnt/with space/Sync", 2},  {"/mnt/nfsX/Sync", 0}, {"/data/share/Sync", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVDiskHelper::getVolumeType(std::string(c.path), (dir / "mountinfo").string(), sys.string()), c.kind)
            << c.path;
    EXPECT_EQ(YVDiskHelper::getVolumeType(std::nullopt), 0);
    // This machine's own temp folder, as the real mount table tells.
    EXPECT_EQ(YVDiskHelper::getVolumeType(dir.path().string()), 0);

    // Keeps the first two components of a path. Shorter paths come back unchanged, and an absent
    // path stays absent.
    EXPECT_EQ(YVDiskHelper::getDevicePrefixPath(std::string("/Users/ann/Documents/Sync")), "/Users/ann");
    EXPECT_EQ(YVDiskHelper::getDevicePrefixPath(std::string("/Volumes")), "/Volumes");
    EXPECT_EQ(YVDiskHelper::getDevicePrefixPath(std::string("/")), "/");
    EXPECT_EQ(YVDiskHelper::getDevicePrefixPath(std::nullopt), std::nullopt);
}

} // namespace
