// The build driver's other questions: the configuration comparison table, the removal of a cancelled
// share and the re-sync load of one folder.

#include "tests/synctree/build/TreeBuildFixture.h"

#include "tests/synctree/TreeTestSupport.h"

using namespace buildtest;

namespace {

// This has the form of a server path, with a leading slash and no local root; put behind the root
// it gives the local path.
const std::string kMy = std::string("/") + kMyDrive;

} // namespace

TEST_F(TreeBuild, ConfigurationComparisonTable)
{
    struct Case
    {
        const char* row;
        const char* path;
        bool isFile;
        YVSyncTarget target;
        // In this table 0 is the configured item itself, 1 something the row covers, 2 a folder
        // above the row and 3 no relation. Row A/B thus gives 2 for A but 3 for A/f.txt, and row
        // A/ gives 1 for A itself.
        std::int32_t relation;
    };
    const std::string R = root.string();
    // The bracketed component stands for the files directly in a folder: such a row on A covers
    // A/f.txt (1) but not the folder A/B (3). With a name behind it, the row means that single
    // file. Unlike node lookup in the tree, rows match whatever the letter case.
    const Case cases[] = {
        {"/My Drive.localized/A", "/My Drive.localized/A/f.txt", true, YVSyncTarget::Personal, 1},
        {"/My Drive.localized/A/<not in folder's files>/f.txt", "/My Drive.localized/A/f.txt", true,
         YVSyncTarget::Personal, 0},
        {"/My Drive.localized/A/<not in folder's files>", "/My Drive.localized/A/f.txt", true, YVSyncTarget::Personal,
         1},
        {"/My Drive.localized/A/B", "/My Drive.localized/A/f.txt", true, YVSyncTarget::Personal, 3},
        {"/My Drive.localized/A/<not in folder's files>", "/My Drive.localized/A/B", false, YVSyncTarget::Personal, 3},
        {"/My Drive.localized/A/B", "/My Drive.localized/A", false, YVSyncTarget::Personal, 2},
        {"/my drive.localized/a", "/My Drive.localized/A", false, YVSyncTarget::Personal, 0},
        {"/My Drive.localized/A", "/My Drive.localized/A", false, YVSyncTarget::Share, 3},
        {"/My Drive.localized/A", "", false, YVSyncTarget::Personal, 3},
        // A name that only begins like the other is no relation; a slash at the end changes nothing.
        {"/My Drive.localized/AB", "/My Drive.localized/A", false, YVSyncTarget::Personal, 3},
        {"/My Drive.localized/A", "/My Drive.localized/AB", false, YVSyncTarget::Personal, 3},
        {"/My Drive.localized/A", "/My Drive.localized/AB/f.txt", true, YVSyncTarget::Personal, 3},
        {"/My Drive.localized/A/", "/My Drive.localized/A", false, YVSyncTarget::Personal, 1},
        {"/My Drive.localized/A/", "/My Drive.localized/A/B", false, YVSyncTarget::Personal, 1},
        {"/My Drive.localized/A/B", "/My Drive.localized/A/", false, YVSyncTarget::Personal, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " / " + c.path);
        // Emptying the configuration first leaves each case with its own row alone. That row is
        // stored as Personal whatever the case asks for, which is how the Share case comes out
        // unrelated.
        ASSERT_TRUE(facade->deleteAllConfigInfo());
        configure(YVSyncTarget::Personal, c.row, true);
        // Keep this order: the row must be stored before the manager can reload it, and the tree
        // is told of the change last.
        manager->reloadSyncConfig();
        tree().syncSettingListChanged();
        // An empty path stays empty; with the root in front it would ask about the sync root
        // instead.
        const std::string path = *c.path ? R + c.path : std::string();
        EXPECT_EQ(YVTreeNodeManger::compareLocalSyncList(path, c.isFile, c.target), c.relation);
        if (*c.path) {
            EXPECT_EQ(YVTreeNodeManger::compareServerSyncList(c.path, c.isFile, c.target), c.relation);
        }
    }
}

TEST_F(TreeBuild, ConfigurationHoldsEveryFileOfAFolderTable)
{
    struct Case
    {
        const char* row;
        const char* folder;
        YVSyncTarget target;
        // True means every file directly in the folder is covered. A row for just those files is
        // therefore enough for A, although it does not cover the subfolder A/B.
        bool holds;
    };
    const Case cases[] = {
        {"/My Drive.localized/A", "/My Drive.localized/A", YVSyncTarget::Personal, true},
        {"/My Drive.localized", "/My Drive.localized/A/B", YVSyncTarget::Personal, true},
        {"/my drive.localized/a", "/My Drive.localized/A", YVSyncTarget::Personal, true},
        {"/My Drive.localized/A/<not in folder's files>", "/My Drive.localized/A", YVSyncTarget::Personal, true},
        {"/My Drive.localized/A/", "/My Drive.localized/A", YVSyncTarget::Personal, true},
        // One file of the folder, a folder below it, another kind, a name that only begins alike: not all.
        {"/My Drive.localized/A/<not in folder's files>/f.txt", "/My Drive.localized/A", YVSyncTarget::Personal, false},
        {"/My Drive.localized/A/B", "/My Drive.localized/A", YVSyncTarget::Personal, false},
        {"/My Drive.localized/A", "/My Drive.localized/A", YVSyncTarget::Share, false},
        {"/My Drive.localized/AB", "/My Drive.localized/A", YVSyncTarget::Personal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " / " + c.folder);
        ASSERT_TRUE(facade->deleteAllConfigInfo());
        configure(YVSyncTarget::Personal, c.row, true);
        manager->reloadSyncConfig();
        tree().syncSettingListChanged();
        const std::string folder = root.string() + c.folder;
        EXPECT_EQ(YVTreeNodeManger::localSyncListHoldsFilesOf(folder, c.target), c.holds);
        // Whenever it holds them, a file there compares inside, as the clean-up then takes it.
        if (c.holds) {
            // The file name is arbitrary and nothing is written to disk: the comparison works on
            // the path.
            EXPECT_NE(YVTreeNodeManger::compareLocalSyncList(folder + "/f.txt", true, c.target),
                      YVTreeNodeManger::kSyncListUnrelated);
        }
    }
}

