// The incremental build of a synced sync root against the local drive service: the change requests, the
// choice between merging and starting over, and the change-list load of the server side, checked as whole
// node dumps and against the service's request log.

#include "tests/synctree/build/SyncedState.h"

#include "app/database/YVFailItemInfo.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/build/YVTreeNodeMangerChangeList.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"

#include "platform/files/ExtendedAttributes.h"

#include <gtest/gtest.h>

namespace {

using namespace syncedstate;

// Runs one build at a time over a sync root that was already synced, then judges it from three
// sides: the node dump of the shared tree, the engine's completed and failed lists, and the
// service's request log. A test calls state.make() first, then edits the server, the database or
// the disk, and then calls build(). The request log covers the last build alone, while the
// engine's lists keep growing across builds of the same test, so a second build is judged against
// what the first one left there. The tree is reached through static access, so nodes() and
// fileAt() show what the latest build left in it.
class IncrementalBuild : public ::testing::Test
{
protected:
    void SetUp() override { state.setUp(); }
    void TearDown() override { state.tearDown(); }

    // One build of the pass; the last sync time set makes it incremental.
    void build()
    {
        // The log is emptied first so that keysAsked() sees this build alone; a later build that
        // must ask for no listing would otherwise still show the listings of the one before.
        state.control().clearRequests();
        YVTreeNodeManger::buildCacheTree();
    }

    // Every node below the root: "path[/] bits" with bits S(erver) L(ocal) D(B), then the job ("j6"), the
    // sync state ("s3") and the store state ("o2") when they are not the defaults.
    static std::vector<std::string> nodes()
    {
        std::vector<std::string> lines;
        // The walk calls itself for each subfolder, so it needs a named std::function. The
        // captures by reference hold because it runs to its end before nodes() returns.
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& at,
                                                                                       const std::string& path) {
            const auto line = [&](const YVMergeBase& node, const std::string& where) {
                // A server-renamed folder on all three sides with job 6 and sync state 3 reads
                // "/My Drive.localized/d1x/ SLD j6 s3"; the slash before the space is what tells a
                // folder from a file.
                std::string text = where + (node.isDir() ? "/ " : " ");
                text += node.isExist(YVExistPosition::Server) ? "S" : "";
                text += node.isExist(YVExistPosition::Local) ? "L" : "";
                text += node.isExist(YVExistPosition::DB) ? "D" : "";
                if (node.syncJob() != 0)
                    text += " j" + std::to_string(node.syncJob());
                if (node.fileSyncState() != 0)
                    text += " s" + std::to_string(node.fileSyncState());
                // Store state 2 is the one left out, so a plain " SLD" line also asserts store
                // state 2, with no job and no sync state.
                if (node.storeState() != 2)
                    text += " o" + std::to_string(node.storeState());
                lines.push_back(text);
            };
            at.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                line(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            at.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& node, bool&) {
                line(*node, path + "/" + node->name());
            });
        };
        // Without a root node the dump is empty rather than a crash.
        if (const auto rootNode = SyncedState::tree().getRootNode())
            walk(*rootNode, "");
        // Sorting frees the expected lists from the order of enumeration. A space sorts before
        // letters, so "/d0/new/ S" comes before "/d0/new/deep/ S".
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The resource keys the requests to the path named, in order.
    std::vector<std::string> keysAsked(const std::string& path)
    {
        std::vector<std::string> keys;
        // A request without the parameter still takes its place in the list as "-", so a stray
        // request cannot go unnoticed in a comparison.
        for (const auto& request : state.control().requestsTo(path))
            keys.push_back(request.param("resourceKey").value_or("-"));
        return keys;
    }

    // The personal root's listing fails from now on.
    void failRootListing()
    {
        yvtest::DriveFault fault;
        fault.path = kResourceListPath;
        // The fault is bound to the key "root", so listings of other folders are still answered.
        // It stays until clearFaults() is called.
        fault.param = {{"resourceKey", "root"}};
        fault.code = 9001;
        state.control().addFault(fault);
    }

