// The server side of a full build against the local drive service: level walks above the selection,
// bulk loads of selected folders, failures that leave subtrees unknown, and names the server sends.

#include "tests/synctree/build/ServerLoadFixture.h"

#include "app/foundation/YVCommonData.h"

namespace serverloadtest {
namespace {

// Path of the personal root in the form that configuration rows, mappedNode() and the lines of
// nodes() share.
const std::string kDrive = std::string("/") + kMyDrive;

// Lets a test write its expected lines in a readable order and still compare them with nodes(),
// which returns sorted lines.
std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Without a configuration row, folder A on the service gets no node, and the four roots show L
// because their directories are on disk. The personal level is still listed once, but no sub-tree
// is asked for.
TEST_F(ServerLoad, NothingSelectedListsTheRootLevelsAndMakesNoNode)
{
    const auto a = folder(rootKey_, "A");
    file(a, "f.txt");
    build();

    EXPECT_TRUE(engine_->failures.empty());
    ASSERT_EQ(engine_->completed.size(), 1u);
    EXPECT_EQ(nodes(), sorted({"/" + std::string(kGroup) + "/ L", "/" + std::string(kPublic) + "/ L", kDrive + "/ L",
                               "/" + std::string(kShared) + "/ L"}));
    EXPECT_EQ(requestCount(kResourceListPath), 1u);
    EXPECT_EQ(requestCount(kFolderListPath), 0u);
}

// With the whole personal drive selected, the level listing is left out altogether: one folder
// list and one file list bring everything. The items below the root show S alone, as nothing but
// the root folders is on disk.
TEST_F(ServerLoad, SelectedPersonalRootIsOneBulkLoadUnderRoot)
{
    select(YVSyncTarget::Personal, kDrive);
    const auto a = folder(rootKey_, "A");
    file(a, "f.txt");
    file(rootKey_, "top.txt");
    folder(a, "B");
    build();

    EXPECT_TRUE(engine_->failures.empty());
    EXPECT_EQ(nodes(), sorted({"/" + std::string(kGroup) + "/ L", "/" + std::string(kPublic) + "/ L", kDrive + "/ L",
                               kDrive + "/A/ S", kDrive + "/A/B/ S", kDrive + "/A/f.txt S", kDrive + "/top.txt S",
                               "/" + std::string(kShared) + "/ L"}));
    const auto folderLists = control().requestsTo(kFolderListPath);
    ASSERT_EQ(folderLists.size(), 1u);
    // The sub-tree is asked for by the word "root" and not by the key in rootKey_.
    EXPECT_EQ(folderLists[0].param("resourceKey"), "root");
    EXPECT_EQ(requestCount(kFileListPath), 1u);
    EXPECT_EQ(requestCount(kResourceListPath), 0u);
}

// A row for one file makes that file and the folder on the way to it, and nothing else: g.txt and
// Sub are on the service in the same folder but get no node. No folder is selected, so no folder
// list is sent.
TEST_F(ServerLoad, LoneSelectedFileIsMadeAloneAndItsRowTakesItsKey)
{
    const auto a = folder(rootKey_, "A");
    const auto f = file(a, "f.txt");
    file(a, "g.txt");
    folder(a, "Sub");
    // The stored form has the extra segment between folder and file; the expected node below is
    // plain "/A/f.txt".
    const std::string stored = kDrive + "/A/" + kNotInFolderFiles + "/f.txt";
    select(YVSyncTarget::Personal, stored, false);
    build();

    EXPECT_TRUE(engine_->failures.empty());
    EXPECT_EQ(nodes(), sorted({"/" + std::string(kGroup) + "/ L", "/" + std::string(kPublic) + "/ L", kDrive + "/ L",
                               kDrive + "/A/ S", kDrive + "/A/f.txt S", "/" + std::string(kShared) + "/ L"}));
    std::vector<std::string> keys;
    // The row was written with a "conf..." key. After the build the row with the same server path
    // must hold the key the service gave to f.txt, so rows are picked by path and their keys are
    // compared.
    for (const auto& row : YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>()))
        if (row.serverPath() == stored)
            keys.push_back(row.resourceKey);
    EXPECT_NE(std::find(keys.begin(), keys.end(), f), keys.end());
    EXPECT_EQ(requestCount(kFolderListPath), 0u);
}

// The first build loads A, and B with it. The reload is then asked for B, which has no row of its
// own but lies inside the selected A.
TEST_F(ServerLoad, FolderInsideASelectionEndsTheLevelAndLoadsTheWalkedFolderWhole)
{
    const auto a = folder(rootKey_, "A");
    const auto b = folder(a, "B");
    folder(b, "C");
    file(b, "g.txt");
    select(YVSyncTarget::Personal, kDrive + "/A");
    build();
    // Looked up by local path although B was never on disk. The cast gives null for a missing node
    // or a file, which the assertion catches.
    const auto node = std::dynamic_pointer_cast<YVMergeFolder>(
        YVTreeNodeManger::getTreeNodeWithPath((root_ / kMyDrive / "A" / "B").string(), true));
    ASSERT_TRUE(node);

    // The engine's reload of a folder inside the selection: its first record answers 1.
    control().clearRequests();
    EXPECT_TRUE(tree().loadServerListForNode(node));
    // One level request is enough to see that the folder is inside a selection. The level walk
    // then gives way to a single folder list, and its key is B's and not that of the selected A.
    EXPECT_EQ(requestCount(kResourceListPath), 1u);
    const auto folderLists = control().requestsTo(kFolderListPath);
    ASSERT_EQ(folderLists.size(), 1u);
    EXPECT_EQ(folderLists[0].param("resourceKey"), b);
}

// Both folders are selected and on the same level, so the stop falls between two records of one
// listing.
TEST_F(ServerLoad, EngineStoppedBetweenTwoRecordsEndsTheBuildWithoutCompletion)
{
    // A is made before B, and the test relies on the listing giving them in that order.
    folder(rootKey_, "A");
    folder(rootKey_, "B");
    select(YVSyncTarget::Personal, kDrive + "/A");
    select(YVSyncTarget::Personal, kDrive + "/B");
    // The engine stops once the level's first record has made its folder.
    engine_->stopWhen = [] {
        // The engine may ask before the node is there, so a missing node means "go on".
        const auto made = tree().mappedNode(kDrive + "/A");
        return made && made->isExist(YVExistPosition::Server);
    };
    build();

    // A stop is neither a completion nor a failure for the engine, yet the tree itself reports
    // that it is no longer building.
    EXPECT_TRUE(engine_->completed.empty());
    EXPECT_TRUE(engine_->failures.empty());
    EXPECT_TRUE(tree().isCompleted());
    const auto lines = nodes();
    // What was made before the stop stays in the tree: A is there, B is not.
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/A/ S"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kDrive + "/B/ S"), lines.end()) << ::testing::PrintToString(lines);
    // The shares and the team folders come after the personal level, so a stop there means that
    // they are never asked for.
    EXPECT_EQ(requestCount("/service/shared/list"), 0u);
    EXPECT_EQ(requestCount("/v1/collabo-drives"), 0u);
}

// The local name of a team folder or shared drive is its name, its group id and ".localized":
// "Team" with id "g1" becomes "Teamg1.localized". The selections below have to use that form.
TEST_F(ServerLoad, RootsAreMadeUnderTheirLocalNamesAndATeamFolderFileIsMadeAlone)
{
    const auto team =
        control().addRoot("group", "Team", {{"groupId", "g1"}}).at("item").at("resourceKey").get<std::string>();
    const auto hall =
        control().addRoot("public", "Hall", {{"groupId", "p1"}}).at("item").at("resourceKey").get<std::string>();
    file(team, "f.txt");
    file(team, "g.txt");
    folder(team, "Sub");
    file(hall, "h.txt");
    const std::string group = "/" + std::string(kGroup);
    const std::string drives = "/" + std::string(kPublic);
    // The team folder gets a row for one file only, so g.txt and Sub must stay out of the tree;
    // the shared drive is selected whole, so its file comes with it.
    select(YVSyncTarget::Group, group + "/Teamg1.localized/" + kNotInFolderFiles + "/f.txt", false);
    select(YVSyncTarget::Public, drives + "/Hallp1.localized");
    build();

    EXPECT_TRUE(engine_->failures.empty());
    ASSERT_EQ(engine_->completed.size(), 1u);
    EXPECT_EQ(nodes(), sorted({group + "/ L", group + "/Teamg1.localized/ S", group + "/Teamg1.localized/f.txt S",
                               drives + "/ L", drives + "/Hallp1.localized/ S", drives + "/Hallp1.localized/h.txt S",
                               kDrive + "/ L", "/" + std::string(kShared) + "/ L"}));
}

// The selected folder counts as a key too: 249 child folders and S itself are 250 keys, which go
// out as 100, 100 and 50.
TEST_F(ServerLoad, BulkFilesGoInBatchesOfAHundredKeysInListOrder)
{
    const auto s = folder(rootKey_, "S");
    control().makeFiles(s, 249, "d-", true, 0);
    select(YVSyncTarget::Personal, kDrive + "/S");
    build();

    std::vector<std::pair<std::int64_t, std::string>> children;
    // tree() also returns S itself, so items are filtered by parent to leave just the direct
    // children.
    for (const auto& item : control().tree(rootKey_))
        if (item.value("parentResourceKey", "") == s)
            children.emplace_back(item.at("resourceNo").get<std::int64_t>(), item.at("resourceKey").get<std::string>());
    // Pairs sort by resource number first, which gives the order in which the keys are expected to
    // be sent.
    std::sort(children.begin(), children.end());
    std::vector<std::string> expected{s};
    for (const auto& [number, key] : children)
        expected.push_back(key);
    std::vector<std::string> sent;
    // The keys of the batches are joined in the order of the requests, so the comparison with the
    // expected list also catches a key that is lost, sent twice or moved to another batch.
    const auto batches = control().requestsTo(kFileListPath);
    ASSERT_EQ(batches.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches) {
        const auto keys = batch.paramValues("resourceKey");
        sizes.push_back(keys.size());
        sent.insert(sent.end(), keys.begin(), keys.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(sent, expected);
}

// A bulk load is all or nothing: when a later batch fails, the records that an earlier batch
// already brought must not show up as nodes.
TEST_F(ServerLoad, FailingSecondBatchLeavesNoNodesAndAnUnknownSubtree)
{
    const auto s = folder(rootKey_, "S");
    control().makeFiles(s, 149, "d-", true, 0);
    // Names count from 0, so d-99 is the 100th child. The first batch holds S and d-0 to d-98,
    // which makes 100 keys, and the fault tied to the key of d-99 can hit only the second.
    const auto d = control().itemAtPath(rootKey_, "/S/d-99");
    ASSERT_TRUE(d);
    // One file for each batch: early.txt lies in S and belongs to the first, late.txt lies in d-99
    // and belongs to the second.
    file(d->at("resourceKey").get<std::string>(), "late.txt");
    file(s, "early.txt");
    // The second batch starts with the 100th child folder (the selected folder leads the first).
    control().addFault({.path = kFileListPath,
                        .param = {{"resourceKey", d->at("resourceKey").get<std::string>()}},
                        .httpStatus = 500});
    select(YVSyncTarget::Personal, kDrive + "/S");
    build();

    ASSERT_EQ(engine_->failures.size(), 1u);
    EXPECT_EQ(engine_->failures[0].code, 6);
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/S/ S?"), lines.end());
    // The folder's own line also starts with this prefix ("/S/ S?"), so a count of 1 means that
    // nothing lies below it.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with(kDrive + "/S/"); }),
              1);
}

// Two irregular answers in one load: a file whose upload is not finished, which gets no node, and
// a sub-tree list that lacks the selected folder's own record.
TEST_F(ServerLoad, BulkSkipsUnfinishedUploadsAndTheDriveRootAndFetchesAnOmittedFolder)
{
    const auto s = folder(rootKey_, "S");
    const auto pending = file(s, "pending.bin");
    file(s, "done.txt");
    setItem({{"resourceKey", pending}, {"isUploaded", false}});
    // With this knob the service leaves S out of the list of its own sub-tree. The file done.txt
    // must still end up below S.
    control().post("/knobs", {{"subtreeOmitsSelf", true}});
    select(YVSyncTarget::Personal, kDrive + "/S");
    build();

    EXPECT_TRUE(engine_->failures.empty());
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/S/done.txt S"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kDrive + "/S/pending.bin S"), lines.end());
}

// Refused access to the personal root is not an error of the build: the root is marked, the other
// roots are still loaded and the engine gets its completion. A server error at the same place ends
// the build instead.
TEST_F(ServerLoad, NoAccessOnThePersonalLevelMarksTheRootAndTheBuildGoesOn)
{
    const auto a = folder(rootKey_, "A");
    // Exists only on disk, to show that the unknown mark reaches local children as well.
    fs::create_directories(root_ / kMyDrive / "Local");
    select(YVSyncTarget::Personal, kDrive + "/A");
    control().post("/store/access", {{"resourceKey", rootKey_}, {"revoked", true}});
    build();

    EXPECT_TRUE(engine_->failures.empty());
    ASSERT_EQ(engine_->completed.size(), 1u);
    // True here stands for the no-access mark, not for a permission that was granted.
    EXPECT_TRUE(tree().personalRoot()->authPermission());
    const auto lines = nodes();
    // The question mark says that the server side could not be read, which differs from a line
    // with plain L, where the item is known to be missing on the server.
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/ L?"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/Local/ L?"), lines.end());
    EXPECT_GE(requestCount("/service/shared/list"), 1u);
    EXPECT_EQ(requestCount(kFolderListPath), 0u);
    (void)a;
}