TEST_F(TreeBuild, CancelledShareIsRemovedOnlyForShareRows)
{
    treetest::RecordingServices badges;
    for (int target = 0; target <= 3; ++target)
        configure(static_cast<YVSyncTarget>(target), "/Root" + std::to_string(target) + "/S", true);
    for (int target = 0; target <= 3; ++target) {
        // The path from rowOf is replaced, so each target owns one file row inside its configured
        // folder; target 1 gets /Root1/S/f with key kS1.
        auto row = rowOf(kMy, "kS" + std::to_string(target));
        row.setRelativePath("/Root" + std::to_string(target) + "/S/f");
        row.isFolder = 0;
        store(row);
    }
    // A copy is taken because cancelling removes configuration rows while the loop below is still
    // going through them.
    const auto configured = facade->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>());
    // Drops calls made during setup, so the exact comparison below sees only those of the
    // cancellations.
    services.calls.clear();

    for (const auto& row : configured)
        tree().cancelShareDeleteFolder(row);

    const std::string shared = root.string() + "/Root1/S";
    EXPECT_EQ(services.calls, (std::vector<std::string>{"notify S", "delete " + shared}));
    EXPECT_EQ(badges.badges, (std::vector<treetest::RecordingServices::Badge>{{shared, 0, false, false}}));
    std::vector<std::int64_t> targets;
    for (const auto& row : facade->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>()))
        targets.push_back(row.syncInfoType);
    // Type 1 alone is gone. Two rows of type 0 are expected although the loop above passes target
    // 0 once.
    EXPECT_EQ(targets, (std::vector<std::int64_t>{0, 0, 2, 3}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/Root0/S/f kS0", "/Root2/S/f kS2", "/Root3/S/f kS3"}));
}

TEST_F(TreeBuild, ResyncLoadJoinsRowsClearsServerBitAndBadgesEveryItem)
{
    write(kMy + "/A/f", "f");
    write(kMy + "/A/D/x", "x");
    syncAll();
    YVTreeNodeManger::buildCacheTree();
    const auto a = tree().getRootNode()->getSubFolderByNameHash(kMyDrive)->getSubFolderByNameHash("A");
    // Set by hand so that the load has a bit to clear; the check below would otherwise prove
    // nothing.
    a->getFileByNameHash("f")->setExistPos(YVExistPosition::Server, true);
    YVEventsManager::shareManager().clear();
    // Written after the sync and the tree build, so this file has neither a database row nor a
    // node when the load starts.
    write(kMy + "/A/new", "n");
    treetest::RecordingServices badges;

    tree().loadTreeLocalAllSubItemsUnderNode(a, facade->getItemsWithParentPathFromFileInformationDB(kMy + "/A").value());

    const auto f = a->getFileByNameHash("f");
    EXPECT_FALSE(f->isExist(YVExistPosition::Server));
    EXPECT_TRUE(f->isExist(YVExistPosition::DB));
    EXPECT_EQ(f->resourceKey(), "kf");
    EXPECT_EQ(a->getSubFolderByNameHash("D")->getFileByNameHash("x")->resourceKey(), "kx");
    // With no row to join, the new file gets a node but no resource key, whereas x one level down
    // does get its key.
    EXPECT_EQ(a->getFileByNameHash("new")->resourceKey(), "");
    std::vector<std::string> badged;
    for (const auto& badge : badges.badges) {
        EXPECT_EQ(badge.status, 64);
        badged.push_back(badge.path.substr(root.string().size()));
    }
    // Sorting keeps the order of the badges out of the test. The loaded folder A is not in the
    // list, only what lies below it.
    std::sort(badged.begin(), badged.end());
    EXPECT_EQ(badged, (std::vector<std::string>{kMy + "/A/D", kMy + "/A/D/x", kMy + "/A/f", kMy + "/A/new"}));
    // The load takes in the new file without raising an event for it; the manager was cleared
    // above, so an older event cannot blur this.
    EXPECT_EQ(YVEventsManager::shareManager().findEventByFileNumber(inode(kMy + "/A/new")), nullptr);
}