    // Gives null both when no node stands at the path and when the node is a folder, so callers
    // assert the result before using it. The lookup takes the full local path, hence the
    // conversion from the relative one.
    std::shared_ptr<YVMergeFile> fileAt(const std::string& relative)
    {
        return std::dynamic_pointer_cast<YVMergeFile>(
            YVTreeNodeManger::getTreeNodeWithPath(state.local(relative).string(), false));
    }

    SyncedState state;
};

// The quiet case sets the baseline for the other tests: with no change on the server, no folder
// listing is made beyond the personal root's.
TEST_F(IncrementalBuild, NothingChangedAsksOnlyTheChangeListsAndTheRootLists)
{
    state.make();
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    ASSERT_EQ(state.engine()->completed.size(), 1u);
    // One change list is asked for each root, in the order personal, share, team. The personal
    // root goes by the word "root" here, not by its resource key.
    EXPECT_EQ(keysAsked(kUpdateListPath),
              (std::vector<std::string>{"root", state.keyOf(kShareLocal), state.keyOf(kTeamLocal)}));
    EXPECT_EQ(keysAsked(kResourceListPath), std::vector<std::string>{"root"});
    // Every synced item stands on all three sides with its last-synced server size and date.
    std::vector<std::string> expected{std::string(kGroups) + "/ L o1", std::string(kMyDrivePath) + "/ SL o1",
                                      std::string(kDrives) + "/ L o1", std::string(kShares) + "/ L o1"};
    // The four container folders at the top carry no D bit and stand at store state 1; the synced
    // items below them have all three bits and the default state.
    for (const auto& item : state.items())
        expected.push_back(item.relative + (item.isFolder ? "/" : "") + " SLD");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodes(), expected);
    for (const auto& item : state.items()) {
        if (item.isFolder)
            continue;
        const auto file = fileAt(item.relative);
        // Stops the test here on a missing file, since the next checks dereference it.
        ASSERT_TRUE(file) << item.relative;
        EXPECT_EQ(file->getSize(YVExistPosition::Server), file->getSize(YVExistPosition::DB)) << item.relative;
        EXPECT_TRUE(file->isSame(2, 4)) << item.relative;
    }
}

// Only a finished incremental build that heard of no server change lets the last sync time stand: a changed
// folder, a failed root listing or a full build each leave it to be renewed.
TEST_F(IncrementalBuild, OnlyABuildThatHeardOfNoServerChangeKeepsTheLastSyncTime)
{
    state.make();
    auto& manager = YVTreeNodeManger::shareManager();
    build();
    EXPECT_TRUE(manager.lastBuildFoundNoServerChange());

    // One new file in d1 is enough to make the next build count as having heard of a change.
    state.control().makeFiles(state.keyOf("/My Drive.localized/d1"), 1, "n", false);
    build();
    EXPECT_FALSE(manager.lastBuildFoundNoServerChange());

    failRootListing();
    build();
    ASSERT_FALSE(state.engine()->failures.empty());
    EXPECT_FALSE(manager.lastBuildFoundNoServerChange());

    state.control().clearFaults();
    // Without a last sync time the next build is a full one. The fault is lifted first, so the
    // false that follows comes from the kind of build and not from a failed listing.
    state.facade()->setLastSyncTime(std::nullopt, true);
    build();
    EXPECT_FALSE(manager.lastBuildFoundNoServerChange());
}

// ---- Change requests and the choice between merging and starting over ----

