// The local load of a full build on a real sync root with the real database: offline changes, the
// database clean-up, the failure cases and the name filters, each compared as whole node sets, rows
// and change records.

#include "tests/synctree/build/TreeBuildFixture.h"

#include "app/localfolder/YVSharePropertyHelper.h"
#include "tests/support/LoopMount.h"
#include "tests/synctree/TreeTestSupport.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

using namespace buildtest;

namespace {

// Both names start with a slash, the form that rows, nodes and events use. For a path on disk the
// tests take `substr(1)` first: `root / "/x"` would give `/x` and lose the sync root, since an
// absolute right-hand side replaces the left one.
const std::string M = std::string("/") + kMyDrive;
const std::string S = std::string("/") + kShared;

// Sorted, so that expectations do not depend on the order in which the database returns the items.
// A failed query counts as an empty list, so an empty result does not prove that the query worked.
std::vector<std::int64_t> failCodes(YVDBMgr& facade)
{
    std::vector<std::int64_t> codes;
    for (const auto& item : facade.getFailItems().value_or(std::vector<YVFailItemInfo>()))
        codes.push_back(item.errCode);
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Lets file permissions bind the superuser too, on this thread, for the object's life: the two
// capabilities that override them leave the effective set and come back at the end.
class PermissionsBind
{
public:
    // Only the effective set is reduced. The permitted set keeps both capabilities, which is what
    // allows the destructor to raise them again. If either call fails, `dropped_` stays false and
    // nothing is restored later.
    PermissionsBind()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Version 3 spreads the capability bits over two 32-bit words. Both capabilities have
        // numbers below 32, so they sit in word 0, and word 1 goes back unchanged.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Capabilities belong to a thread, so the object must end on the thread that created it, or
    // the restore would reach the wrong one.
    ~PermissionsBind()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the capabilities when it ends, while the original is still meant to
    // hold them down.
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;
    // False only for a superuser whose capabilities could not be dropped. The permission tests
    // then skip, because mode bits would not stop their reads.
    bool binds() const { return ::geteuid() != 0 || dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

} // namespace

// In these tests `syncAll` leaves a row for each item, with the key `k` plus the item's last name
// part, so `/A/f1` has `kf1`. A rename on disk after it then looks like a change made while the
// engine was not running.
TEST_F(TreeBuild, RenameInPlaceAndMoveToAnotherFolderTransferKeysWithOneRecordPerFileNumber)
{
    write(M + "/A/f1", "one");
    write(M + "/A/f2", "two");
    mkdir(M + "/B");
    syncAll();
    // Taken before the renames. A rename within one file system keeps the inode, so the same
    // number finds the record afterwards.
    const auto f1 = inode(M + "/A/f1");
    const auto f2 = inode(M + "/A/f2");
    fs::rename(root / (M.substr(1) + "/A/f1"), root / (M.substr(1) + "/A/g1"));
    fs::rename(root / (M.substr(1) + "/A/f2"), root / (M.substr(1) + "/B/f2"));

    YVTreeNodeManger::buildCacheTree();

    // One line per node, with a slash after folders: `L` for found on disk, `D` for held by a row,
    // then the key. A moved file shows up twice: the old path keeps a `D` node, and the new path
    // gets an `L` node with the same key.
    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/f1 D kf1",
                           M + "/A/f2 D kf2",
                           M + "/A/g1 L kf1",
                           M + "/B/ LD kB",
                           M + "/B/f2 L kf2",
                           S + "/ L ",
                       }));
    EXPECT_EQ(event(f1), M + "/A/f1 -> " + M + "/A/g1 kf1");
    EXPECT_EQ(event(f2), M + "/A/f2 -> " + M + "/B/f2 kf2");
    // A, B, f1 and f2: the build pairs the moved files but adds no row for their new paths.
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_TRUE(engine->failures.empty());
    EXPECT_EQ(engine->completed.size(), 1u);
    EXPECT_TRUE(tree().isCompleted());
}