// Two refusals side by side: access taken away from a selected folder during a build, and a key
// unknown to the service during a reload.
TEST_F(ServerLoad, RefusedBulkLoadsRecordFailedItems)
{
    const auto closed = folder(rootKey_, "Closed");
    select(YVSyncTarget::Personal, kDrive + "/Closed");
    control().post("/store/access", {{"resourceKey", closed}, {"revoked", true}});
    build();
    EXPECT_TRUE(engine_->failures.empty());

    // A selected folder whose key the server no longer knows, reloaded by the engine.
    auto gone = std::make_shared<YVMergeFolder>();
    // This node is made by hand with a key the service never gave out. It carries the server bit
    // and hangs below the personal root, as a node from an earlier load would.
    gone->setFolderInfo("Gone", static_cast<std::int64_t>(YVExistPosition::Server));
    gone->setResourceKey("0000000000000bad");
    gone->setSyncType(YVSyncTarget::Personal);
    tree().personalRoot()->addSubItem(gone);
    std::vector<std::int64_t> codes;
    // The callback's error carries the code from the service, 3101, while the database keeps a
    // failed-item code of its own for it, 112.
    tree().loadCurrentFolderAllChildren(gone,
                                        [&codes](const std::shared_ptr<YVMergeFolder>&, bool, const YVError* error) {
                                            codes.push_back(error ? error->code : 0);
                                        });

    EXPECT_EQ(codes, std::vector<std::int64_t>{3101});
    // Lost access is recorded as 111 and an unknown key as 112, each with the server path of its
    // folder.
    EXPECT_EQ(failedItems(), (std::vector<std::string>{kDrive + "/Closed 111", kDrive + "/Gone 112"}));
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/Closed/ S? s2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/Gone/ S? s2"), lines.end());
}

