// The sync-setting rows after renames, moves and deletes, and the rows of items that land outside every
// selected folder, over the real database; each change is announced.
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "platform/core/NotificationCenter.h"
#include "tests/engine/dispatch/NodesFixture.h"
#include "tests/support/TempDir.h"

#include <atomic>

using namespace nodestest;

namespace {

// The path segment that sets a file's own row apart from a folder's: the file /S/A/x.txt is stored
// as /S/A/, this marker, then /x.txt.
constexpr const char* kMarker = "<not in folder's files>";

// The server changes handed to the controller, as "act isFolder dest key parentKey kind".
class SyncSettingsUpdates final : public YVAppDelegate
{
public:
    // Registers itself as the process-wide delegate and withdraws in the destructor, so one
    // instance at a time, alive for as long as changes may still be handed over.
    SyncSettingsUpdates() { YVAppDelegate::setShared(this); }
    ~SyncSettingsUpdates() override { YVAppDelegate::setShared(nullptr); }
    void toastUserNotification(const YVServerUpdateInfo& info, const std::optional<std::string>& change) override
    {
        // The test polls lines() while a change may arrive on another thread, so writer and reader
        // take the same lock.
        std::lock_guard lock(mutex_);
        lines_.push_back(std::to_string(info.act) + " " + (info.isFolder ? "folder " : "file ") + info.dest + " " +
                         info.resourceKey + " " + info.parentResourceKey + " " +
                         std::to_string(static_cast<int>(info.syncType)) + (change ? " change" : ""));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SyncSettingsTest : public NodesTest
{
protected:
    void SetUp() override
    {
        NodesTest::SetUp();
        drive = root + "/" + kMyDrive;
    }

    // A row given by its path below My Drive ("A/B"); the server path follows the local one.
    void addRow(const std::string& relative, bool isDir = true)
    {
        YVLocalSyncInfo row;
        row.isDir = isDir ? 1 : 0;
        // The path is joined as given, so a marked() path makes a file's row and a plain one a
        // folder's.
        row.setLocalPath(drive + "/" + relative);
        row.setServerPath(std::string("/") + kMyDrive + "/" + relative);
        row.resourceKey = "conf-" + relative;
        ASSERT_TRUE(database->addConfigInfo(row));
    }
    // The rows as "local below My Drive | server below /My Drive", in stored order.
    std::vector<std::string> rowLines() const
    {
        std::vector<std::string> lines;
        const std::string serverRoot = std::string("/") + kMyDrive + "/";
        for (const auto& row : database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>())) {
            const auto& local = row.localPath();
            const auto& server = row.serverPath();
            // The prefix includes the closing slash and is cut only when it matches. A row that
            // ended up outside My Drive therefore shows its full path and fails the comparison
            // instead of passing for a relative one.
            lines.push_back((local.starts_with(drive + "/") ? local.substr(drive.size() + 1) : local) + " | " +
                            (server.starts_with(serverRoot) ? server.substr(serverRoot.size()) : server));
        }
        return lines;
    }
    std::string marked(const std::string& folder, const std::string& name) const
    {
        return folder + "/" + kMarker + "/" + name;
    }

    std::string drive;
    // Atomic, so that a notice posted off the test's thread is counted correctly.
    std::atomic<int> reloads{0};
    // The observer writes to reloads, so it is declared after it: the counter exists before the
    // first notice can come, and the token is destroyed first.
    platform::NotificationToken reloadToken = platform::NotificationCenter::defaultCenter().addObserver(
        YVSyncConfigDataNeedReloadNotification, [this](const platform::Notification&) { ++reloads; });
};

// The relation is 0 for a path that has a row itself, 1 for one below a folder's row, 2 for one
// above a row and 3 for no relation.
TEST_F(SyncSettingsTest, MarkerFormAndRelationToTheRows)
{
    EXPECT_EQ(YVDispatchSyncAction::switchNotInFolderFilesPath("/S/A/x.txt"),
              "/S/A/" + std::string(kMarker) + "/x.txt");
    EXPECT_EQ(YVDispatchSyncAction::switchNotInFolderFilesPath(""), std::nullopt);
    EXPECT_EQ(action.getRelativeWithSyncConfig(drive + "/A", false), 3) << "an empty list";

    addRow("A");
    addRow(marked("F", "x.txt"), false);
    addRow("Z/Deep");
    struct Case
    {
        std::string path;
        bool isFile;
        int relation;
    };
    // Case is ignored (a/b lies below A) and whole names are compared (AB does not). F/x.txt finds
    // its marker row and gives 0, while its folder F gives 3: a file's row does not make its
    // folder a parent of a selection, as Z is of Z/Deep.
    const Case cases[] = {
        {"A", false, 0},      {"a/b", false, 1}, {"A/new.txt", true, 1}, {"AB", false, 3}, {"F/x.txt", true, 0},
        {"F/y.txt", true, 3}, {"F", false, 3},   {"Z", false, 2},        {"Q", false, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(action.getRelativeWithSyncConfig(drive + "/" + c.path, c.isFile), c.relation) << c.path;
}

TEST_F(SyncSettingsTest, DeleteDropsTheRowsAtAndBelowThePathAndTheirFailedItems)
{
    for (const char* row : {"A", "A/B", "AB", "Other"})
        addRow(row);
    addRow(marked("A", "x.txt"), false);
    addRow(marked("C", "y.txt"), false);
    // One failed item lies below the folder deleted later, the other below AB, which merely begins
    // with the same letter.
    YVSyncDataBaseMgr::addFailedPath(drive + "/A/B/broken.txt", 1, 25);
    YVSyncDataBaseMgr::addFailedPath(drive + "/AB/kept.txt", 1, 25);

    // The plain path of the file, with the file flag set, has to find the row stored in marker
    // form; A's marker row stays.
    action.updateLocalSyncInfoListByDelete(drive + "/C/y.txt", true);
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"A | A", "A/B | A/B", "AB | AB", "Other | Other",
                                                    marked("A", "x.txt") + " | " + marked("A", "x.txt")}));
    EXPECT_EQ(reloads.load(), 1);

