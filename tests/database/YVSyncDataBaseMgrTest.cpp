// The sync database manager: login set-up, configuration cache, tree nodes to rows, the batched writer
// on a test clock, failed items with their badges, and the personal-root migration.

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/database/YVDBManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/time/Clock.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/foundation/TestHome.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace dbtest;
using namespace std::chrono_literals;

namespace {

// Fields not named here keep their defaults. A test that depends on the parent path or the sync
// target sets them itself, as the migration test does.
YVFileInformationDB row(const std::string& key, const std::string& path, int64_t size = 0)
{
    YVFileInformationDB info;
    info.resourceKey = key;
    info.fileSize = size;
    info.setRelativePath(path);
    return info;
}

// While alive, no file of the process can be written at all, as on a full disk: writes fail with EFBIG
// (its signal ignored), reads still work.
class NoFileWrites
{
public:
    // The signal is ignored before the limit drops: by default SIGXFSZ ends the process at the
    // first write beyond the limit, and no test would be left to see the error.
    NoFileWrites() : oldSignal_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit none = old_;
        // Only the soft limit goes to zero. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    // Undone in reverse: the limit is lifted first, so that no write can meet the restored signal
    // handler while the limit is still zero.
    ~NoFileWrites()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    // A copy would restore the limit and the signal a second time, possibly in the middle of
    // another guard's life.
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit old_{};
    void (*oldSignal_)(int);
};

// Logs in one user on a real database below a test home, with a manual clock driving the writer.
// Tests reach the rows through the facade and the queue through the manager; static calls such as
// clear() and addFailDetail() need the manager registered as the shared one. A test that logs in
// again has to take the new facade from the set-up call if it wants to go on with that one.
class SyncDataBaseMgr : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stored login names the same user and number as the set-up call below, and both are
        // in place before the manager is made.
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        manager = std::make_unique<YVSyncDataBaseMgr>(clock);
        YVSyncDataBaseMgr::setShared(manager.get());
        ASSERT_TRUE(manager->setupDatabaseWithUser("ann", "1001"));
        facade = manager->getDBMgr();
    }
    void TearDown() override
    {
        // The shared pointer is raw and the fixture owns the manager, so it is unset before the
        // manager goes. The database is closed last, after the manager that may still use it.
        YVSyncDataBaseMgr::setShared(nullptr);
        manager.reset();
        YVDBManager::shareManager().closeDB();
    }

    // Moves the test clock and waits until the writer pass it started has finished.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        // The empty task gets its turn on the queue only after the pass that the clock has just
        // started, so its return means that the pass is over.
        manager->dbAccessQueue().sync([] {});
    }

    // A personal root with one file "new" (earlier name "old") below it.
    void makeTree()
    {
        // The root carries both paths from which those of its children are built: "new" below it
        // is "/Root/My Drive.localized/new" locally and "/My Drive.localized/new" on the server.
        // The tests below expect these strings.
        root = std::make_shared<TestFolder>(NodeFacts{.name = "My Drive.localized",
                                                      .resourceKey = "root",
                                                      .localRoot = "/Root/My Drive.localized",
                                                      .serverRoot = "/My Drive.localized"});
        file = makeChild<TestFile>(root, NodeFacts{.name = "new", .orgName = "old", .resourceKey = "kf", .fileNO = 12});
    }

    yvtest::TestHome home;
    RecordingServices services;
    // Declared before the manager, which is built on it, so that the clock is also destroyed after
    // it.
    platform::ManualClock clock;
    std::unique_ptr<YVSyncDataBaseMgr> manager;
    std::shared_ptr<YVDBMgr> facade;
    std::shared_ptr<TestFolder> root;
    std::shared_ptr<TestFile> file;
};