TEST_F(TreeBuild, FolderMovedWithItsChildren)
{
    write(M + "/A/C/x", "xx");
    mkdir(M + "/B");
    syncAll();
    fs::rename(root / (M.substr(1) + "/A/C"), root / (M.substr(1) + "/B/C"));

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/C/ D kC",
                           M + "/A/C/x D kx",
                           M + "/B/ LD kB",
                           M + "/B/C/ L kC",
                           M + "/B/C/x L kx",
                           S + "/ L ",
                       }));
    // The child has its own record next to its folder's, because its file number and its full path
    // are compared as well. Moving the folder does not change the inode of either, so both can be
    // read after the build.
    EXPECT_EQ(event(inode(M + "/B/C")), M + "/A/C -> " + M + "/B/C kC");
    EXPECT_EQ(event(inode(M + "/B/C/x")), M + "/A/C/x -> " + M + "/B/C/x kx");
}

// A file number alone is no identity: an edited and renamed file, a reused inode and a hard link are
// new items with no key and no current record.
TEST_F(TreeBuild, ItemsThatOnlyShareAFileNumberAreNew)
{
    write(M + "/A/edited", "one");
    write(M + "/A/linked", "two");
    syncAll();
    const auto edited = inode(M + "/A/edited");
    // The file keeps its inode but grows from 3 to 11 bytes, so the renamed file no longer matches
    // the row and the two are not paired.
    fs::rename(root / (M.substr(1) + "/A/edited"), root / (M.substr(1) + "/A/renamed"));
    write(M + "/A/renamed", "longer text");
    fs::create_hard_link(root / (M.substr(1) + "/A/linked"), root / (M.substr(1) + "/A/hardlink"));
    write(M + "/A/fresh", "abc");
    // The row takes the file number of `fresh` but gets another path, another name and size 999
    // against 3 on disk. That is how a row looks when its file was deleted and the inode was given
    // to a new file.
    auto reused = rowOf(M + "/A/fresh", "kold");
    reused.setRelativePath(M + "/A/old");
    reused.setFileName("old");
    reused.fileSize = 999;
    store(reused);

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/edited D kedited",
                           M + "/A/fresh L ",
                           M + "/A/hardlink L ",
                           M + "/A/linked LD klinked",
                           M + "/A/old D kold",
                           M + "/A/renamed L ",
                           S + "/ L ",
                       }));
    // Nothing follows the arrow: the record holds the old path and the key but no new path, so the
    // item counts as gone, not moved.
    EXPECT_EQ(event(edited), M + "/A/edited ->  kedited");
    EXPECT_EQ(event(inode(M + "/A/fresh")), M + "/A/old ->  kold");
    // `linked` is still at its row's path with its old content, so the second name for its inode
    // must not produce a record.
    EXPECT_EQ(event(inode(M + "/A/linked")), "none");
}

// A placeholder carries its item's key: renamed and then written into, it is still that item. A key that
// belongs to another row pairs nothing.
TEST_F(TreeBuild, AFileCarryingItsRowsKeyIsThatItemThoughRenamedAndWrittenInto)
{
    write(M + "/A/placeholder", "zeros");
    write(M + "/A/copied", "two");
    syncAll();
    const auto placeholder = inode(M + "/A/placeholder");
    const auto copied = inode(M + "/A/copied");
    // The key goes into a user attribute of the file, which some file systems do not support.
    // Without it the test has nothing to check, so it is skipped.
    if (!YVSharePropertyHelper::saveResourcekey("kplaceholder", (root / (M.substr(1) + "/A/placeholder")).string()))
        GTEST_SKIP() << "the test folder keeps no user attributes";
    ASSERT_TRUE(YVSharePropertyHelper::saveResourcekey("kother", (root / (M.substr(1) + "/A/copied")).string()));
    fs::rename(root / (M.substr(1) + "/A/placeholder"), root / (M.substr(1) + "/A/written"));
    // The size goes from 5 to 25 bytes. By number and size alone this would be a new item, as in
    // the test above; the stored key is what still pairs it.
    write(M + "/A/written", "zeros and the user's line");
    fs::rename(root / (M.substr(1) + "/A/copied"), root / (M.substr(1) + "/A/moved"));
    // Here the file says `kother` while the row with its number says `kcopied`, and the size
    // differs too. The node ends up with an empty key, so the foreign key is not taken over
    // either.
    write(M + "/A/moved", "longer text");

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/copied D kcopied",
                           M + "/A/moved L ",
                           M + "/A/placeholder D kplaceholder",
                           M + "/A/written L kplaceholder",
                           S + "/ L ",
                       }));
    EXPECT_EQ(event(placeholder), M + "/A/placeholder -> " + M + "/A/written kplaceholder");
    EXPECT_EQ(event(copied), M + "/A/copied ->  kcopied");
}