    // The lower-case path still removes A, A/B and the marker row of A/x.txt. Each dropped row is
    // announced separately, so the count goes from 1 to 4.
    action.updateLocalSyncInfoListByDelete(drive + "/a", false);
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"AB | AB", "Other | Other"}));
    EXPECT_EQ(reloads.load(), 4);
    EXPECT_EQ(failures(), (std::vector<std::string>{drive + "/AB/kept.txt 1 25"}));

    // An empty path must not count as a prefix of every row: nothing is dropped or announced.
    action.updateLocalSyncInfoListByDelete("", false);
    EXPECT_EQ(reloads.load(), 4);
}

TEST_F(SyncSettingsTest, RenameRewritesOnlyTheLeadingPartOfRowsAtAndBelowTheSource)
{
    // The rows cover another letter case, a second A deeper in the path, a name that only starts
    // with A, and an A below another folder.
    for (const char* row : {"A", "a/x", "A/S/A/y", "AB", "Q/A"})
        addRow(row);
    addRow(marked("A", "f.txt"), false);

    action.updateLocalSyncInfoListByRename(drive + "/A", drive + "/C", std::string("/") + kMyDrive + "/A",
                                           std::string("/") + kMyDrive + "/C", false);

    // A/S/A/y becomes C/S/A/y: only the leading A is replaced. AB and Q/A keep their paths, so
    // four of the six rows change, with one notice each.
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"C | C", "C/x | C/x", "C/S/A/y | C/S/A/y", "AB | AB", "Q/A | Q/A",
                                                    marked("C", "f.txt") + " | " + marked("C", "f.txt")}));
    EXPECT_EQ(reloads.load(), 4);

    // A file's own row follows its rename in the marker form.
    action.updateLocalSyncInfoListByRename(drive + "/C/f.txt", drive + "/C/g.txt",
                                           std::string("/") + kMyDrive + "/C/f.txt",
                                           std::string("/") + kMyDrive + "/C/g.txt", true);
    // The rewritten row keeps its place in stored order, so the file's row is still the last one.
    EXPECT_EQ(rowLines().back(), marked("C", "g.txt") + " | " + marked("C", "g.txt"));
}