TEST_F(IncrementalBuild, HundredChangedFoldersAreMergedAndOneMoreStartsOver)
{
    // The fourth root is switched on so that the changes can be spread over every kind of root;
    // the largest share of one root is 40 entries, which shows that the limit holds for the sum.
    Layout layout;
    layout.drive = true;
    state.make(layout);
    auto& control = state.control();
    // A folder made in a folder names both: 39 + 1, 29 + 1, 19 + 1 and 9 + 1 entries.
    control.makeFiles(control.personalRootKey(), 39, "n", true);
    control.makeFiles(state.keyOf(kShareLocal), 29, "n", true);
    control.makeFiles(state.keyOf(kTeamLocal), 19, "n", true);
    control.makeFiles(state.keyOf(kDriveLocal), 9, "n", true);
    // 40 + 30 + 20 + 10 makes exactly 100 entries, and that many is still merged.
    build();
    EXPECT_TRUE(state.engine()->failures.empty());
    EXPECT_EQ(state.engine()->completed.size(), 1u);
    EXPECT_FALSE(keysAsked(kResourceListPath).empty());

    // The earlier hundred still count in the second build, which is why a single further folder
    // tips it over.
    control.makeFiles(state.keyOf("/My Drive.localized/d1"), 1, "extra", true);
    build();
    ASSERT_EQ(state.engine()->codes(), std::vector<std::int64_t>{5});
    EXPECT_EQ(state.engine()->failures[0].domain, "too many files changed");
    EXPECT_EQ(state.engine()->failures[0].errorCode, 101);
    EXPECT_EQ(state.engine()->failures[0].path, state.root().string());
    // The one completion is the first build's; the second adds none and gives up before it lists a
    // folder.
    EXPECT_EQ(state.engine()->completed.size(), 1u);
    EXPECT_TRUE(keysAsked(kResourceListPath).empty());
}

// Folders configured below the personal root add no requests of their own: d0 and d1 are covered
// by the change list asked once under "root".
TEST_F(IncrementalBuild, PersonalRowsAreAskedOnceUnderRoot)
{
    state.make();
    state.configure(YVSyncTarget::Personal, "/My Drive.localized/d0", state.keyOf("/My Drive.localized/d0"));
    state.configure(YVSyncTarget::Personal, "/My Drive.localized/d1", state.keyOf("/My Drive.localized/d1"));
    build();
    EXPECT_EQ(keysAsked(kUpdateListPath),
              (std::vector<std::string>{"root", state.keyOf(kShareLocal), state.keyOf(kTeamLocal)}));
    EXPECT_EQ(state.engine()->completed.size(), 1u);
}

// Files configured singly are reduced to rows for their parent folder, without repeats. The filter
// is called directly here, with no build, so the rows themselves can be compared.
TEST_F(IncrementalBuild, SingleFilesAreAskedThroughTheirFolderOnce)
{
    state.make();
    // This segment stands between folder and file name in the configured path, as in "/My
    // Drive.localized/d1/<not in folder's files>/f0". Both d1 files thus lead to the one row for
    // d1, with the folder's key and isDir 1.
    const std::string nif = "/<not in folder's files>/";
    state.configure(YVSyncTarget::Personal, "/My Drive.localized/d1" + nif + "f0",
                    state.keyOf("/My Drive.localized/d1/f0"), false);
    state.configure(YVSyncTarget::Personal, "/My Drive.localized/d1" + nif + "f1",
                    state.keyOf("/My Drive.localized/d1/f1"), false);
    // The file g.txt gets a row, but its parent folder "gone" gets none. There is then no folder
    // key to ask with, and the configured file yields no row in the result.
    YVFileInformationDB orphan;
    orphan.setRelativePath("/My Drive.localized/gone/g.txt");
    orphan.setParentPath("/My Drive.localized/gone");
    orphan.setFileName("g.txt");
    orphan.resourceKey = "orphan-key";
    ASSERT_TRUE(state.facade()->updateFileInfoToDB(orphan));
    state.configure(YVSyncTarget::Personal, "/My Drive.localized/gone" + nif + "g.txt", "orphan-key", false);
    SyncedState::tree().setup();

    std::vector<std::string> rows;
    for (const auto& row : SyncedState::tree().filterSyncseting(YVSyncTarget::Personal))
        rows.push_back(row.serverPath() + " " + row.resourceKey + " " + std::to_string(row.isDir));
    EXPECT_EQ(rows,
              (std::vector<std::string>{std::string(kMyDrivePath) + " " + state.control().personalRootKey() + " 1",
                                        "/My Drive.localized/d1 " + state.keyOf("/My Drive.localized/d1") + " 1"}));
}

