/*
 * Checks how the ownership of a share turns into file modes, permission records and read-only
 * marks on disk. The fixture builds a small merge tree in a temporary folder, and add() keeps
 * nodes and disk in step by creating a real file or directory for each node it attaches. The tests
 * then change the share or the node state, run the permission helpers, and look at the modes and
 * attributes that result. A node's path comes from its chain of parents up to the root's local
 * path, so a node must be attached before its path is used.
 */
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVPermissionHelper.h"
#include "app/localfolder/YVReadonlyObj.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "tests/localfolder/LocalFolderTestSupport.h"

namespace {

using namespace localtest;

// The tests use ownership "R" for a read-only share and "W" for a writable one.
std::shared_ptr<const YVFileSharedProperty> memberShare(const char* ownership, bool isRoot)
{
    YVFileMemberShare member;
    member.setOwnership(std::string(ownership));
    member.setIsRoot(isRoot);
    YVFileSharedProperty property;
    property.setMemberShare(member);
    return std::make_shared<const YVFileSharedProperty>(property);
}

// Attaches a new node and creates its item on disk. The sync type is copied from the parent once,
// at this point, so the parent's type has to be set before children are added.
template <typename Node>
std::shared_ptr<Node> add(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name)
{
    auto node = std::make_shared<Node>();
    node->setName(name);
    node->setExistPos(YVExistPosition::Local, true);
    node->setStoreState(3);
    node->setSyncType(parent->syncType());
    parent->addSubItem(node);
    // The path is built through the parents, so this must come after addSubItem.
    const auto path = *node->getFullPath(YVExistPosition::Local);
    if constexpr (std::is_same_v<Node, YVMergeFolder>)
        fs::create_directories(path);
    else
        yvtest::writeFile(path, "content");
    return node;
}

class LocalPermissionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root->setLocalPath(dir.path().string());
        auto shared = std::make_shared<YVMergeFolder>();
        shared->setName("Shared folder.localized");
        root->addSubItem(shared);
        shared->setSyncType(YVSyncTarget::Share);
        // Creating this directory also creates its parent on disk, which was attached by hand and
        // has no directory yet.
        share = add<YVMergeFolder>(shared, "S@1.localized");
    }
    std::string pathOf(const std::shared_ptr<YVMergeBase>& node) const
    {
        return *node->getFullPath(YVExistPosition::Local);
    }

    yvtest::TempDir dir;
    std::shared_ptr<YVMergeRootFolder> root = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<YVMergeFolder> share;
};

TEST_F(LocalPermissionsTest, FilesFollowTheirFoldersShare)
{
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        // The previous pass ended with a writable share, so each pass starts by making it
        // read-only again.
        share->setSharePropery(memberShare("R", true));
        // The mask in the name, printed in decimal, gives every pass new files: 022 yields "f18"
        // and 077 yields "f63".
        auto file = add<YVMergeFile>(share, "f" + std::to_string(mask));
        auto placeholder = add<YVMergeFile>(share, "p" + std::to_string(mask));
        // The file on disk is an ordinary one with content, so it is the node's store state that
        // makes the helper leave it alone.
        placeholder->setStoreState(1);
        auto plain = add<YVMergeFile>(share, "plain" + std::to_string(mask));
        auto locked = add<YVMergeFile>(share, "l" + std::to_string(mask));
        locked->setIsLocked(true);
        ::chmod(pathOf(file).c_str(), 0644);
        // This mode depends on the current mask, so it is recorded instead of written as a
        // constant.
        const mode_t placeholderMode = modeOf(pathOf(placeholder));

        // A read-only folder: write bits off and a record "R", not locked; a placeholder is left alone.
        YVPermissionHelper::setPermissionWithNode(file);
        YVPermissionHelper::setPermissionWithNode(placeholder);
        YVPermissionHelper::setReadOnlyPermissionForLockedFile(locked);
        EXPECT_EQ(modeOf(pathOf(file)), 0444u);
        ASSERT_TRUE(YVFileExtraTool::getPermissionRecord(pathOf(file)));
        EXPECT_FALSE(YVFileExtraTool::isLockedByOther(pathOf(file)));
        EXPECT_EQ(modeOf(pathOf(placeholder)), placeholderMode);
        EXPECT_FALSE(YVFileExtraTool::getPermissionRecord(pathOf(placeholder)));
        EXPECT_TRUE(YVFileExtraTool::isLockedByOther(pathOf(locked)));

        // Writable again: the write bits come back as the mask allows, never for others, no execute
        // bit; the record goes. A file without a record and a file locked by another user stay.
        share->setSharePropery(memberShare("W", true));
        // No helper has touched this file yet, so it has no record, and the call below must return
        // false without changing its mode.
        const mode_t plainMode = modeOf(pathOf(plain));
        EXPECT_TRUE(YVPermissionHelper::excutePermissionWithNode(file));
        // Masks 022 and 077 both remove the group's write bit, which leaves 0220 as 0200 and gives
        // 0644. Mask 0 keeps both bits and gives 0664.
        EXPECT_EQ(modeOf(pathOf(file)), 0444u | (0220u & ~mask));
        EXPECT_FALSE(YVFileExtraTool::getPermissionRecord(pathOf(file)));
        EXPECT_FALSE(YVPermissionHelper::excutePermissionWithNode(plain));
        EXPECT_EQ(modeOf(pathOf(plain)), plainMode);
        // True here does not mean writable: the lock outweighs the share's "W", so the write bits
        // stay off and the record stays.
        EXPECT_TRUE(YVPermissionHelper::excutePermissionWithNode(locked));
        EXPECT_EQ(modeOf(pathOf(locked)) & 0222, 0u);
        EXPECT_TRUE(YVFileExtraTool::getReadonlyPermissionInfo(pathOf(locked)));
    }
}