TEST_F(TreeBuild, DatabaseCleanUp)
{
    write(M + "/A/f", "f");
    write(M + "/F", "now a file");
    write(M + "/Twin", "t");
    write(M + "/L/child", "c");
    write(M + "/L/synced", "s");
    syncAll();
    // Outside the configuration of its root kind: deleted before the scan.
    auto outside = rowOf(M + "/A/f", "kout");
    outside.setRelativePath(S + "/Unconfigured/x");
    outside.syncInfoType = 1;
    store(outside);
    // Its parent is gone on disk and in the database.
    auto orphan = rowOf(M + "/A/f", "korphan");
    orphan.setRelativePath(M + "/Gone/f");
    // `A/f` serves only as a template for the row. Its file number is cleared, or this row could
    // be paired with the real `A/f` as a rename.
    orphan.systemFileNumber = 0;
    store(orphan);
    // A folder that became a file: its own row joins the file, the rows below it go.
    auto folderRow = rowOf(M + "/F", "kF");
    folderRow.isFolder = 1;
    store(folderRow);
    auto inner = rowOf(M + "/A/f", "kinner");
    // `F` is a file on disk, so this row has no folder to hang below and goes as an orphan does.
    inner.setRelativePath(M + "/F/inner");
    inner.systemFileNumber = 0;
    store(inner);
    // A row whose name the parent already holds.
    auto sameName = rowOf(M + "/A/f", "ksame");
    // Only the path changes. The file name is still `f`, so within folder A this row claims the
    // same name as the row `kf`.
    sameName.setRelativePath(M + "/A/other");
    sameName.systemFileNumber = 0;
    store(sameName);
    // An upload count of 2 gives priority 3.
    auto uploading = rowOf(M + "/A/f", "kf");
    uploading.uploadCount = 2;
    store(uploading);
    // A Local folder: its new child takes Local, a child with a row keeps the row's state.
    auto local = rowOf(M + "/L", "kL");
    // Set on the folder's row alone; the rows of `child` and `synced` keep their own state, which
    // the last checks rely on.
    local.storeState = 3;
    store(local);
    fs::remove(root / (M.substr(1) + "/L/child"));
    write(M + "/L/new", "brand new"); // another size: a freed inode taken again is no rename

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/f LD ksame",
                           M + "/F LD kF",
                           M + "/L/ LD kL",
                           M + "/L/child D kchild",
                           M + "/L/new L ",
                           M + "/L/synced LD ksynced",
                           M + "/Twin LD kTwin",
                           S + "/ L ",
                       }));
    // Gone are `kout`, `korphan`, `kinner` and `ksame`. `kchild` stays although its file was
    // deleted: its folder is still there, so the missing file is a change to report and not a
    // leftover. `new` gets no row from the build.
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          M + "/A kA",
                          M + "/A/f kf",
                          M + "/F kF",
                          M + "/L kL",
                          M + "/L/child kchild",
                          M + "/L/synced ksynced",
                          M + "/Twin kTwin",
                      }));
    // Priority and store state do not appear in the lines of `nodes()`, so these nodes are looked
    // up one by one.
    const auto a = tree().getRootNode()->getSubFolderByNameHash(kMyDrive)->getSubFolderByNameHash("A");
    EXPECT_EQ(a->getFileByNameHash("f")->priority(), 3u);
    const auto l = tree().getRootNode()->getSubFolderByNameHash(kMyDrive)->getSubFolderByNameHash("L");
    EXPECT_EQ(l->getFileByNameHash("new")->storeState(), 3);
    EXPECT_EQ(l->getFileByNameHash("synced")->storeState(), 2);
}