// Three shares are configured and the middle one fails, which shows both that the requests before
// it were made and that the ones behind it were not.
TEST_F(IncrementalBuild, FailedSharedRequestEndsTheBuildBeforeAnyListing)
{
    state.make();
    auto& control = state.control();
    std::vector<std::string> shares{state.keyOf(kShareLocal)};
    for (const auto& [name, id] : {std::pair{"Two", "s8"}, std::pair{"Three", "s9"}}) {
        const auto key = control.addRoot("shared", name, {{"shareId", id}}).at("item").at("resourceKey");
        shares.push_back(key.get<std::string>());
        state.configure(YVSyncTarget::Share, std::string(kShares) + "/" + name + "@" + id + ".localized",
                        shares.back());
    }
    yvtest::DriveFault fault;
    fault.path = kUpdateListPath;
    // Index 1 is the share "Two", since index 0 holds the one the layout made.
    fault.param = {{"resourceKey", shares[1]}};
    fault.code = 9001;
    control.addFault(fault);
    build();

    EXPECT_EQ(state.engine()->codes(), std::vector<std::int64_t>{4});
    // The list ends with the failing key: neither "Three" nor the team folder is asked once a
    // request has failed.
    EXPECT_EQ(keysAsked(kUpdateListPath), (std::vector<std::string>{"root", shares[0], shares[1]}));
    EXPECT_TRUE(keysAsked(kResourceListPath).empty());
    EXPECT_TRUE(state.engine()->completed.empty());
}

TEST_F(IncrementalBuild, EngineStoppedAfterThePersonalRequestAsksNothingMore)
{
    state.make();
    // The condition turns true as soon as one change list request is in the log. It relies on
    // build() emptying the log first, so it is false when the build begins.
    state.engine()->stopWhen = [this] { return !state.control().requestsTo(kUpdateListPath).empty(); };
    build();
    EXPECT_EQ(keysAsked(kUpdateListPath), std::vector<std::string>{"root"});
    EXPECT_TRUE(keysAsked(kResourceListPath).empty());
    EXPECT_TRUE(state.engine()->completed.empty());
    // A stop is neither a success nor an error, so both of the engine's lists stay empty.
    EXPECT_TRUE(state.engine()->failures.empty());
}

// ---- The change-list load ----

TEST_F(IncrementalBuild, AFolderIsListedForARowWithoutDateOrAFailedItemBelowIt)
{
    state.make();
    auto row = state.facade()->queryItemRelativePathFromFileInformationDB("/My Drive.localized/d1/f0");
    ASSERT_TRUE(row);
    row->fileTime.clear();
    ASSERT_TRUE(state.facade()->updateFileInfoToDB(*row));
    YVFailItemInfo failed;
    failed.errCode = 2;
    failed.parentResourceKey = state.keyOf("/My Drive.localized/d2");
    failed.setLocalPath(state.local("/My Drive.localized/d2/f9").string());
    ASSERT_TRUE(state.facade()->addFailItem(failed));
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    EXPECT_EQ(keysAsked(kResourceListPath), (std::vector<std::string>{"root", state.keyOf("/My Drive.localized/d1"),
                                                                      state.keyOf("/My Drive.localized/d2")}));
    // The successful build also takes the failed item out of the database.
    EXPECT_TRUE(state.facade()->getFailItems().value_or(std::vector<YVFailItemInfo>()).empty());
}

