// A selection change from the preferences window, end to end over the sync root, the database, the
// Trash, the push subscriptions and the restart; the missing-folder check and an account without
// personal storage.
#include "tests/engine/selection/SelectionFixture.h"

#include "app/database/YVAccessDBSource.h"
#include "app/database/YVSqlDatabase.h"
#include "app/foundation/YVCommonData.h"
#include "app/serverapi/YVServerDataModel.h"

#include <nlohmann/json.hpp>

namespace {

using namespace selectiontest;
using nlohmann::json;

// Hands selections to the controller as JSON arrays and compares what they leave behind: the
// settings rows, the file records, the sync root on disk, the Trash and the topics sent to the
// broker. Most tests put the old state in place first, then make one controller call and read
// every side of the result, so that a change on one side without the other shows. Later tests go
// in by other calls, such as the missing-folder check that also runs at an engine start, and the
// removal of private folders or of a former root. The database, the sync root and the recorded
// topics are shared through the fixture, so the order of setup, call and check matters within each
// test.
class Selection : public SelectionFixture
{
};

// Builds one entry as the preferences window would send it, with defaults that suit a folder. The
// keys of "extra" are laid over these defaults, so a test names just what differs: {"isFolder", 0}
// makes a file entry, and an own "resourceKey" takes the place of "rk" plus the path.
json selectionEntry(const std::string& fullPath, YVSyncTarget target, json extra = json::object())
{
    json entry = {{"fullPath", fullPath},
                  {"isFolder", 1},
                  {"syncType", static_cast<std::int64_t>(target)},
                  {"resourceKey", "rk" + fullPath},
                  {"lastTime", 0}};
    // The update must come after the defaults, because it replaces keys of the same name. It is
    // shallow: a nested object such as "memberShare" is taken over whole.
    entry.update(extra);
    return entry;
}

// Flattens the groups and sorts the result, so a comparison depends neither on the order of the
// topics nor on how they were split. Duplicates are kept, so a topic subscribed twice would not
// pass unseen.
std::vector<std::string> sortedTopics(const std::vector<std::vector<std::string>>& groups)
{
    std::vector<std::string> all;
    for (const auto& group : groups)
        all.insert(all.end(), group.begin(), group.end());
    std::sort(all.begin(), all.end());
    return all;
}

TEST_F(Selection, ChangeReplacesSettingsTrashesDeselectedFoldersCommitsTopicsAndRestarts)
{
    // Before: a personal folder and two shared folders, one of them known to the database.
    addRow(YVSyncTarget::Personal, "/My Drive.localized/Old");
    writeFile("/My Drive.localized/Old/notes.txt", "old");
    addRecord("/My Drive.localized/Old", true);
    addRecord("/My Drive.localized/Old/notes.txt", false);
    fs::create_directories(root / kShared / "Known");
    fs::create_directories(root / kShared / "Unknown");
    // The record is the one difference between "Known" and "Unknown": both folders exist on disk,
    // and the cancellation of the whole shared root below may take just the recorded one.
    addRecord("/Shared folder.localized/Known", true);
    // The failed item lies in the folder that is about to be deselected. Without it, the empty
    // list of failed items checked later would prove nothing.
    YVFailItemInfo failed;
    failed.setLocalPath((root / kMyDrive / "Old/notes.txt").string());
    ASSERT_TRUE(database->addFailItem(failed));
    // A real time is stored first, so that the zero read back after the selection shows that it
    // was cleared.
    ASSERT_TRUE(database->setLastSyncTime(std::chrono::system_clock::now(), false));

    // A share whose topic only the server knows.
    const auto share = control().addRoot("shared", "Server Share", {{"shareId", "s9"}, {"ownerId", "owner9"}});
    // The resource key is the link to the server's share: the entry "Asked" carries this key but
    // no "memberShare", so its topic cannot be put together from the entry alone.
    const std::string shareKey = share.at("item").at("resourceKey").get<std::string>();
    // The topic of a share is the owner's id and the share number joined by an underscore, just as
    // owner 11 and share 42 give "11_42" for the entry "Mine".
    const std::string serverTopic = "owner9_" + std::to_string(share.at("root").at("shareNo").get<std::int64_t>());

    const json selected = json::array({
        selectionEntry("/My Drive.localized/New", YVSyncTarget::Personal),
        selectionEntry("/Group Folder.localized/Team", YVSyncTarget::Group, {{"memberShare", {{"ownerId", "grp7"}}}}),
        selectionEntry("/Shared folder.localized/Mine", YVSyncTarget::Share,
                       {{"memberShare", {{"ownerId", 11}, {"shareNo", 42}}}}),
        selectionEntry("/Shared Drive.localized/Hall@hall1.example", YVSyncTarget::Public),
        selectionEntry("/Shared folder.localized/Asked", YVSyncTarget::Share, {{"resourceKey", shareKey}}),
        selectionEntry("/My Drive.localized/Reports/<not in folder's files>/q1.txt", YVSyncTarget::Personal,
                       {{"isFolder", 0}}),
    });
    // The canceled list mixes three cases: a folder with a row of its own, the shared root as a
    // whole, and an empty string, which must not be taken for the sync root itself.
    controller().startSyncWithSelectedPaths(selected, std::vector<std::string>{"/My Drive.localized/Old", kShared, ""});

    // Each line holds the path, the number of the sync type and the topic; a personal row ends in
    // a blank because its topic is empty. The row of "Old" is absent, since the selection replaces
    // the settings rather than adding to them. The lines stand in path order, not in the order of
    // the selection.
    EXPECT_EQ(rowLines(), (std::vector<std::string>{
                              "/Group Folder.localized/Team 2 grp7",
                              "/My Drive.localized/New 0 ",
                              "/My Drive.localized/Reports/<not in folder's files>/q1.txt 0 ",
                              "/Shared Drive.localized/Hall@hall1.example 3 @hall1",
                              "/Shared folder.localized/Asked 1 " + serverTopic,
                              "/Shared folder.localized/Mine 1 11_42",
                          }));
    for (const auto& row : database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{}))
        EXPECT_GT(row.syncNo(), 0) << row.serverPath();
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 6U) << "the cached list follows the new rows";

    // De-selected folders are in the Trash with their records gone; of the shared root only the folder
    // the database knows went. Selected folders were made (a file's row: its folder).
    // Root folders left empty went to the Trash before the selected folders were made again.
    EXPECT_EQ(trashLines(), (std::vector<std::string>{"/Group Folder.localized/", "/Known/", "/My Drive.localized/",
                                                      "/Old/", "/Old/notes.txt 3", "/Shared Drive.localized/"}));
    // The canceled list named the folder "Old" and the shared root, yet the records of the file
    // inside "Old" and of the folder "Known" below the root must go as well.
    EXPECT_FALSE(hasRecord("/My Drive.localized/Old"));
    EXPECT_FALSE(hasRecord("/My Drive.localized/Old/notes.txt"));
    EXPECT_FALSE(hasRecord("/Shared folder.localized/Known"));
    // The row of q1.txt leads to the folder "Reports" and no more: neither the marker component
    // nor the file itself appears on disk. "Unknown" survives because it had no record.
    EXPECT_EQ(localLines(), (std::vector<std::string>{
                                "/Group Folder.localized/",
                                "/Group Folder.localized/Team/",
                                "/My Drive.localized/",
                                "/My Drive.localized/New/",
                                "/My Drive.localized/Reports/",
                                "/Shared Drive.localized/",
                                "/Shared Drive.localized/Hall@hall1.example/",
                                "/Shared folder.localized/",
                                "/Shared folder.localized/Asked/",
                                "/Shared folder.localized/Mine/",
                                "/Shared folder.localized/Unknown/",
                            }));
    // The last sync time lives in the rows: the new ones carry none, so the next pass is a full build.
    const auto lastSync = database->getLastSyncTime();
    // Success and "no time stored" are told apart here: a failed read gives no value, while a
    // cleared time is a value of zero. The check is fatal because the next line dereferences the
    // result.
    ASSERT_TRUE(lastSync.has_value());
    EXPECT_EQ(lastSync->time_since_epoch().count(), 0);
    EXPECT_TRUE(database->getVisiableItems().value_or(std::vector<YVFailItemInfo>{}).empty());

    {
        // The lock covers just this block, so it is released before the tick that sets the new
        // pass going.
        std::lock_guard lock(topics.mutex);
        // Six entries give four topics, and all four go out in a single group instead of one call
        // for each folder.
        EXPECT_EQ(topics.subscribed.size(), 1U);
        EXPECT_EQ(sortedTopics(topics.subscribed), (std::vector<std::string>{"11_42", "@hall1", "grp7", serverTopic}));
    }

    // The restart: a new engine operation whose pass builds the tree.
    tick();
    // The new pass does not start within the selection call, so the test polls for the first
    // recorded call whose name begins with "build".
    EXPECT_TRUE(yvtest::waitFor([&] { return !work->callsStarting("build").empty(); }));
    EXPECT_FALSE(controller().isOperationDealloc());
}