// The clean-up takes a folder's files together only where the configuration holds all of them: a file-only
// row keeps its own file's row, and a row of another kind in a held folder is still compared alone.
TEST_F(TreeBuild, CleanUpKeepsTheRowsOfConfiguredFilesOnly)
{
    write(M + "/A/f1", "1");
    write(M + "/A/f2", "2");
    write(M + "/B/g1", "1");
    write(M + "/B/g2", "2");
    syncAll();
    // Written after `syncAll`, so the only row for this file is the one stored below with the
    // Share kind.
    write(M + "/B/s", "s");
    auto otherKind = rowOf(M + "/B/s", "ks");
    otherKind.syncInfoType = static_cast<std::int64_t>(YVSyncTarget::Share);
    store(otherKind);
    ASSERT_TRUE(facade->deleteAllConfigInfo());
    // The marker segment between folder and file configures `f1` alone, so `kf2` goes even though
    // `f2` is on disk. The row of folder A stays. B is configured as a whole and keeps both of its
    // files.
    configure(YVSyncTarget::Personal, M + "/A/<not in folder's files>/f1", false);
    configure(YVSyncTarget::Personal, M + "/B", true);
    // The order matters: the stored configuration is replaced first, then the manager reads it
    // again, and then the tree is told that the list changed.
    manager->reloadSyncConfig();
    tree().syncSettingListChanged();

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(rows(), (std::vector<std::string>{
                          M + "/A kA",
                          M + "/A/f1 kf1",
                          M + "/B kB",
                          M + "/B/g1 kg1",
                          M + "/B/g2 kg2",
                      }));
}

TEST_F(TreeBuild, TwoRowsOfOneDecomposedPathLastReadJoinsTheOtherStays)
{
    write(M + "/caf\xC3\xA9", "c"); // precomposed on disk
    auto first = rowOf(M + "/caf\xC3\xA9", "kfirst");
    auto second = rowOf(M + "/caf\xC3\xA9", "ksecond");
    // The same name written as a plain `e` plus a combining accent. The two rows differ in bytes
    // but have one decomposed form, so both lead to the single file on disk.
    second.setRelativePath(M + "/cafe\xCC\x81");
    ASSERT_TRUE(facade->insertFileInfomations({first, second}));

    YVTreeNodeManger::buildCacheTree();

    // The node keeps the spelling found on disk, although the row that joined it is spelled the
    // other way.
    EXPECT_EQ(nodes(), (std::vector<std::string>{M + "/ L root", M + "/caf\xC3\xA9 LD ksecond", S + "/ L "}));
    EXPECT_EQ(rows().size(), 2u);
}