// A changed folder is listed, and each new folder found in it is then listed in turn, down to the
// deepest one.
TEST_F(IncrementalBuild, NewServerFolderIsLoadedWholeWithoutHalfUploadedFiles)
{
    state.make();
    auto& control = state.control();
    const auto d0 = state.keyOf("/My Drive.localized/d0");
    const auto made = control.makeFolder(d0, "new").at("resourceKey").get<std::string>();
    control.makeFiles(made, 1, "n", false, 8);
    const auto deep = control.makeFolder(made, "deep").at("resourceKey").get<std::string>();
    control.makeFiles(deep, 1, "e", false, 8);
    const auto half = control.makeFile(made, "half", "xx").at("resourceKey").get<std::string>();
    // The file exists on the server but is marked as not fully uploaded, so it must be absent from
    // the dump below while its sibling n0 is there.
    control.post("/store/item", {{"resourceKey", half}, {"isUploaded", false}});
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    std::vector<std::string> lines;
    for (const auto& line : nodes())
        if (line.starts_with("/My Drive.localized/d0/new"))
            lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "/My Drive.localized/d0/new/ S o1", "/My Drive.localized/d0/new/deep/ S o1",
                         "/My Drive.localized/d0/new/deep/e0 S o1", "/My Drive.localized/d0/new/n0 S o1"}));
    // The order follows the descent: the personal root, the changed d0, the new folder, and then
    // the folder inside it.
    EXPECT_EQ(keysAsked(kResourceListPath), (std::vector<std::string>{"root", d0, made, deep}));

    // A folder new to the tree with a last-synced row of its key and path takes the row's bit and state.
    const auto late = control.makeFolder(d0, "late").at("resourceKey").get<std::string>();
    YVFileInformationDB row;
    row.setRelativePath("/My Drive.localized/d0/late");
    row.setParentPath("/My Drive.localized/d0");
    row.setFileName("late");
    row.resourceKey = late;
    row.isFolder = 1;
    row.storeState = 3;
    ASSERT_TRUE(state.facade()->updateFileInfoToDB(row));
    // No second build runs; the folder is added by hand to the d0 node that the build above left
    // in the tree.
    const auto d0Node = std::dynamic_pointer_cast<YVMergeFolder>(
        YVTreeNodeManger::getTreeNodeWithPath(state.local("/My Drive.localized/d0").string(), true));
    ASSERT_TRUE(d0Node);
    SyncedState::tree().isAddCacheFolderTreeServer(d0Node, *control.item(late), "/My Drive.localized/d0");
    const auto lateNode = d0Node->getSubFolderByNameHash("late");
    ASSERT_TRUE(lateNode);
    EXPECT_TRUE(lateNode->isExist(YVExistPosition::DB));
    EXPECT_TRUE(lateNode->isExist(YVExistPosition::Server));
    // State 3 can only have come from the row: the new folders above, which had no row, ended at
    // store state 1.
    EXPECT_EQ(lateNode->storeState(), 3);
}

// Two cases that look alike by name but differ by key: d1 keeps its key under a new name, while d2
// keeps its name under a new key.
TEST_F(IncrementalBuild, FolderRenamedOnTheServerIsRenamedLocallyAndAReplacedFolderTakesItsNewKey)
{
    state.make();
    auto& control = state.control();
    const auto personal = control.personalRootKey();
    // Moving within the same parent only changes the name, so the node keeps its three bits and
    // gets job 6 with sync state 3.
    control.move(state.keyOf("/My Drive.localized/d1"), personal, "d1x");
    control.remove(state.keyOf("/My Drive.localized/d2"));
    const auto replaced = control.makeFolder(personal, "d2").at("resourceKey").get<std::string>();
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/My Drive.localized/d1x/ SLD j6 s3"), lines.end())
        << ::testing::PrintToString(lines);
    const auto d2 = YVTreeNodeManger::getTreeNodeWithPath(state.local("/My Drive.localized/d2").string(), true);
    ASSERT_TRUE(d2);
    // Matching by path alone would leave the deleted folder's key on the node, and later requests
    // would name a folder that is gone.
    EXPECT_EQ(d2->resourceKey(), replaced);
    // The old files of the replaced folder are gone on the server.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/My Drive.localized/d2/f0 LD"), lines.end())
        << ::testing::PrintToString(lines);
}