// One selected folder's sub-tree list is refused while its sibling loads: a key the server no longer
// knows fails the build (code 6), a folder the user may not reach only sets its no-access mark.
TEST_F(ServerLoad, RefusedSubtreeListMarksOnlyItsFolder)
{
    // One row per refusal: the code the service answers with, the code expected in the failed
    // items, the build failures expected at the engine, and whether the folder gets the no-access
    // mark.
    struct RefusalCase
    {
        int code;
        int failCode;
        std::vector<std::int64_t> buildFailures;
        bool authPermission;
    };
    // Code 3101 gives failed item 112 and build failure 6 without the mark; code 4101 gives failed
    // item 111 and the mark, and the engine hears of no failure.
    const std::vector<RefusalCase> cases{{3101, 112, {6}, false}, {4101, 111, {}, true}};
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.code);
        // Both rounds share one fixture, so tree, engine record, rows and faults are reset by
        // hand. The folders of the first round stay on the service, which is why the names carry
        // the code.
        tree().clean();
        engine_->failures.clear();
        ASSERT_TRUE(facade_->deleteAllConfigInfo());
        control().clearFaults();
        const std::string refusedPath = kDrive + "/Refused" + std::to_string(refusal.code);
        const std::string keptPath = kDrive + "/Kept" + std::to_string(refusal.code);
        // Cuts off the drive's path and the slash after it, which leaves the bare folder name,
        // such as "Refused3101".
        const auto refused = folder(rootKey_, refusedPath.substr(kDrive.size() + 1));
        file(refused, "r.txt");
        file(folder(rootKey_, keptPath.substr(kDrive.size() + 1)), "k.txt");
        // Tied to the key of one folder, so the folder list of its sibling is answered as usual.
        control().addFault(
            {.path = kFolderListPath, .param = {{"resourceKey", refused}}, .code = refusal.code, .codeAsText = true});
        select(YVSyncTarget::Personal, refusedPath);
        select(YVSyncTarget::Personal, keptPath);
        build();

        std::vector<std::int64_t> buildFailures;
        for (const auto& failure : engine_->failures)
            buildFailures.push_back(failure.code);
        EXPECT_EQ(buildFailures, refusal.buildFailures);
        // Only the item of this round may be listed, though the loop does not clear the failed
        // items itself.
        EXPECT_EQ(failedItems(), (std::vector<std::string>{refusedPath + " " + std::to_string(refusal.failCode)}));
        const auto lines = nodes();
        EXPECT_NE(std::find(lines.begin(), lines.end(), refusedPath + "/ S? s2"), lines.end())
            << ::testing::PrintToString(lines);
        // Again the folder's own line is the one match, so r.txt has no node.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.starts_with(refusedPath + "/"); }),
                  1);
        EXPECT_NE(std::find(lines.begin(), lines.end(), keptPath + "/k.txt S"), lines.end());
        const auto node = std::dynamic_pointer_cast<YVMergeFolder>(tree().mappedNode(refusedPath));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->authPermission(), refusal.authPermission);
    }
}