// Each loaded item takes the key of its row and is found through its folder by it, whatever the spelling of
// its name; an item without a row has no key.
TEST_F(TreeBuild, EveryLoadedItemIsFoundInItsFolderByItsRowsKey)
{
    struct Item
    {
        std::string path;
        bool isDir;
        std::string key; // empty: no row
    };
    // Parents come before their children. `kbear` and `kcafe` do not follow from the names on
    // disk, so a lookup can succeed only with the key from the row.
    const std::vector<Item> items{
        {M + "/A", true, "kA"},
        {M + "/A/f", false, "kf"},
        {M + "/A/caf\xC3\xA9", false, "kcafe"},
        {M + "/A/B\xC3\xA4r", true, "kbear"},
        {M + "/A/B\xC3\xA4r/g", false, "kg"},
        {M + "/A/new", false, ""},
        {M + "/newFolder", true, ""},
    };
    for (const auto& item : items)
        item.isDir ? (void)mkdir(item.path) : (void)write(item.path);
    // A second loop, so that each item is on disk before a row is made from it.
    for (const auto& item : items)
        if (!item.key.empty())
            store(rowOf(item.path, item.key));

    YVTreeNodeManger::buildCacheTree();

    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        const auto node = YVTreeNodeManger::getTreeNodeWithPath((root / item.path.substr(1)).string(), item.isDir);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->resourceKey(), item.key);
        if (item.key.empty())
            continue;
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node->parent());
        ASSERT_NE(folder, nullptr);
        const std::shared_ptr<YVMergeBase> found =
            item.isDir ? std::shared_ptr<YVMergeBase>(folder->getSubFolderByResourcekeyPredicate(item.key))
                       : std::shared_ptr<YVMergeBase>(folder->getFileByResourcekeyPredicate(item.key));
        // Compares pointers: the folder's key lookup must lead to the very node that the path
        // lookup returned, not to an equal one.
        EXPECT_EQ(found, node);
    }
    // Five of the seven items have a key; the load adds no rows for the two new ones.
    EXPECT_EQ(rows().size(), 5u);
}

TEST_F(TreeBuild, NoRootPathFailsWithCode1AndTouchesNothing)
{
    write(M + "/A/f");
    syncAll();
    const auto before = rows();
    engine->rootPath = "";

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(engine->failures, (std::vector<RecordingEngine::Failure>{{1, ""}}));
    // No folder was listed, so the build stopped before it asked for anything.
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(rows(), before);
}

// A root folder that rows need and that went away would leave every row parentless: the build fails
// with code 2 and keeps them all, and no stale root-folder node of the last tree stays.
TEST_F(TreeBuild, MissingRootFolderFailsWithCode2AndKeepsEveryRow)
{
    write(M + "/A/f");
    syncAll();
    YVTreeNodeManger::buildCacheTree();
    ASSERT_TRUE(tree().personalRoot());
    const auto before = rows();
    // Drops the calls of the first, successful build, so that the check below sees only those of
    // the second.
    services.calls.clear();
    fs::rename(root / kMyDrive, home.root() / "elsewhere");

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(engine->failures, (std::vector<RecordingEngine::Failure>{{2, (root / kMyDrive).string()}}));
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(rows(), before);
    EXPECT_FALSE(tree().personalRoot());
    // The shared folder still exists, yet it gets no node either: one missing root folder fails
    // the whole build.
    EXPECT_TRUE(nodes().empty());
}

TEST_F(TreeBuild, UnmountedSyncRootFailsWithCode2AndKeepsEveryRow)
{
    yvtest::LoopMount volume(home.root() / "disk");
    if (!volume.mounted())
        GTEST_SKIP() << volume.why();
    root = volume.path() / "Sync";
    // The engine has its own copy of the root path, so it must follow when the test moves `root`
    // onto the volume.
    engine->rootPath = root.string();
    fs::create_directories(root / kMyDrive);
    write(M + "/A/f");
    syncAll();
    const auto before = rows();
    // The mount point stays behind as a directory, but `Sync` existed only on the volume and is
    // gone with it.
    ASSERT_TRUE(::system(("umount " + volume.path().string()).c_str()) == 0);

    YVTreeNodeManger::buildCacheTree();

    ASSERT_EQ(engine->failures.size(), 1u);
    EXPECT_EQ(engine->failures[0].code, 2);
    EXPECT_EQ(rows(), before);
}