TEST_F(SyncDataBaseMgr, WriterWritesAQueuedRowHalfASecondLaterAndAFullBatchAtOnce)
{
    // The first pass finds nothing and waits the interval (5 s while not syncing); a row queued meanwhile
    // brings the next pass forward to half a second later.
    advance(2000ms);
    // Queued at 2000 ms, when the next pass was due only at the end of the 5 s interval. The row
    // moves it to 2500 ms: still waiting at 2499, written at 2500.
    manager->enqueueSaveFileToDBTask(row("a", "/My Drive.localized/a"));
    advance(499ms);
    EXPECT_EQ(manager->pendingFileCount(), 1u);
    advance(1ms);
    EXPECT_EQ(manager->pendingFileCount(), 0u);

    // 200 waiting rows are written at once, without the clock, 200 to a pass.
    for (int i = 0; i < 450; ++i)
        manager->enqueueSaveFileToDBTask(row("k" + std::to_string(i), "/My Drive.localized/f" + std::to_string(i)));
    // Bounded, so that a writer that does not go on fails here instead of hanging.
    for (int wait = 0; wait < 1000 && manager->pendingFileCount() >= YVSyncDataBaseMgr::kRowsPerPass; ++wait)
        manager->dbAccessQueue().sync([] {});
    // The pass that took the last full batch ends (and schedules the next).
    manager->dbAccessQueue().sync([] {});
    // 450 rows make two full batches of 200 and a rest of 50. The rest does not fill a batch, so
    // it waits for the clock: half a second, as a single row does.
    EXPECT_EQ(manager->pendingFileCount(), 50u);
    advance(499ms);
    EXPECT_EQ(manager->pendingFileCount(), 50u);
    advance(1ms);
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    // The 450 rows of the batches and the row "a" from the start.
    EXPECT_EQ(facade->getTotalFileCount(), 451);

    // After a pass that found nothing, a new row still waits half a second only.
    advance(500ms);
    // A changed interval must not stretch the wait of a queued row: it is written after 500 ms,
    // not after the 2 s set here.
    manager->setDBTimeInterval(2.0);
    manager->enqueueSaveFileToDBTask(row("late", "/My Drive.localized/late"));
    advance(499ms);
    EXPECT_EQ(manager->pendingFileCount(), 1u);
    advance(1ms);
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    EXPECT_EQ(facade->getTotalFileCount(), 452);
}

// A change of a record made after its row was queued stands: the queued row is written before it.
TEST_F(SyncDataBaseMgr, AQueuedRowNeverUndoesALaterChangeOfItsRecord)
{
    const std::string path = "/My Drive.localized/a";
    // Each change is made while the row "K" with size 1 is still queued. Were that row written
    // afterwards, a deleted record would come back, or size 1 and the earlier path would replace
    // the new values.
    const struct
    {
        const char* change;
        std::function<bool(YVSyncDataBaseMgr&, YVDBMgr&)> make;
        std::optional<std::pair<std::string, int64_t>> left; // path and size of the record left, if any
    } cases[] = {
        {"delete by path", [&](auto& m, auto&) { return m.deleteItemFromFileInfoWithPath(path, false); }, std::nullopt},
        {"delete straight in the database",
         [&](auto&, auto&) { return YVDBManager::shareManager().deleteFileInfomationByPath(path, false); },
         std::nullopt},
        {"delete of all", [&](auto& m, auto&) { return m.deleteAllItemsFromFileInfo(); }, std::nullopt},
        {"rewrite", [&](auto&, auto& f) { return f.updateFileInfoToDB(row("K", path, 7)); }, std::pair{path, 7}},
        {"rename", [&](auto&, auto& f) { return f.updateFileInfoToDB(row("K", "/My Drive.localized/b", 1)); },
         std::pair{std::string("/My Drive.localized/b"), 1}},
        {"rewrite by id",
         [&](auto&, auto& f) {
             // This lookup already has to see the queued row. Otherwise it would yield an empty
             // record without the id by which updateRowsById finds the row to change.
             auto moved = f.getFileInformationDBWithResourcekey("K").value_or(YVFileInformationDB{});
             moved.setRelativePath("/My Drive.localized/c");
             return f.updateRowsById({moved}, {});
         },
         std::pair{std::string("/My Drive.localized/c"), 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case starts from an empty table, since all of them use the same key and path.
        ASSERT_TRUE(manager->deleteAllItemsFromFileInfo());
        manager->enqueueSaveFileToDBTask(row("K", path, 1));
        ASSERT_TRUE(c.make(*manager, *facade));
        // The flush and then a full interval of the clock give a wrongly kept row both ways out of
        // the queue before the table is read.
        ASSERT_TRUE(manager->flushPendingFiles());
        advance(5000ms);
        // No list when the table is empty.
        const auto rows = facade->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>{});
        if (!c.left) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        // A single row also shows that the rename changed the record of key "K" instead of adding
        // a second one beside it.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().relativePath(), c.left->first);
        EXPECT_EQ(rows.front().fileSize, c.left->second);
    }
}

// Every reader sees a row as soon as it was queued: lookups, counts and the whole-table reads.
TEST_F(SyncDataBaseMgr, QueuedRowsAreSeenByTheNextReader)
{
    makeTree();
    ASSERT_TRUE(manager->queueLocalNodeInfoToSqlite(file));
    // The share info is saved at the time of queuing, while the file's row itself still waits.
    EXPECT_EQ(services.savedShareInfo, std::vector<std::string>{"new"});
    EXPECT_EQ(manager->pendingFileCount(), 1u);
    EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("kf"));
    // The lookup wrote the queue out before it read; the clock has not moved.
    EXPECT_EQ(manager->pendingFileCount(), 0u);

    // Each reader is asked right after a row was queued whether it sees it; the file records then number `rows`.
    int64_t rows = 1;
    // The lambdas hold `rows` by reference and so compare with its value at the time of the call.
    // It starts at 1 for the row "kf"; the first reader finds 2 records, the "count" reader after
    // it 3.
    const struct
    {
        const char* reader;
        std::function<bool(const std::string&)> sees;
    } readers[] = {
        {"by path",
         [&](const auto& path) { return facade->queryItemRelativePathFromFileInformationDB(path).has_value(); }},
        {"count", [&](const auto&) { return facade->getTotalFileCount() == rows; }},
        {"counts by target", [&](const auto&) { return facade->getFileCounts().all == rows; }},
        {"whole table",
         [&](const auto& path) {
             const auto all = facade->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>{});
             return std::ranges::any_of(all, [&](const auto& info) { return info.relativePath() == path; });
         }},
        {"each row",
         [&](const auto& path) {
             bool seen = false;
             facade->forEachFileInformationDB(
                 [&](const YVFileInformationDB& info) { seen = seen || info.relativePath() == path; });
             return seen;
         }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.reader);
        const std::string path = "/My Drive.localized/" + std::string(reader.reader);
        manager->enqueueSaveFileToDBTask(row(reader.reader, path));
        // Raised before the reader is asked, because the row just queued has to be in its count
        // already.
        ++rows;
        EXPECT_TRUE(reader.sees(path));
        // Checked for each reader on its own: a reader that went round the queue would leave its
        // row waiting here.
        EXPECT_EQ(manager->pendingFileCount(), 0u);
    }
}