TEST_F(ServerLoad, ServerErrorOnThePersonalLevelStopsTheBuild)
{
    folder(rootKey_, "A");
    select(YVSyncTarget::Personal, kDrive + "/A");
    // No parameter is given, so the fault applies to every level listing and not to one folder.
    control().addFault({.path = kResourceListPath, .httpStatus = 500});
    build();

    ASSERT_EQ(engine_->failures.size(), 1u);
    EXPECT_EQ(engine_->failures[0].code, 6);
    // The failure names the local path of the personal root, not its server path or its key.
    EXPECT_EQ(engine_->failures[0].path, (root_ / kMyDrive).string());
    // None of the later root lists is asked for after this failure.
    EXPECT_EQ(requestCount("/service/shared/list"), 0u);
    EXPECT_EQ(requestCount("/v1/collabo-drives"), 0u);
    EXPECT_EQ(requestCount("/service/addon/public-group/list"), 0u);
}

// Nothing is selected here, so the root lists are fetched even without a row. The failure is
// reported once and leaves the group root local with an unknown server side.
TEST_F(ServerLoad, FailedTeamFolderRootListMarksTheRoot)
{
    control().addFault({.path = "/v1/collabo-drives", .httpStatus = 500});
    build();

    ASSERT_EQ(engine_->failures.size(), 1u);
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/" + std::string(kGroup) + "/ L?"), lines.end());
}