// One topic more than a group may hold pins the limit exactly: 1000 topics must become a full
// group of 999 and a second group with the one left over.
TEST_F(Selection, TopicsGoToTheBrokerInGroupsOfAtMost999)
{
    json selected = json::array();
    // Each entry gets its own owner id, g0 to g999, so there are 1000 different topics and merging
    // equal ones could not change the count.
    for (int index = 0; index < 1000; ++index) {
        const std::string name = "T" + std::to_string(index);
        selected.push_back(selectionEntry("/Group Folder.localized/" + name, YVSyncTarget::Group,
                                          {{"memberShare", {{"ownerId", "g" + std::to_string(index)}}}}));
    }
    controller().startSyncWithSelectedPaths(selected, std::vector<std::string>{});
    std::lock_guard lock(topics.mutex);
    // This check is fatal because both groups are indexed right after it.
    ASSERT_EQ(topics.subscribed.size(), 2U);
    EXPECT_EQ(topics.subscribed[0].size(), 999U);
    EXPECT_EQ(topics.subscribed[1].size(), 1U);
}

TEST_F(Selection, RootFoldersAreCheckedOnlyAfterSomethingWasDeselected)
{
    const struct
    {
        const char* name;
        // No value and an empty list are separate inputs, and both must count as nothing
        // deselected.
        std::optional<std::vector<std::string>> canceled;
        bool rootFoldersStay;
    } cases[] = {
        {"empty list", std::vector<std::string>{}, true},
        {"no list", std::nullopt, true},
        {"a folder", std::vector<std::string>{"/My Drive.localized/Gone"}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The roots are made again for each case, since a case with a canceled folder removes
        // them. Folders that are still there are left as they are, so no case depends on the one
        // before.
        for (const char* name : {kMyDrive, kShared, kGroup, kPublic})
            fs::create_directories(root / name);
        // "Gone" is there in all three cases although it is not in the selection: a folder that is
        // merely unselected stays, and just the canceled list sends it away.
        fs::create_directories(root / kMyDrive / "Gone");
        controller().startSyncWithSelectedPaths(
            json::array({selectionEntry("/Group Folder.localized/Team", YVSyncTarget::Group)}), testCase.canceled);
        // The group root holds the selected folder; the other three are empty once "Gone" went.
        EXPECT_TRUE(fs::is_directory(root / kGroup / "Team"));
        // The shared and public roots are empty in each case, so being empty is not enough for
        // removal; it takes a canceled folder as well.
        EXPECT_EQ(fs::exists(root / kShared), testCase.rootFoldersStay);
        EXPECT_EQ(fs::exists(root / kPublic), testCase.rootFoldersStay);
        EXPECT_EQ(fs::exists(root / kMyDrive / "Gone"), testCase.rootFoldersStay);
    }
}

// Runs the filter on one entry at a time, without a selection or a sync pass. A personal path is
// rebuilt from the server path, so "/a/c" below "/My Drive.localized" replaces "a/b". A group root
// changes its name only if the name map knows the local folder and the server's name differs from
// the display name by more than letter case: "/Team Renamed" is taken over, "/team" is not.
TEST_F(Selection, EntriesTakeTheServersNameAndTheirTopic)
{
    // The group's local folder name maps to its display name "Team".
    YVCommonData::sharedInstance().addGroupDataWithDic(
        {{"groupId", "g1"}, {"groupFolderName", "Team"}, {"groupFolderType", "D"}});
    // The local folder name is asked from the map rather than written out, because the filter must
    // recognise exactly this name to find the display name "Team".
    const auto localGroup = YVCommonData::sharedInstance().getGroupNameAndIdWithDic(
        {{"groupId", "g1"}, {"groupFolderName", "Team"}, {"groupFolderType", "D"}});
    ASSERT_TRUE(localGroup);
    const std::string groupPath = std::string("/Group Folder.localized/") + *localGroup;

    const struct
    {
        const char* name;
        json entry;
        std::string fullPath;
        // No value means that the entry must not have a "topic" key at all. A share needs both
        // parts, so owner "u1" without a share number gives none, while the numeric owner 77 of a
        // shared drive comes out as the text "77".
        std::optional<std::string> topic;
    } cases[] = {
        {"group root renamed on the server",
         selectionEntry(groupPath, YVSyncTarget::Group,
                        {{"resourcePath", "/Team Renamed"}, {"memberShare", {{"ownerId", "g1"}}}}),
         "/Group Folder.localized/Team Renamed", "g1"},
        {"group root under its own name",
         selectionEntry(groupPath, YVSyncTarget::Group,
                        {{"resourcePath", "/team"}, {"memberShare", {{"ownerId", "g1"}}}}),
         groupPath, "g1"},
        {"group root the name map does not know",
         selectionEntry("/Group Folder.localized/Other_9.localized", YVSyncTarget::Group, {{"resourcePath", "/Other"}}),
         "/Group Folder.localized/Other_9.localized", std::nullopt},
        {"personal sub-folder renamed",
         selectionEntry("/My Drive.localized/a/b", YVSyncTarget::Personal, {{"resourcePath", "/a/c"}}),
         "/My Drive.localized/a/c", std::nullopt},
        {"personal server root", selectionEntry(kMyDrive, YVSyncTarget::Personal, {{"resourcePath", "/"}}), kMyDrive,
         std::nullopt},
        {"files of a folder",
         selectionEntry("/My Drive.localized/a/<not in folder's files>", YVSyncTarget::Personal,
                        {{"resourcePath", "/a/x"}}),
         "/My Drive.localized/a/<not in folder's files>", std::nullopt},
        {"no server path", selectionEntry("/My Drive.localized/a", YVSyncTarget::Personal), "/My Drive.localized/a",
         std::nullopt},
        {"share without its number",
         selectionEntry("/Shared folder.localized/S", YVSyncTarget::Share, {{"memberShare", {{"ownerId", "u1"}}}}),
         "/Shared folder.localized/S", std::nullopt},
        {"shared drive",
         selectionEntry("/Shared Drive.localized/D", YVSyncTarget::Public, {{"memberShare", {{"ownerId", 77}}}}),
         "/Shared Drive.localized/D", "77"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto filtered = YVCoreSyncController::filterValidSyncList(json::array({testCase.entry}));
        // One entry in must give one entry out, and the check is fatal because the entry is read
        // by index next.
        ASSERT_TRUE(filtered && filtered->size() == 1);
        const auto& entry = filtered->at(0);
        EXPECT_EQ(entry.at("fullPath").get<std::string>(), testCase.fullPath);
        // The key is looked up before it is read, so that a missing topic and an empty one do not
        // compare as equal.
        EXPECT_EQ(entry.contains("topic") ? std::optional<std::string>(entry.at("topic").get<std::string>())
                                          : std::nullopt,
                  testCase.topic);
        EXPECT_EQ(entry.at("resourceKey"), testCase.entry.at("resourceKey")) << "the rest of the entry stays";
    }
    // Anything but an array gives no value, which a caller can tell from a valid selection without
    // entries.
    EXPECT_FALSE(YVCoreSyncController::filterValidSyncList(json::object()).has_value());
}

// The pass a selection starts takes the server time at its start as its base time, the one its end stores
// as the last sync time; the base time of the pass before (the first case's) does not stay. The selection
// cleared the last sync time, so the next start does not clear what that pass stores.
TEST_F(Selection, ThePassOfANewSelectionTakesItsBaseTimeAtItsStart)
{
    ASSERT_TRUE(YVPreferences::getBaseTimeIsNeedClear()) << "a new user owes the clearing";
    using Time = std::chrono::system_clock::time_point;
    struct Case
    {
        const char* name;
        std::optional<Time> serverTime;
    };
    // The order of the cases matters: the second one can show that an old base time is dropped
    // only because the first one has left one.
    const Case cases[] = {{"server time known", Time(std::chrono::seconds(1'750'000'000))},
                          {"server time unavailable", std::nullopt}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        controller().setServerTimeFetch([&] { return testCase.serverTime; });
        controller().startSyncWithSelectedPaths(
            json::array({selectionEntry("/My Drive.localized/New", YVSyncTarget::Personal)}),
            std::vector<std::string>{});
        // Both sides are optional, so in the second case the base time must be absent, not the
        // 1'750'000'000 seconds of the first case.
        EXPECT_EQ(controller().startSyncBasetime(), testCase.serverTime);
        controller().stopSyncTask();
        // Stopping is not immediate. The old operation has to be gone before the next round, or
        // the next selection would meet a pass that is still running.
        ASSERT_TRUE(yvtest::waitFor([&] { return controller().isOperationDealloc(); }));
        EXPECT_FALSE(YVPreferences::getBaseTimeIsNeedClear());
    }
    const Time stored(std::chrono::seconds(1'750'000'000));
    // The time is stored after the loop because each selection sets the last sync time back to
    // zero. With the clearing no longer owed, checkBaseTime must leave this value alone.
    ASSERT_TRUE(database->setLastSyncTime(stored, false));
    controller().checkBaseTime();
    EXPECT_EQ(database->getLastSyncTime(), stored);
    // The fetch set in the loop refers to the local array of cases, so it must be replaced before
    // this test returns.
    controller().setServerTimeFetch([] { return YVServerDataModel::getServerTime(); });
}

TEST_F(Selection, LoggedOutNothingHappens)
{
    // The row and its folder exist and are named in the canceled list, so the call has something
    // to remove and something to add; unchanged rows, disk and Trash then show that it stopped
    // before its first step.
    addRow(YVSyncTarget::Personal, "/My Drive.localized/Kept");
    fs::create_directories(root / kMyDrive / "Kept");
    controller().setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
    controller().startSyncWithSelectedPaths(
        json::array({selectionEntry("/My Drive.localized/New", YVSyncTarget::Personal)}),
        std::vector<std::string>{"/My Drive.localized/Kept"});
    EXPECT_EQ(rowLines(), std::vector<std::string>{"/My Drive.localized/Kept 0 "});
    EXPECT_TRUE(fs::is_directory(root / kMyDrive / "Kept"));
    EXPECT_FALSE(fs::exists(root / kMyDrive / "New"));
    EXPECT_TRUE(trashLines().empty());
}

TEST_F(Selection, MissingFoldersOfTheSettingsLoseTheirRowsAndRecords)
{
    fs::create_directories(root / kShared / "Here");
    writeFile("/Shared folder.localized/Here/f.txt");
    addRow(YVSyncTarget::Share, "/Shared folder.localized/Here");
    addRow(YVSyncTarget::Personal, "/My Drive.localized/Gone");
    // Here the marker is the last component: the row stands for the files directly in "My
    // Drive.localized", so that folder is what has to exist.
    addRow(YVSyncTarget::Personal, "/My Drive.localized/<not in folder's files>");
    // The marker is no folder on disk. The file of this row is "Here/f.txt", written above, so the
    // row counts as present; the row of "Gone" with g.txt has neither folder nor file.
    addRow(YVSyncTarget::Share, "/Shared folder.localized/Here/<not in folder's files>/f.txt", false);
    addRow(YVSyncTarget::Group, "/Group Folder.localized/Lost");
    addRow(YVSyncTarget::Share, "/Shared folder.localized/Gone/<not in folder's files>/g.txt", false);
    addRecord("/Group Folder.localized/Lost", true);
    addRecord("/Group Folder.localized/Lost/a.txt", false);

    // The start value differs from the expected kind, so reading Group afterwards proves that the
    // callback ran.
    YVSyncTarget reported = YVSyncTarget::Personal;
    bool reportedMissing = false;
    EXPECT_TRUE(controller().checkRootFolderMissing([&](YVSyncTarget target, bool missing) {
        reported = target;
        reportedMissing = missing;
    }));
    EXPECT_EQ(reported, YVSyncTarget::Group) << "the first missing row's kind";
    EXPECT_TRUE(reportedMissing);
    // A personal row counts as present while "My Drive.localized" exists.
    EXPECT_EQ(rowLines(), (std::vector<std::string>{
                              "/My Drive.localized/<not in folder's files> 0 ",
                              "/My Drive.localized/Gone 0 ",
                              "/Shared folder.localized/Here 1 ",
                              "/Shared folder.localized/Here/<not in folder's files>/f.txt 1 ",
                          }));
    // Of six rows two were missing, "Lost" and the file below the shared "Gone", so four remain.
    // The cached list must follow the database here too.
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 4U);
    // Only "Lost" had a row, but the record of the file inside it has to go with it.
    EXPECT_FALSE(hasRecord("/Group Folder.localized/Lost"));
    EXPECT_FALSE(hasRecord("/Group Folder.localized/Lost/a.txt"));

    // Without "My Drive.localized" the personal rows are missing too; nothing left to find afterwards.
    fs::remove_all(root / kMyDrive);
    EXPECT_TRUE(controller().checkRootFolderMissing([&](YVSyncTarget target, bool) { reported = target; }));
    EXPECT_EQ(reported, YVSyncTarget::Personal);
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"/Shared folder.localized/Here 1 ",
                                                    "/Shared folder.localized/Here/<not in folder's files>/f.txt 1 "}));
    // The callback is called even when nothing is missing, with Unknown and false. The variable
    // still holds Personal from the call before, so the new value cannot be a leftover.
    EXPECT_FALSE(controller().checkRootFolderMissing([&](YVSyncTarget target, bool missing) {
        reported = target;
        reportedMissing = missing;
    }));
    EXPECT_EQ(reported, YVSyncTarget::Unknown);
    EXPECT_FALSE(reportedMissing);
}

TEST_F(Selection, RecordsOfAMissingFolderThatCannotGoKeepItsRowAndHoldTheStart)
{
    addRow(YVSyncTarget::Group, "/Group Folder.localized/Lost");
    addRecord("/Group Folder.localized/Lost", true);
    addRecord("/Group Folder.localized/Lost/a.txt", false);

    // A second connection makes every deletion of file records fail.
    YVSqlDatabase other(YVDBManager::shareManager().dbPath());
    // The order is fixed by the cipher: the key comes first after opening, then the page size, and
    // both before the first real access to the database, which would otherwise fail to decrypt.
    ASSERT_TRUE(other.open(YVSqlDatabase::OpenMode::ReadWrite));
    ASSERT_TRUE(other.setKey(YVAccessDBSource::dbCipherKey()));
    ASSERT_TRUE(other.execute("PRAGMA cipher_page_size = 1024"));
    // A trigger is part of the schema in the database file, so it also acts on the deletions of
    // the controller's own connection. ABORT fails the statement and undoes what it had changed.
    ASSERT_TRUE(other.execute(std::string("CREATE TRIGGER held BEFORE DELETE ON \"") + YVFileInformationDB::tableNewName() +
                              "\" BEGIN SELECT RAISE(ABORT, 'held'); END"));

    // The result tells that a folder is missing, not that the cleanup worked, so it is true here.
    // A null callback is accepted.
    EXPECT_TRUE(controller().checkRootFolderMissing(nullptr));
    EXPECT_TRUE(hasRecord("/Group Folder.localized/Lost/a.txt"));
    EXPECT_EQ(rowLines(), std::vector<std::string>{"/Group Folder.localized/Lost 2 "}) << "kept for the retry";
    // The start repeats the missing-folder check, and the failed deletion must hold it back: a
    // pass that still saw these records beside a missing folder would work from a state that is no
    // longer true.
    controller().launchSyncEngine();
    // Each poll ticks first, so a start that merely waits for its timer gets the chance to run.
    const auto passBuilds = [&] {
        tick();
        return !work->callsStarting("build").empty();
    };
    // Proving that nothing happens means waiting out the full second, hence the short limit.
    EXPECT_FALSE(yvtest::waitFor(passBuilds, 1s)) << "no pass while the records remain";

    // The next start retries, and starts once the records went.
    ASSERT_TRUE(other.execute("DROP TRIGGER held"));
    controller().launchSyncEngine();
    // Records and row are checked without waiting, since the cleanup is finished when the launch
    // returns; only the build is polled for.
    EXPECT_FALSE(hasRecord("/Group Folder.localized/Lost/a.txt"));
    EXPECT_FALSE(hasRecord("/Group Folder.localized/Lost"));
    EXPECT_TRUE(rowLines().empty());
    EXPECT_TRUE(yvtest::waitFor(passBuilds));
}

TEST_F(Selection, RemovePrivateFolderTrashesOnlyPersonalAndSharedFolders)
{
    addRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
    addRow(YVSyncTarget::Share, "/Shared folder.localized/Known");
    addRow(YVSyncTarget::Group, "/Group Folder.localized/Team");
    writeFile("/My Drive.localized/Docs/a.txt", "a");
    writeFile("/Shared folder.localized/Known/b.txt", "bb");
    writeFile("/Shared folder.localized/Unknown/c.txt", "ccc");
    writeFile("/Group Folder.localized/Team/d.txt", "dddd");
    // As with a selection, the shared root is cleared by record: "Known" has one and goes,
    // "Unknown" has none and stays with its content.
    addRecord("/Shared folder.localized/Known", true);

    controller().removePrivateFolder();

    EXPECT_EQ(rowLines(), std::vector<std::string>{"/Group Folder.localized/Team 2 "});
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 1U);
    // "My Drive.localized" goes as a whole and keeps its tree, while "Known" is taken singly out
    // of the shared root. The sizes 1 to 4 of the files tell which content ended up where.
    EXPECT_EQ(trashLines(), (std::vector<std::string>{"/Known/", "/Known/b.txt 2", "/My Drive.localized/",
                                                      "/My Drive.localized/Docs/", "/My Drive.localized/Docs/a.txt 1",
                                                      "/Shared Drive.localized/"}));
    EXPECT_EQ(localLines(), (std::vector<std::string>{"/Group Folder.localized/", "/Group Folder.localized/Team/",
                                                      "/Group Folder.localized/Team/d.txt 4",
                                                      "/Shared folder.localized/", "/Shared folder.localized/Unknown/",
                                                      "/Shared folder.localized/Unknown/c.txt 3"}));
}

TEST_F(Selection, FormerSyncRootGoesToTheTrash)
{
    const fs::path former = home_.home() / "Old Root";
    fs::create_directories(former / kMyDrive);
    // The stream is a temporary that closes at the end of the statement, so the four bytes are on
    // disk before the folder is moved.
    std::ofstream(former / kMyDrive / "unsent.txt") << "work";
    YVUserInfo::singleUserInfo().setRemoveURL(former.string());
    controller().deleteOriginRootFolder();
    EXPECT_FALSE(fs::exists(former));
    EXPECT_EQ(trashLines(), (std::vector<std::string>{"/Old Root/", "/Old Root/My Drive.localized/",
                                                      "/Old Root/My Drive.localized/unsent.txt 4"}));
    // The remembered path is dropped once it was handled, so a later call has no folder to move.
    EXPECT_FALSE(YVUserInfo::singleUserInfo().removeURL().has_value());

    // A former root that holds the sync root in use stays.
    YVUserInfo::singleUserInfo().setRemoveURL(home_.home().string());
    // Moving this folder would take the sync root along. The folder is left in place, but the
    // remembered path is forgotten all the same.
    controller().deleteOriginRootFolder();
    EXPECT_TRUE(fs::is_directory(root / kMyDrive));
    EXPECT_FALSE(YVUserInfo::singleUserInfo().removeURL().has_value());
}

} // namespace
