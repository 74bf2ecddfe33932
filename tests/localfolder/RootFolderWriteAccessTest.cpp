#include "app/localfolder/YVRootFolderWriteAccess.h"

#include "LocalFolderTestSupport.h"

#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// The sync root and its containers are 0555; the application's own operation there sees the write bit,
// and the folder is 0555 again after it, however the operation ended.
TEST(RootFolderWriteAccessTest, TheWriteBitIsLiftedForTheOperationOnlyOnEveryPath)
{
    yvtest::TempDir dir("yvrootaccess");
    const fs::path root = dir / "Drive";
    const fs::path shared = root / "Shared folder.localized";
    fs::create_directories(shared);
    fs::create_directories(root / "My Drive.localized");
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(root.string()));
    EXPECT_EQ(localtest::modeOf(root), 0555u);
    EXPECT_EQ(localtest::modeOf(shared), 0555u);
    EXPECT_NE(localtest::modeOf(root / "My Drive.localized"), 0555u) << "left alone";

    enum class End { success, failure, exception };
    for (const End end : {End::success, End::failure, End::exception}) {
        SCOPED_TRACE(static_cast<int>(end));
        mode_t during = 0;
        bool result = false;
        try {
            result = YVRootFolderWriteAccess::withWriteAccess(shared.string(), [&] {
                during = localtest::modeOf(shared);
                if (end == End::exception)
                    throw std::runtime_error("operation failed");
                if (end == End::failure)
                    return ::mkdir((shared / "x/y").c_str(), 0755) == 0;
                return ::mkdir((shared / "Share 1").c_str(), 0755) == 0 && ::rmdir((shared / "Share 1").c_str()) == 0;
            });
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(during, 0755u);
        EXPECT_EQ(result, end == End::success);
        EXPECT_EQ(localtest::modeOf(shared), 0555u);
    }

    // Nested: the container made in the root, then a share folder in it; both end 0555.
    fs::remove(root / "Group Folder.localized");
    const fs::path group = root / "Group Folder.localized";
    YVRootFolderWriteAccess::withWriteAccess(root.string(), [&] {
        fs::create_directory(group);
        fs::permissions(group, fs::perms(0555));
        YVRootFolderWriteAccess::withWriteAccess(group.string(), [&] { fs::create_directory(group / "Team"); });
    });
    EXPECT_TRUE(fs::is_directory(group / "Team"));
    EXPECT_EQ(localtest::modeOf(root), 0555u);
    EXPECT_EQ(localtest::modeOf(group), 0555u);

    // A link in place of the folder is not followed: its target keeps its mode.
    fs::create_directories(dir / "target");
    fs::permissions(dir / "target", fs::perms(0555));
    fs::create_directory_symlink(dir / "target", dir / "link");
    YVRootFolderWriteAccess::withWriteAccess((dir / "link").string(),
                                             [&] { EXPECT_EQ(localtest::modeOf(dir / "target"), 0555u); });

    for (const auto& path : {root, shared, group})
        fs::permissions(path, fs::perms(0755));
}

TEST(RootFolderWriteAccessTest, RootFoldersAreTheRootAndItsThreeContainers)
{
    const std::pair<const char*, bool> cases[] = {
        {"/d/Drive", true},
        {"/d/Drive/", true},
        {"/d/Drive/Shared folder.localized", true},
        {"/d/Drive/Group Folder.localized", true},
        {"/d/Drive/Shared Drive.localized", true},
        {"/d/Drive/My Drive.localized", false},
        {"/d/Drive/Shared folder.localized/Share", false},
        {"/d/Drive2/Shared folder.localized", false},
        {"/e/Shared folder.localized", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(YVRootFolderWriteAccess::isRootFolder(path, "/d/Drive"), expected) << path;
}

} // namespace