// Names that cannot be a single file name are refused before they become nodes or paths. Each one
// leaves a failed item, and the build itself goes on without a failure.
TEST_F(ServerLoad, HostileNamesMakeNoNodeAndTouchNothingOnDisk)
{
    const auto h = folder(rootKey_, "H");
    struct Case
    {
        // A std::string and not a C string, because one of the names contains a NUL byte.
        std::string name;
        int code;
    };
    // The explicit length 4 keeps the bytes after the NUL; without it the name would end at "n".
    // The last name has 256 characters, one more than the 255 bytes that common Linux file systems
    // allow, and gets code 18 where the others get 35.
    const std::vector<Case> cases{
        {"..", 35}, {".", 35}, {"", 35}, {"a/b", 35}, {std::string("n\0ul", 4), 35}, {std::string(256, 'n'), 18}};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Each file is made under an ordinary name first and then given its raw name in the store.
        const auto key = file(h, "plain-" + std::to_string(index));
        setItem({{"resourceKey", key}, {"rawName", cases[index].name}});
    }
    // Root folders take their names from the server as well, so a share and a team folder are
    // tried too. Neither is selected by a row.
    control().addRoot("shared", "Outside", {{"remoteName", "../x"}, {"shareId", "s1"}});
    control().addRoot("group", "a/b", {{"groupId", "g1"}});
    select(YVSyncTarget::Personal, kDrive + "/H");
    // The lambda is called on the spot, so the disk is listed before the build starts.
    const auto before = [&] {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            entries.push_back(entry.path().string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }();
    build();

    EXPECT_TRUE(engine_->failures.empty());
    const auto lines = nodes();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with(kDrive + "/H/"); }),
              1)
        << ::testing::PrintToString(lines);
    std::vector<std::string> codes;
    for (const auto& item : facade_->getFailItems().value_or(std::vector<YVFailItemInfo>()))
        codes.push_back(std::to_string(item.errCode));
    std::sort(codes.begin(), codes.end());
    // Five of the six file names and both root names give 35, which makes seven, and the long name
    // gives the single 18.
    EXPECT_EQ(codes, (std::vector<std::string>{"18", "35", "35", "35", "35", "35", "35", "35"}));
    // The root folders' icons (KDE's ".directory" files of the group and shared-drive roots) are no trace of
    // the hostile names.
    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.path().filename() != ".directory")
            after.push_back(entry.path().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

TEST_F(ServerLoad, SharedRootRenamedOnTheServerBecomesALocalRename)
{
    const auto share = control().addRoot("shared", "Plans", {{"shareId", "s7"}});
    const auto key = share.at("item").at("resourceKey").get<std::string>();
    const std::string local = std::string("Plans@s7.localized");
    fs::create_directories(root_ / kShared / local);
    // The row stands for an earlier sync under the old name. Its key equals that of the share on
    // the service, which ties the two names together.
    YVFileInformationDB row;
    row.setRelativePath("/" + std::string(kShared) + "/" + local);
    row.setParentPath("/" + std::string(kShared));
    row.setFileName(local);
    row.resourceKey = key;
    row.isFolder = 1;
    row.syncInfoType = static_cast<std::int64_t>(YVSyncTarget::Share);
    row.storeState = 2;
    ASSERT_TRUE(facade_->updateFileInfoToDB(row));
    setItem({{"resourceKey", key}, {"rawName", "Budget"}});
    select(YVSyncTarget::Share, "/" + std::string(kShared) + "/" + local);
    build();

    // The node is still found by the old path on disk, while name() already gives the new one.
    const auto node = YVTreeNodeManger::getTreeNodeWithPath((root_ / kShared / local).string(), true);
    ASSERT_TRUE(node) << ::testing::PrintToString(nodes());
    EXPECT_EQ(node->name(), "Budget@s7.localized");
    // The old name is kept for the rename on disk. It is compared in decomposed Unicode form, the
    // form in which the node holds it.
    EXPECT_EQ(node->orgName(), YVUnicodeText::decomposed(local));
    EXPECT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::RenameLocal));
}