TEST_F(SyncSettingsTest, InPlaceRenameOfANodeAndAStoppedEngine)
{
    addRow("Old/B");
    auto folder = addFolder(myDrive(), "New", true);
    // The node already carries its new name; the original name supplies the old path, so Old/B is
    // found and becomes New/B.
    folder->setOrgName(std::string("Old"));
    action.updateRenameLocalSyncList(folder);
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"New/B | New/B"}));

    // With the flag set, both calls must return without effect. Otherwise the rename would turn
    // New/B into Later/B, or the delete would drop it.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    folder->setOrgName(std::string("New"));
    folder->setName("Later");
    action.updateRenameLocalSyncList(folder);
    action.updateLocalSyncInfoListByDelete(drive + "/New", false);
    // The controller is shared by the whole process, so the flag is cleared before the test goes
    // on.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    EXPECT_EQ(rowLines(), (std::vector<std::string>{"New/B | New/B"})) << "no row changes while the engine stops";
    action.updateRenameLocalSyncList(nullptr);
}

TEST_F(SyncSettingsTest, ItemsOutsideEverySelectedFolderGetARowAndAFolderIsLoaded)
{
    SyncSettingsUpdates updates;
    addRow("Covered");
    auto covered = addFolder(myDrive(), "Covered", true);
    auto inside = addFolder(covered, "In", true);
    auto outside = addFolder(myDrive(), "Out", true);
    // Built by hand as an item that exists on the server; its parent folder Loose has no row
    // either.
    auto file = std::make_shared<YVMergeFile>();
    file->setName("loose.txt");
    file->setResourceKey("key-loose");
    file->setExistPos(YVExistPosition::Server, true);
    addFolder(myDrive(), "Loose", true)->addSubItem(file);

    action.checkFolderPathIsNeedChange(inside, pathOf(*inside));
    // The node passed is the covered folder, while the path names a file below it: the row for
    // Covered is enough to cover that path.
    action.checkFilePathIsNeedChange(covered, pathOf(*covered) + "/c.txt");
    EXPECT_EQ(reloads.load(), 0) << "covered items get no row";

    action.checkFolderPathIsNeedChange(outside, pathOf(*outside));
    action.checkFilePathIsNeedChange(file, pathOf(*file));
    // The folder gets a plain row, the file one in marker form, both appended after the existing
    // row.
    EXPECT_EQ(rowLines(),
              (std::vector<std::string>{"Covered | Covered", "Out | Out",
                                        marked("Loose", "loose.txt") + " | " + marked("Loose", "loose.txt")}));
    EXPECT_EQ(reloads.load(), 2);
    const auto rows = database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>());
    // Stops here on a wrong count, since the rows are indexed next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].isDir, 1);
    EXPECT_EQ(rows[1].resourceKey, "key-Out");
    EXPECT_EQ(rows[2].isDir, 0);
    EXPECT_EQ(rows[2].resourceKey, "key-loose");
    EXPECT_EQ(rows[2].syncInfoType, static_cast<std::int64_t>(YVSyncTarget::Personal));

    // The change may be handed over after the call has returned, hence the wait. Only the folder
    // Out is announced; the loose file gets a row but no server change.
    ASSERT_TRUE(yvtest::waitFor([&] { return !updates.lines().empty(); }));
    EXPECT_EQ(updates.lines(), (std::vector<std::string>{"0 folder /" + std::string(kMyDrive) + "/Out key-Out " +
                                                         "root-" + kMyDrive + " 0"}));
}

} // namespace