// A folder that can be listed but not searched: its entries cannot be read, so they and the rows below
// them become unknown nodes and every row stays.
TEST_F(TreeBuild, UnreadableEntriesBecomeUnknownNodesAndKeepTheirRows)
{
    write(M + "/A/f", "f");
    write(M + "/A/D/x", "x");
    syncAll();
    const auto before = rows();
    const auto folder = root / (M.substr(1) + "/A");
    // Mode 0444: read permission lists the names, but without execute permission the entries'
    // attributes cannot be read.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        PermissionsBind bind;
        if (!bind.binds()) {
            // The skip leaves the test at once, so the folder must be opened again first.
            fs::permissions(folder, fs::perms::owner_all);
            GTEST_SKIP() << "permissions do not bind the superuser here";
        }
        YVTreeNodeManger::buildCacheTree();
    }
    fs::permissions(folder, fs::perms::owner_all);

    // A question mark stands for an unknown state. `D` and `f` were at least listed and keep their
    // `L`. `x` lies below a folder that could not be entered, so it has only its row, and its
    // absence is not taken as a deletion.
    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/A/ LD kA",
                           M + "/A/D/ LD? kD",
                           M + "/A/D/x D? kx",
                           M + "/A/f LD? kf",
                           S + "/ L ",
                       }));
    EXPECT_EQ(rows(), before);
    // One item each for `D` and `f`; `x` was never reached and adds none.
    EXPECT_EQ(failCodes(*facade), (std::vector<std::int64_t>{44, 44}));
}

// The re-sync load takes an entry whose attributes cannot be read all the same: joined to its row,
// without its Server bit, badged as syncing and never recorded as a change.
TEST_F(TreeBuild, ResyncLoadTakesAnUnreadableEntry)
{
    write(M + "/A/D/x", "x");
    syncAll();
    YVTreeNodeManger::buildCacheTree();
    const auto d =
        tree().getRootNode()->getSubFolderByNameHash(kMyDrive)->getSubFolderByNameHash("A")->getSubFolderByNameHash(
            "D");
    ASSERT_TRUE(d);
    // Set by hand, so that the check below can show that the load takes the bit away.
    d->getFileByNameHash("x")->setExistPos(YVExistPosition::Server, true);
    // Removes the records of the first build, so that any record found later would come from the
    // re-sync load.
    YVEventsManager::shareManager().clear();
    // Read before the folder is closed; the load gets these rows from its caller.
    const auto rowsBelow = facade->getItemsWithParentPathFromFileInformationDB(M + "/A/D").value();
    const auto folder = root / (M.substr(1) + "/A/D");
    // Created after the full build, so the single badge expected below comes from the re-sync
    // load.
    treetest::RecordingServices badges;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        PermissionsBind bind;
        if (!bind.binds()) {
            fs::permissions(folder, fs::perms::owner_all);
            GTEST_SKIP() << "permissions do not bind the superuser here";
        }
        tree().loadTreeLocalAllSubItemsUnderNode(d, rowsBelow);
    }
    fs::permissions(folder, fs::perms::owner_all);

    const auto x = d->getFileByNameHash("x");
    ASSERT_TRUE(x);
    EXPECT_FALSE(x->isExist(YVExistPosition::Server));
    EXPECT_TRUE(x->isExist(YVExistPosition::DB));
    EXPECT_EQ(x->resourceKey(), "kx");
    EXPECT_TRUE(x->isSideUnknown());
    ASSERT_EQ(badges.badges.size(), 1u);
    EXPECT_EQ(badges.badges[0].status, 64);
    EXPECT_EQ(badges.badges[0].path, (folder / "x").string());
    EXPECT_EQ(YVEventsManager::shareManager().findEventByFileNumber(inode(M + "/A/D/x")), nullptr);
    // Asked for under both numbers: the entry's attributes could not be read, so the node's number
    // need not be the one on disk.
    EXPECT_EQ(YVEventsManager::shareManager().findEventByFileNumber(x->fileNO()), nullptr);
}