TEST_F(LocalPermissionsTest, ReadOnlyFilesRefuseWritesOfAnotherUser)
{
    share->setSharePropery(memberShare("R", true));
    auto file = add<YVMergeFile>(share, "f");
    ::chmod(pathOf(file).c_str(), 0666);
    // The file starts at 0666, so a refused write later can only come from the bits this call
    // removes.
    ASSERT_TRUE(YVPermissionHelper::excutePermissionWithNode(file));
    const std::string path = pathOf(file);
    // The folders are open for the other user; the file itself refuses the write.
    for (fs::path p = path; p != dir.path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), modeOf(p) | 0005);
    // The other user becomes the owner, so the owner's bits apply to the write. Giving a file away
    // normally needs root, hence the skip.
    if (::chown(path.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give the file to another user here";
    // Only EACCES counts as a refusal; a missing path or a successful open gives 1. An unreachable
    // folder would also cause EACCES, which is why the folders were opened first.
    const int status = runAsNobody([&] { return ::open(path.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1; });
    if (status < 0)
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(status, 0);
}

TEST_F(LocalPermissionsTest, ReadOnlyOverAFolderTree)
{
    struct Case
    {
        const char* name;
        YVSyncTarget kind;
    };
    for (const Case& c : {Case{"shared drive", YVSyncTarget::Public}, Case{"personal", YVSyncTarget::Personal}}) {
        SCOPED_TRACE(c.name);
        // The top folder is built by hand because add() would give it the root's sync type instead
        // of the one under test.
        auto top = std::make_shared<YVMergeFolder>();
        top->setName(c.name);
        top->setSyncType(c.kind);
        root->addSubItem(top);
        fs::create_directories(pathOf(top));
        auto file = add<YVMergeFile>(top, "f");
        auto plain = add<YVMergeFolder>(top, "plain");
        auto plainFile = add<YVMergeFile>(plain, "g");
        // A share root of its own inside the drive, writable: it and its children follow it.
        auto nested = add<YVMergeFolder>(top, "nested");
        nested->setSharePropery(memberShare("W", true));
        auto nestedFile = add<YVMergeFile>(nested, "h");
        // A node that exists only on the server: its flag is set, the mark on its missing path fails.
        auto serverOnly = std::make_shared<YVMergeFile>();
        serverOnly->setName("server-only");
        top->addSubItem(serverOnly);

        YVFileTypeManager::setFolderReadOnly(top, true);
        // In a shared drive the mark reaches the children, while in a personal folder it stays on
        // the folder itself.
        const bool spreads = c.kind == YVSyncTarget::Public;
        EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(top)));
        EXPECT_EQ(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(file)), spreads);
        EXPECT_EQ(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(plainFile)), spreads);
        EXPECT_EQ(plain->readOnly(), spreads);
        EXPECT_EQ(serverOnly->readOnly(), spreads);
        // This holds in both cases: the drive's mark stops at a share with its own ownership, and
        // the personal folder passes nothing on.
        EXPECT_FALSE(nested->readOnly());
        EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(nested)));
        EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(nestedFile)));

        // Clearing takes the same route as setting, so the file's mark must be gone as well.
        YVFileTypeManager::setFolderReadOnly(top, false);
        EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(top)));
        EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(file)));
    }
}

TEST_F(LocalPermissionsTest, ModesOfLinksNeverChange)
{
    const fs::path outside = dir / "outside.txt";
    yvtest::writeFile(outside, "x");
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, dir / "link");
    EXPECT_FALSE(YVPermissionHelper::writePermissionOnPath((dir / "link").string(), true));
    EXPECT_FALSE(YVPermissionHelper::writePermissionOnPath((dir / "missing").string(), true));
    // The mode is read from the target itself, so a change made through the link would show up
    // here.
    EXPECT_EQ(modeOf(outside), 0644u);
}

} // namespace