// The rename arrives after a finished build, through the refresh of the group root's children. The
// node must be the same object afterwards, now filed under its new name.
TEST_F(ServerLoad, TeamFolderRenamedOnTheServerIsReKeyedInTheEngineRefresh)
{
    const auto team =
        control().addRoot("group", "Team", {{"groupId", "g1"}}).at("item").at("resourceKey").get<std::string>();
    file(team, "f.txt");
    const std::string group = "/" + std::string(kGroup);
    select(YVSyncTarget::Group, group + "/Teamg1.localized");
    build();
    ASSERT_EQ(engine_->completed.size(), 1u);
    const auto groupRoot = tree().groupRoot();
    ASSERT_TRUE(groupRoot);
    const auto node = groupRoot->getSubFolderByNameHash("Teamg1.localized");
    ASSERT_TRUE(node) << ::testing::PrintToString(nodes());

    setItem({{"resourceKey", team}, {"rawName", "Budget"}});
    std::vector<std::int64_t> codes;
    tree().updateSubRootFolderInGroupAndPublic(
        groupRoot, [&codes](const std::shared_ptr<YVMergeFolder>&, bool, const YVError* error) {
            codes.push_back(error ? error->code : 0);
        });

    // A refresh that works does not call the callback, so even a call with no error would fail
    // here.
    EXPECT_TRUE(codes.empty());
    // Compared by pointer: a new node under the new name would not do.
    EXPECT_EQ(groupRoot->getSubFolderByNameHash("Budgetg1.localized"), node);
    EXPECT_EQ(groupRoot->getSubFolderByNameHash("Teamg1.localized"), nullptr);
    EXPECT_EQ(node->orgName(), "Teamg1.localized");
    EXPECT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::RenameLocal));
    EXPECT_TRUE(node->isExist(YVExistPosition::Server));
    // The table of group ids and names is checked in both directions, since a stale entry in
    // either would lead to the old folder name.
    EXPECT_EQ(YVCommonData::sharedInstance().getGroupIdAndNameWithGroupId("g1"), "Budgetg1.localized");
    EXPECT_EQ(YVCommonData::sharedInstance().getGroupIdWithGroupNameAndId("Budgetg1.localized"), "g1");
}