// A file the server marked as malware carries the mark into the tree in an incremental build as in a full one,
// whichever way the change load meets it: a root file by name or by key, a file of a changed folder by key.
TEST_F(IncrementalBuild, AMalwareMarkReachesKnownFilesOfTheRootAndOfChangedFolders)
{
    // Each case makes one server edit, either a newer version or a rename; newName is null where
    // the name stays.
    struct Case
    {
        const char* name;
        const char* synced;
        bool newVersion;
        const char* newName;
    };
    const Case cases[] = {
        {"root file, newer version", "/My Drive.localized/top0", true, nullptr},
        {"root file renamed", "/My Drive.localized/top0", false, "top0x"},
        {"renamed in a changed folder", "/My Drive.localized/d1/f0", false, "f0x"},
    };
    // Each case sets up a synced state of its own, so the fixture's is taken down first.
    // TearDown() will call tearDown() on it again afterwards.
    state.tearDown();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SyncedState own;
        own.setUp();
        own.make();
        auto& control = own.control();
        const auto& synced = own.item(testCase.synced);
        // The parent is read from the server's item, so the same steps serve a file of the root
        // and a file inside d1.
        const auto parent = control.item(synced.key)->at("parentKey").get<std::string>();
        if (testCase.newVersion)
            control.makeFile(parent, fs::path(testCase.synced).filename().string(), "a newer version");
        if (testCase.newName)
            control.move(synced.key, parent, testCase.newName);
        control.post("/store/item", {{"resourceKey", synced.key}, {"virus", "detected"}});
        // Called directly, since build() would empty the request log of the fixture's state and
        // not of this case's own.
        YVTreeNodeManger::buildCacheTree();

        EXPECT_TRUE(own.engine()->failures.empty());
        // The node stays under its local name until the rename runs.
        const auto file = std::dynamic_pointer_cast<YVMergeFile>(
            YVTreeNodeManger::getTreeNodeWithPath(own.local(testCase.synced).string(), false));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->resourceKey(), synced.key);
        EXPECT_EQ(file->virusType(), 1);
    }
}

// The root list decides on team folders: it supplies the new name in the first half, and in the
// second its silence takes the Server bit away.
TEST_F(IncrementalBuild, TeamFolderRenamedOrGoneFollowsTheRootList)
{
    state.make();
    state.control().post("/store/item", {{"resourceKey", state.keyOf(kTeamLocal)}, {"rawName", "Crew"}});
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    const auto lines = nodes();
    // The local name joins the raw name, the id and the suffix, so "Crew" with g1 becomes
    // "Crewg1.localized".
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kGroups) + "/Crewg1.localized/ SLD j6 s3"), lines.end())
        << ::testing::PrintToString(lines);

    // A team folder the root list no longer names: its change walk sets the Server bit, the list takes it.
    auto& tree = SyncedState::tree();
    // The node is placed in the tree by hand with the Local and DB bits, as a team folder synced
    // earlier would stand there.
    auto ghost = std::make_shared<YVMergeFolder>();
    ghost->setFolderInfo("Ghostg9.localized", static_cast<std::int64_t>(YVExistPosition::Local));
    ghost->setExistPos(YVExistPosition::DB, true);
    ghost->setResourceKey("ghost-key");
    ghost->setSyncType(YVSyncTarget::Group);
    tree.groupRoot()->addSubItem(ghost);
    // With an empty change list the outcome rests on the root list alone.
    const YVTreeNodeManger::ChangeList none({});
    tree.loadChangesForRootGroupAndPublicFromServer(tree.groupRoot(), &none);
    EXPECT_FALSE(ghost->isExist(YVExistPosition::Server));
    EXPECT_TRUE(state.engine()->failures.empty());
}