// Rows still queued at logout are written into their own database, never into the next user's.
TEST_F(SyncDataBaseMgr, RowsQueuedAtCloseAreWrittenIntoTheirOwnDatabase)
{
    manager->enqueueSaveFileToDBTask(row("K", "/My Drive.localized/a"));
    // Closing writes the queue out first, while the database it belongs to is still open.
    YVSyncDataBaseMgr::clear();
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    facade = manager->setupDatabaseWithUser("ann", "1001");
    ASSERT_TRUE(facade);
    EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("K"));

    // Queued while closed: written at the next open of the same database, dropped by another's.
    const std::string annPath = facade->databasePath();
    YVSyncDataBaseMgr::clear();
    manager->enqueueSaveFileToDBTask(row("L", "/My Drive.localized/l"));
    auto& database = YVDBManager::shareManager();
    ASSERT_TRUE(database.openDB(annPath));
    // "L" was queued with no database open, and counts as belonging to the one that was open last.
    EXPECT_TRUE(database.getFileInfoByResKey("L"));
    database.closeDB();
    manager->enqueueSaveFileToDBTask(row("M", "/My Drive.localized/m"));
    const std::string otherPath = fs::path(annPath).parent_path() / "other.db";
    ASSERT_TRUE(database.openDB(otherPath));
    // Opening another database empties the queue without writing "M" into it.
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    EXPECT_FALSE(database.getFileInfoByResKey("M"));
    database.closeDB();
    // Back in its own database "M" is missing as well: it was dropped for good, not held back for
    // a later open.
    ASSERT_TRUE(database.openDB(annPath));
    EXPECT_FALSE(database.getFileInfoByResKey("M"));
}