// The same record with ownership "N" is treated in two ways: the level walk of a build still makes
// the folder, while a reload of the children takes the server bit away from it.
TEST_F(ServerLoad, NoAccessRecordIsMadeByTheLevelWalkAndDroppedByTheEngineReload)
{
    const auto closed = folder(rootKey_, "Closed");
    file(closed, "f.txt");
    folder(rootKey_, "Open");
    control().post("/store/access", {{"resourceKey", closed}, {"ownership", "N"}});
    select(YVSyncTarget::Personal, kDrive + "/Closed/" + kNotInFolderFiles + "/f.txt", false);
    select(YVSyncTarget::Personal, kDrive + "/Open");
    build();
    const auto lines = nodes();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/Closed/ S"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kDrive + "/Open/ S"), lines.end());

    tree().loadChildrenItems(tree().personalRoot(), nullptr);
    const auto reloaded = nodes();
    // The line ends in a space because the node is still in the tree but exists on neither side.
    EXPECT_NE(std::find(reloaded.begin(), reloaded.end(), kDrive + "/Closed/ "), reloaded.end())
        << ::testing::PrintToString(reloaded);
    EXPECT_NE(std::find(reloaded.begin(), reloaded.end(), kDrive + "/Open/ S"), reloaded.end());
}

} // namespace
} // namespace serverloadtest