// Two ways in which a name can differ without a rename on the server. Taking either for one would
// give the node job 6 and rename a local folder wrongly.
TEST_F(IncrementalBuild, ChangedTeamFolderAndFolderRenamedOnDiskKeepTheirLocalNames)
{
    state.make();
    auto& control = state.control();
    // A team folder's change entry carries its bare name; its local name comes from the root list.
    control.makeFiles(state.keyOf(kTeamLocal), 1, "t", false, 8);
    // A folder renamed on disk only, while its content changed on the server.
    std::filesystem::rename(state.local("/My Drive.localized/d1"), state.local("/My Drive.localized/mine"));
    // keyOf() still takes the path under which the folder was synced, although the folder on disk
    // is now called "mine".
    control.makeFiles(state.keyOf("/My Drive.localized/d1"), 1, "n", false, 8);
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    const auto lines = nodes();
    for (const auto& expected :
         {std::string(kTeamLocal) + "/ SLD", std::string(kTeamLocal) + "/t0 S o1", std::string(kTeamLocal) + "/r0 SLD"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n"
                                                                                << ::testing::PrintToString(lines);
    // The whole dump is searched, because a wrong rename could show up under either the old or the
    // new name.
    for (const auto& line : lines)
        EXPECT_EQ(line.find(" j6"), std::string::npos) << line;
}

TEST_F(IncrementalBuild, ShareTurnedWritableLosesItsReadOnlyMark)
{
    state.make();
    const auto share = state.local(kShareLocal);
    const char* key = SystemExtensionSupports::YV_XATTR_ReadOnly_Key;
    // The length is given because the value holds zero bytes; built from the literal alone, the
    // string would end after its first byte.
    ASSERT_TRUE(platform::xattr::set(share.string(), key, std::string("\x01\0\0\0", 4)));
    state.control().post("/store/access", {{"resourceKey", state.keyOf(kShareLocal)}, {"ownership", "W"}});
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    std::string mark;
    // ENODATA means that the attribute itself is gone, not that it was left behind with an empty
    // or zero value.
    EXPECT_EQ(platform::xattr::get(share.string(), key, mark).error, ENODATA);
}

TEST_F(IncrementalBuild, AFailedListingEndsTheBuildWithoutATree)
{
    state.make();
    // Without a change in d1 the build would not list that folder, and the fault below would never
    // be met.
    state.control().makeFiles(state.keyOf("/My Drive.localized/d1"), 1, "n", false, 8);
    yvtest::DriveFault fault;
    fault.path = kResourceListPath;
    fault.param = {{"resourceKey", state.keyOf("/My Drive.localized/d1")}};
    fault.code = 9001;
    state.control().addFault(fault);
    build();

    EXPECT_EQ(state.engine()->codes(), std::vector<std::int64_t>{7});
    EXPECT_TRUE(state.engine()->completed.empty());
    // Nothing is asked after the failed listing.
    const auto requests = state.control().requests();
    // Guards the calls to back() below, which are undefined on an empty list.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, kResourceListPath);
    EXPECT_EQ(requests.back().param("resourceKey"), state.keyOf("/My Drive.localized/d1"));
}

// No server change is needed to reach this failure, since even a quiet build lists the personal
// root. It ends with code 7, the same as a failed listing of a changed folder.
TEST_F(IncrementalBuild, AFailedRootFileListingEndsTheBuild)
{
    state.make();
    failRootListing();
    build();

    EXPECT_EQ(state.engine()->codes(), std::vector<std::int64_t>{7});
    EXPECT_TRUE(state.engine()->completed.empty());
}

} // namespace