// Queued rows that cannot be written stay queued and stop every write of file records, yet reads go on
// with the rows written before: a reader told "no record" would take a synced file for a new one.
TEST_F(SyncDataBaseMgr, ReadsGoOnWhileQueuedRowsCannotBeWritten)
{
    // Written before the limit falls, so it is the record that the reads below must go on finding.
    ASSERT_TRUE(facade->updateFileInfoToDB(row("K", "/My Drive.localized/a")));
    {
        const NoFileWrites full;
        manager->enqueueSaveFileToDBTask(row("L", "/My Drive.localized/l"));
        // Read twice, because the first round already runs into the failing write of the queued
        // row; the next one must not answer differently after that.
        for (int read = 0; read < 2; ++read) {
            EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("K"));
            EXPECT_TRUE(facade->queryItemRelativePathFromFileInformationDB("/My Drive.localized/a"));
            // The waiting row "L" is not counted, and the lookup by its key finds nothing: reads
            // show only what is in the table.
            EXPECT_EQ(facade->getTotalFileCount(), 1);
            EXPECT_FALSE(facade->getFileInformationDBWithResourcekey("L"));
        }
        // The delete is refused, as the queued row would have to be written before it. "L" stays
        // queued, and "K" is still found once the limit is gone.
        EXPECT_FALSE(facade->deleteItemFromFileInfoWithPath("/My Drive.localized/a", false));
        EXPECT_EQ(manager->pendingFileCount(), 1u);
    }
    EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("K"));
    // With the limit lifted no new call is needed to save "L"; half a second later at the latest
    // it is in the table.
    advance(500ms);
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("L"));
}

TEST_F(SyncDataBaseMgr, FailedBatchIsRetriedFirstAndUpdatesRowsWithoutDuplicates)
{
    ASSERT_TRUE(facade->updateFileInfoToDB(row("K", "/My Drive.localized/a", 1)));
    YVSyncDataBaseMgr::clear();
    // There is no database now, so the pass within the next two seconds fails and the row goes
    // back to waiting instead of being lost.
    manager->enqueueSaveFileToDBTask(row("K", "/My Drive.localized/a", 2));
    advance(2000ms);
    EXPECT_EQ(manager->pendingFileCount(), 1u);
    manager->enqueueSaveFileToDBTask(row("K", "/My Drive.localized/a", 3));
    // An empty entry is accepted; it neither adds a record nor keeps the queue from draining.
    manager->enqueueSaveFileToDBTask(std::nullopt);

    facade = manager->setupDatabaseWithUser("ann", "1001");
    ASSERT_TRUE(facade);
    advance(500ms);
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    const auto rows = facade->getAllFileInformationDB();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // The table held size 1, the failed batch size 2 and the later row size 3. The batch is
    // written before the later row and both update the record of key "K", so one row with size 3
    // is left. The other order would end with 2.
    EXPECT_EQ(rows->front().fileSize, 3);

    manager->enqueueSaveFileToDBTask(row("L", "/My Drive.localized/l"));
    // Empties the queue at once, without a pass of the writer.
    manager->clearUnCompleteData();
    EXPECT_EQ(manager->pendingFileCount(), 0u);
}

TEST_F(SyncDataBaseMgr, FlushWritesEveryQueuedRowAtOnceAndKeepsWhatCannotBeWritten)
{
    for (int i = 0; i < 450; ++i)
        manager->enqueueSaveFileToDBTask(row("k" + std::to_string(i), "/My Drive.localized/f" + std::to_string(i)));
    // No pass is due yet: the flush does not wait for the clock.
    EXPECT_TRUE(manager->flushPendingFiles());
    // More than two batches, so one flush has to go on past the 200 rows of a single pass.
    EXPECT_EQ(facade->getTotalFileCount(), 450);
    EXPECT_EQ(manager->pendingFileCount(), 0u);
    // Nothing to write counts as success.
    EXPECT_TRUE(manager->flushPendingFiles());

    YVSyncDataBaseMgr::clear();
    manager->enqueueSaveFileToDBTask(row("late", "/My Drive.localized/late"));
    // Without an open database the flush reports failure, and the row stays queued for a later
    // try.
    EXPECT_FALSE(manager->flushPendingFiles());
    EXPECT_EQ(manager->pendingFileCount(), 1u);
}