TEST_F(TreeBuild, LinksSpecialFilesAndSpellingTwinsGetNoNode)
{
    mkdir(M + "/A");
    // The link's target has content of its own; if the scan followed the link, extra nodes would
    // raise the count below.
    fs::create_directories(home.root() / "outside/inner");
    fs::create_directory_symlink(home.root() / "outside", root / (M.substr(1) + "/A/link"));
    ASSERT_EQ(::mkfifo((root / (M.substr(1) + "/A/pipe")).c_str(), 0600), 0);
    write(M + "/A/caf\xC3\xA9", "nfc");
    write(M + "/A/cafe\xCC\x81", "nfd");

    YVTreeNodeManger::buildCacheTree();

    const auto lines = nodes();
    // The two root folders, A and one of the two spellings. The next check counts matches instead
    // of naming a path, so it does not matter which spelling is taken.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("/A/caf") != std::string::npos; }),
              1);
    // Three entries without a node, the link, the pipe and the second spelling, leave three fail
    // items.
    EXPECT_EQ(failCodes(*facade), (std::vector<std::int64_t>{4, 24, 24}));
}

TEST_F(TreeBuild, EngineStoppedMidScanDeletesNoRow)
{
    write(M + "/A/f");
    write(M + "/Z/g");
    syncAll();
    // A complete build would delete this row, as the clean-up test shows. That it survives here
    // proves that a partly scanned tree is not used to judge rows.
    auto orphan = rowOf(M + "/A/f", "korphan");
    orphan.setRelativePath(M + "/Gone/f");
    orphan.systemFileNumber = 0;
    store(orphan);
    const auto before = rows();
    const std::string stopAt = (root / (M.substr(1) + "/A")).string();
    // Becomes true once folder A has its node, so the stop falls inside the scan. The path is
    // captured by value because the engine keeps the function after this scope ends.
    engine->stopWhen = [stopAt] { return YVTreeNodeManger::shareManager().mappedNode(stopAt) != nullptr; };

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(engine->completed.empty());
    // True even for a stopped build, so it is no sign of success; the empty `completed` list tells
    // the two apart.
    EXPECT_TRUE(tree().isCompleted());
}

TEST_F(TreeBuild, NameFiltersAndUnconfiguredFirstLayerSharedFolder)
{
    // `Icon\r` ends in a carriage return, which is part of the file name. Only `kept` may get a
    // node.
    for (const auto* name : {"/.DS_Store", "/.hidden", "/Icon\r", "/~$draft.docx", "/kept"})
        write(M + name);
    // The filter works on the folder directly below the shared root: `Unconfigured` gets no node,
    // and neither does the file in it.
    write(S + "/Unconfigured/x");
    write(S + "/Configured/y");
    configure(YVSyncTarget::Share, S + "/Configured", true);

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(nodes(), (std::vector<std::string>{
                           M + "/ L root",
                           M + "/kept L ",
                           S + "/ L ",
                           S + "/Configured/ L ",
                           S + "/Configured/y L ",
                       }));
}

TEST_F(TreeBuild, FullBuildListsTheFourRootsAndCleanEmptiesTheTree)
{
    write(M + "/A/f");
    syncAll();

    YVTreeNodeManger::buildCacheTree();

    EXPECT_EQ(services.calls, (std::vector<std::string>{"list My Drive.localized", "list Shared folder.localized",
                                                        "group -", "group -"}));
    ASSERT_TRUE(tree().getRootNode());
    EXPECT_TRUE(tree().mappedNode((root / (M.substr(1) + "/A/f")).string()));
    tree().clean();
    EXPECT_FALSE(tree().getRootNode());
    // `clean` removes the root node, the shared root and the path map but leaves `personalRoot`
    // set, unlike a build that fails with code 2. So `personalRoot` alone does not tell whether a
    // tree is loaded.
    EXPECT_TRUE(tree().personalRoot());
    EXPECT_FALSE(tree().sharedRoot());
    EXPECT_FALSE(tree().mappedNode((root / (M.substr(1) + "/A/f")).string()));
}