TEST_F(SyncDataBaseMgr, TreeNodesBecomeFileRecords)
{
    makeTree();
    file->size = 42;
    file->date = std::chrono::system_clock::time_point(1'700'000'000s);
    file->locked = true;
    file->virus = 2;
    file->facts().uploadCount = 3;
    file->facts().storeState = 3;
    // The name is given with one precomposed character (C3 A9). The record holds "e" followed by a
    // combining accent (CC 81), in the path and in the file name alike, so a comparison with the
    // composed spelling byte by byte would fail.
    file->facts().name = "Caf\xC3\xA9";
    auto info = manager->mergeBaseTranslateToFileInfo(*file);
    EXPECT_EQ(info.systemFileNumber, 12);
    EXPECT_EQ(info.resourceKey, "kf");
    EXPECT_EQ(info.isFolder, 0);
    EXPECT_EQ(info.storeState, 3);
    EXPECT_EQ(info.syncInfoType, 0);
    EXPECT_EQ(info.uploadCount, 3);
    EXPECT_EQ(info.fileSize, 42);
    EXPECT_EQ(info.fileTime, YVCommonTool::rowDateToString(file->date));
    EXPECT_EQ(info.isLocked, 1);
    EXPECT_EQ(info.virusType, 2);
    EXPECT_EQ(info.relativePath(), "/My Drive.localized/Cafe\xCC\x81");
    EXPECT_EQ(info.parentPath(), "/My Drive.localized");
    EXPECT_EQ(info.fileName(), "Cafe\xCC\x81");

    // A failed rename keeps the row of the earlier name.
    file->facts().name = "new";
    // With this state the path is built from orgName, "old", although the node is now called
    // "new".
    file->facts().fileSyncState = 2;
    EXPECT_EQ(manager->mergeBaseTranslateToFileInfo(*file).relativePath(), "/My Drive.localized/old");

    auto folder = makeChild<TestFolder>(root, NodeFacts{.name = "sub", .resourceKey = "ks"});
    info = manager->mergeBaseTranslateToFileInfo(*folder);
    EXPECT_EQ(info.isFolder, 1);
    // A folder's record carries neither size nor time.
    EXPECT_EQ(info.fileSize, 0);
    EXPECT_EQ(info.fileTime, "");

    // Leaves the state of the failed rename, so that the row is saved under the current name
    // again.
    file->facts().fileSyncState = 1;
    ASSERT_TRUE(manager->saveLocalNodeInfoToSqlite(file));
    EXPECT_EQ(services.savedShareInfo, std::vector<std::string>{"new"});
    EXPECT_TRUE(facade->getFileInformationDBWithResourcekey("kf"));
    // A missing node is turned down with false, not a crash.
    EXPECT_FALSE(manager->saveLocalNodeInfoToSqlite(nullptr));
    ASSERT_TRUE(manager->deleteLocalNodeFromSqlite(file));
    EXPECT_FALSE(facade->getFileInformationDBWithResourcekey("kf"));

    manager->addNodeInfoToSqlite(folder);
    // This call only queues the folder; the direct save above wrote its row at once.
    EXPECT_EQ(manager->pendingFileCount(), 1u);
}

TEST_F(SyncDataBaseMgr, FolderNodeMoveRewritesItsRows)
{
    makeTree();
    ASSERT_TRUE(facade->updateFileInfoToDB(row("ks", "/My Drive.localized/before")));
    // Written in capitals on purpose: the rows below a moved folder are found without regard to
    // case. Only the leading part is replaced, so "/BEFORE/x" becomes "/after/x".
    ASSERT_TRUE(facade->updateFileInfoToDB(row("kx", "/My Drive.localized/BEFORE/x")));
    auto folder = makeChild<TestFolder>(root, NodeFacts{.name = "after", .resourceKey = "ks"});
    ASSERT_TRUE(manager->saveLocalNodeInfoToSqlite(folder, "/My Drive.localized/before"));
    EXPECT_EQ(facade->getFileInformationDBWithResourcekey("ks")->relativePath(), "/My Drive.localized/after");
    EXPECT_EQ(facade->getFileInformationDBWithResourcekey("kx")->relativePath(), "/My Drive.localized/after/x");
    // Unlike the file saved in the tests above, a folder leaves no share info behind.
    EXPECT_TRUE(services.savedShareInfo.empty());
}

TEST_F(SyncDataBaseMgr, FailDetailWritesRowsAndBadgesByCode)
{
    makeTree();
    using Badge = RecordingServices::Badge;
    const std::string local = "/Root/My Drive.localized/new";
    // Row and badge are independent of each other: codes 0 and 41 set a badge without a row, 1
    // writes a row without a badge, and 14 does both. Code 14 has to stay last, as the checks
    // after the loop read the row it leaves.
    const struct
    {
        YVSyncFailCode code;
        bool row;
        std::vector<Badge> badges;
    } cases[] = {
        {0, false, {{local, 4}}},
        {41, false, {{local, 4}}},
        {1, true, {}},
        {14, true, {{local, 16}}},
    };
    for (const auto& c : cases) {
        // Rows and badges of the case before would otherwise pass for those of this one.
        facade->removeAllFailItems();
        services.badges.clear();
        YVSyncDataBaseMgr::addFailDetail(file, 1, c.code);
        EXPECT_EQ(facade->getFailItems().has_value(), c.row) << c.code;
        EXPECT_EQ(services.badges, c.badges) << c.code;
    }
    const auto item = facade->getFailItems()->front();
    EXPECT_EQ(item.localPath(), local);
    EXPECT_EQ(item.serverPath(), "/My Drive.localized/new");
    EXPECT_EQ(item.syncNo, 1);
    EXPECT_EQ(item.syncType, 0);
    EXPECT_EQ(item.isDir, 0);
    EXPECT_EQ(item.fileNumber, 12);
    EXPECT_EQ(item.resourceKey, "kf");
    EXPECT_EQ(item.parentResourceKey, "root");
    EXPECT_EQ(item.lastTime, 1'700'000'000.0);
    EXPECT_TRUE(YVSyncDataBaseMgr::isExistSyncFailedItem());
    EXPECT_EQ(manager->getFailItems()->size(), 1u);
    EXPECT_TRUE(manager->removeFailItems());
    EXPECT_FALSE(YVSyncDataBaseMgr::isExistSyncFailedItem());
    // Code 14 wrote a row for the file above; without a node it writes none.
    YVSyncDataBaseMgr::addFailDetail(nullptr, 1, 14);
    EXPECT_FALSE(facade->getFailItems());
}

// Both halves use code 23. The second argument, 7 and then 6, decides whether the server path or
// the local path gets the earlier name.
TEST_F(SyncDataBaseMgr, FailedRenamesRecordTheEarlierName)
{
    makeTree();
    // Server rename: the local path and the name stay, the server path carries the earlier name.
    YVSyncDataBaseMgr::addFailDetail(file, 7, 23);
    auto item = facade->getFailItems()->front();
    EXPECT_EQ(item.localPath(), "/Root/My Drive.localized/new");
    EXPECT_EQ(item.serverPath(), "/My Drive.localized/old");
    EXPECT_EQ(file->name(), "new");

    // Local rename: the local path is the server path's folder joined with the earlier name, and the
    // node takes its earlier name back.
    facade->removeAllFailItems();
    YVSyncDataBaseMgr::addFailDetail(file, 6, 23);
    item = facade->getFailItems()->front();
    EXPECT_EQ(item.localPath(), "/My Drive.localized/old");
    EXPECT_EQ(item.serverPath(), "/My Drive.localized/new");
    EXPECT_EQ(file->name(), "old");
}

TEST_F(SyncDataBaseMgr, FailedPathsKeepOneRowEachWithTheFailedBadge)
{
    // Made on disk because addFailedPath gets a bare path and no node; the row of this existing
    // folder says isDir 1. The other path does not exist and still gets its row and badge.
    const fs::path folder = home.root() / "tree-folder";
    fs::create_directories(folder);
    YVSyncDataBaseMgr::addFailedPath(folder.string(), 9, 44);
    YVSyncDataBaseMgr::addFailedPath((home.root() / "missing").string(), 9, 110);
    const auto items = facade->getFailItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    const auto byFolder = YVDBManager::shareManager().getFailItemByPath(folder.string());
    ASSERT_TRUE(byFolder);
    EXPECT_EQ(byFolder->isDir, 1);
    EXPECT_EQ(byFolder->errCode, 44);
    EXPECT_EQ(byFolder->syncNo, 9);
    // No node means no server path, so that field stays empty.
    EXPECT_EQ(byFolder->serverPath(), "");
    EXPECT_EQ(services.badges,
              (std::vector<RecordingServices::Badge>{{folder.string(), 16}, {(home.root() / "missing").string(), 16}}));
}

TEST_F(SyncDataBaseMgr, SettingListIsCachedReadAgainWhileEmptyAndDroppedAtLogout)
{
    // An empty table gives no list, and that answer is not cached: the first configuration added
    // below shows up without a reload.
    EXPECT_FALSE(YVSyncDataBaseMgr::getSyncSettingList());
    EXPECT_TRUE(YVSyncDataBaseMgr::isSetingSyncListEmpty());
    YVLocalSyncInfo info;
    info.setLocalPath("/Root/My Drive.localized/a");
    info.setServerPath("/My Drive.localized/a");
    ASSERT_TRUE(facade->addConfigInfo(info));
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 1u);
    info.setServerPath("/My Drive.localized/b");
    ASSERT_TRUE(facade->addConfigInfo(info));
    // The second configuration went straight into the table, so the cached list still has one
    // entry until reloadSyncConfig() reads the table and replaces the cache.
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 1u);
    EXPECT_EQ(manager->reloadSyncConfig()->size(), 2u);
    EXPECT_EQ(YVSyncDataBaseMgr::getSyncSettingList()->size(), 2u);

    YVSyncDataBaseMgr::clear();
    EXPECT_FALSE(YVDBManager::shareManager().dbIsOpen());
    // Both configurations are still in the file, but neither the cache nor the closed database may
    // serve them after a logout.
    EXPECT_FALSE(YVSyncDataBaseMgr::getSyncSettingList());
    EXPECT_EQ(manager->getDBMgr(), facade);
}

TEST_F(SyncDataBaseMgr, EachLoginTurnsUnknownFailuresIntoTheRetryMarker)
{
    YVFailItemInfo item;
    item.errCode = 1;
    item.resourceKey = "k";
    ASSERT_TRUE(facade->addFailItem(item));
    auto again = manager->setupDatabaseWithUser("ann", "1001");
    ASSERT_TRUE(again);
    // Each login makes a new facade; the one in the fixture is that of the earlier set-up.
    EXPECT_NE(again, facade);
    EXPECT_EQ(again->getFailItems()->front().errCode, 100);
    // The record is still in the table with code 100, yet it is not among the visible items.
    EXPECT_FALSE(again->getVisiableItems());
}

TEST_F(SyncDataBaseMgr, PersonalRootMigrationMovesPersonalRowsOnly)
{
    // The personal folder is inserted right after this root: "/Root/docs" becomes "/Root/My
    // Drive.localized/docs". On the server side it goes to the front of the path.
    YVPreferences::setUrlFormatRootDirectory("/Root");
    const struct
    {
        const char* local;
        const char* server;
        int64_t target;
    } configs[] = {{"/Root/docs", "/docs", 0}, {"/Root/Shared folder.localized/x", "/Shared folder.localized/x", 1}};
    for (const auto& c : configs) {
        YVLocalSyncInfo info;
        info.resourceKey = c.server;
        info.setLocalPath(c.local);
        info.setServerPath(c.server);
        info.syncInfoType = c.target;
        ASSERT_TRUE(facade->addConfigInfo(info));
    }
    auto personal = row("kp", "/docs/a");
    // Set by hand because the migration has to rewrite the parent path as well as the relative
    // path.
    personal.setParentPath("/docs");
    personal.syncInfoType = 0;
    auto group = row("kg", "/Group Folder.localized/g/b");
    group.setParentPath("/Group Folder.localized/g");
    group.syncInfoType = 2;
    ASSERT_TRUE(facade->updateFileInfoToDB(personal));
    ASSERT_TRUE(facade->updateFileInfoToDB(group));

    manager->migrationSyncSettingConfigForPersonal();
    manager->migrationPersonalAllFileInfo();

    // Taken before the reload below, which replaces the cache. Both lists are then compared, so a
    // migration that changed only the table or only the cache would fail.
    const auto cached = YVSyncDataBaseMgr::getSyncSettingList();
    ASSERT_TRUE(cached);
    for (const auto& list : {*cached, *manager->reloadSyncConfig()}) {
        ASSERT_EQ(list.size(), 2u);
        for (const auto& config : list) {
            if (config.syncInfoType == 0) {
                EXPECT_EQ(config.localPath(), "/Root/My Drive.localized/docs");
                EXPECT_EQ(config.serverPath(), "/My Drive.localized/docs");
            } else {
                EXPECT_EQ(config.localPath(), "/Root/Shared folder.localized/x");
            }
        }
    }
    EXPECT_EQ(facade->getFileInformationDBWithResourcekey("kp")->relativePath(), "/My Drive.localized/docs/a");
    EXPECT_EQ(facade->getFileInformationDBWithResourcekey("kp")->parentPath(), "/My Drive.localized/docs");
    // The target alone tells the rows apart: 0 is moved, while the group row with 2 keeps its
    // path.
    EXPECT_EQ(facade->getFileInformationDBWithResourcekey("kg")->relativePath(), "/Group Folder.localized/g/b");
}

} // namespace
