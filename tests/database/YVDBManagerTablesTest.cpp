// The rules of the three tables' operations.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBText.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;
using namespace dbtest;
using namespace std::chrono_literals;

namespace {

// "é" precomposed and decomposed.
const std::string kComposed = "/Caf\xC3\xA9";
// The two strings look the same on screen but differ as bytes: the composed form ends in the two
// bytes C3 A9, this one in a plain "e" followed by CC 81. A lookup that compared raw bytes would
// miss one when given the other, so tests write one form and look up the other.
const std::string kDecomposed = "/Cafe\xCC\x81";

// Splits the path at its last slash, so "/A/B/doc" gets the parent "/A/B" and the name "doc". An
// empty path has no slash: rfind gives npos, npos + 1 wraps to 0, and both parent and name come
// out empty. The folder-delete test relies on that for its record without a path.
YVFileInformationDB fileRecord(const std::string& key, const std::string& path, int64_t isFolder = 0)
{
    YVFileInformationDB info;
    info.resourceKey = key;
    info.isFolder = isFolder;
    info.setRelativePath(path);
    const auto slash = path.rfind('/');
    // A slash at position 0 means an item directly below the root. Cutting before it would give an
    // empty parent, so "/one" gets "/" instead.
    info.setParentPath(slash == 0 ? "/" : path.substr(0, slash));
    info.setFileName(path.substr(slash + 1));
    return info;
}

// The local path is derived from the server path by putting "/Root" in front. Tests that look a
// row up by its local path count on this: "/P" is stored with the local path "/Root/P".
YVLocalSyncInfo syncInfo(const std::string& key, const std::string& serverPath, int64_t target = 0)
{
    YVLocalSyncInfo info;
    info.resourceKey = key;
    info.syncInfoType = target;
    info.setServerPath(serverPath);
    info.setLocalPath("/Root" + serverPath);
    return info;
}

// The default code 14 is also the one in kFailedRowValues and in the code update of the write-lock
// test, which turns rows of code 14 into 100. Changing the default means changing those as well.
YVFailItemInfo failItem(const std::string& key, const std::string& localPath, const std::string& serverPath,
                        YVSyncFailCode code = 14)
{
    YVFailItemInfo item;
    item.resourceKey = key;
    item.errCode = code;
    item.setLocalPath(localPath);
    item.setServerPath(serverPath);
    return item;
}

// Takes an optional list and a getter, and answers the paths in byte order. A null list and an
// empty one both give an empty result, so tests that care about the difference check the optional
// itself.
template <class Rows, class Get> std::vector<std::string> pathsOf(const Rows& rows, Get get)
{
    std::vector<std::string> paths;
    if (rows)
        for (const auto& row : *rows)
            paths.push_back(get(row));
    // Sorting makes the comparisons independent of the order in which the table returns its rows.
    // Expected lists must therefore be written in byte order, with upper case before "_" and "_"
    // before lower case: "/A/BC", "/A_B", "/AxB/x".
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> relativePaths(const std::optional<std::vector<YVFileInformationDB>>& rows)
{
    return pathsOf(rows, [](const YVFileInformationDB& r) { return r.relativePath(); });
}

// GoogleTest builds a new fixture object for each test, so every test below starts with its own
// directory and its own newly opened database.
class DBTables : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a manager
    // that did not open.
    void SetUp() override { ASSERT_TRUE(db.openDB(dir / "DriveSync.db")); }

    // Declared before the manager, so it is destroyed after it: the database is still in an
    // existing directory while the manager goes away.
    yvtest::TempDir dir{"yvdb"};
    YVDBManager db;
};

// ---- Sync-folder configuration ----

TEST_F(DBTables, LastSyncTimeIsTheFirstRowsAndNullOnAnEmptyTable)
{
    EXPECT_FALSE(db.getLastSyncTime());
    // Setting the time on an empty table succeeds but adds no row to hold it, which the null list
    // after it shows.
    EXPECT_TRUE(db.setLastSyncTime(YVDBManager::Date(1000s)));
    EXPECT_FALSE(db.getAllLocalSyncInfos());

    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("a", "/A")));
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("b", "/B")));
    // The half second checks that fractions survive. 1,700,000,123,500 ms is stored as
    // 1,700,000,123.5 seconds, and .5 is exact in a double, so the comparisons below need no
    // tolerance.
    const auto date = YVDBManager::Date(1'700'000'123'500ms);
    ASSERT_TRUE(db.setLastSyncTime(date));
    EXPECT_EQ(db.getLastSyncTime(), date);
    const auto rows = db.getAllLocalSyncInfos();
    ASSERT_TRUE(rows);
    // The time is written to both rows, although the getter answers from the first one.
    for (const auto& row : *rows)
        EXPECT_EQ(row.lastTime, 1'700'000'123.5);
    // Clearing the time does not bring back the null of an empty table: with rows present the
    // getter answers the epoch, Date{}.
    ASSERT_TRUE(db.setLastSyncTime(std::nullopt));
    EXPECT_EQ(db.getLastSyncTime(), YVDBManager::Date{});
}

// The configuration rows are read for every finished transfer and kept a short while: each write through the
// manager is seen by the next read at once, another connection's once the kept rows are old enough.
TEST_F(DBTables, ConfigurationRowsReadAgainFollowEveryWrite)
{
    // Reads the rows through the manager and marks each one that has a last sync time with "@", so
    // one list of strings shows both which rows exist and whether the time reached them. The null
    // answer of an empty table becomes an empty list.
    const auto paths = [&] {
        std::vector<std::string> seen;
        for (const auto& row : db.getAllLocalSyncInfos().value_or(std::vector<YVLocalSyncInfo>{}))
            seen.push_back(row.serverPath() + (row.lastTime > 0 ? "@" : ""));
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    // The steps build on one another and must stay in this order. For example, "rewritten by id"
    // reads the row "/B" with the time set a step earlier, which is why the result is "/C@" and
    // not "/C".
    const struct
    {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> expected;
    } steps[] = {
        {"added", [&] { ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("a", "/A"))); }, {"/A"}},
        {"another added", [&] { ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("b", "/B"))); }, {"/A", "/B"}},
        {"last sync time", [&] { ASSERT_TRUE(db.setLastSyncTime(YVDBManager::Date(1000s))); }, {"/A@", "/B@"}},
        {"rewritten by id",
         [&] {
             auto row = *db.getLocalSyncInfo("/B");
             row.setServerPath("/C");
             ASSERT_TRUE(db.updateRowsById({}, {row}));
         },
         {"/A@", "/C@"}},
        {"deleted", [&] { ASSERT_TRUE(db.deleteSyncInfoBySyncNo(db.getLocalSyncInfo("/A")->ID())); }, {"/C@"}},
        {"all deleted", [&] { ASSERT_TRUE(db.deleteAllLocalSyncInfos()); }, {}},
    };
    for (const auto& step : steps) {
        // Reading just before the write makes the manager hold the rows as they were. Without this
        // the read after the write could come straight from the table, and rows kept too long
        // would go unnoticed.
        paths();
        // A failed ASSERT inside a step returns from its lambda, not from the test. The loop goes
        // on, and the comparison below reports the step by name.
        step.write();
        EXPECT_EQ(paths(), step.expected) << step.name;
    }

    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("d", "/D")));
    // This read also fills the kept rows with "/D", so the delete by the other connection finds
    // the manager holding something out of date.
    EXPECT_EQ(paths(), std::vector<std::string>{"/D"});
    // This connection goes around the manager, so the manager gets no direct notice of the delete
    // and has to look at the file again.
    auto other = openKeyed(dir / "DriveSync.db");
    ASSERT_TRUE(other && other->execute("DELETE FROM \"" + std::string(YVLocalSyncInfo::tableNewName()) + "\""));
    // Until kSeenWithoutLock has passed the manager may still answer with the rows it kept. The
    // extra 50 ms keep the read clear of that limit.
    std::this_thread::sleep_for(YVDBManager::kSeenWithoutLock + 50ms);
    EXPECT_TRUE(paths().empty());
}

TEST_F(DBTables, SyncInfoWithoutKeyReplacesTheRowOfItsServerPathInEitherForm)
{
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("", kDecomposed)));
    // The id is remembered to show later that the second write changed this row, and did not
    // delete it and add another.
    const int32_t id = db.getLocalSyncInfo(kDecomposed)->ID();
    // A first insert writes sync number 0; deleting by the id still finds the row.
    EXPECT_EQ(db.getLocalSyncInfo(kDecomposed)->storedSyncNo(), 0);

    YVLocalSyncInfo again = syncInfo("", "/x");
    again.setServerPath(kDecomposed);
    again.topic = "topic";
    YVLocalSyncInfo composed;
    composed.topic = "topic";
    composed.setLocalPath("/Root/x");
    // Setting the path stores it decomposed; the lookup of the precomposed form still matches.
    composed.setServerPath(kComposed);
    // This record has no key either, so the row is found by its server path. One row remains, with
    // the old id and the new topic.
    ASSERT_TRUE(db.addOrUpdateSyncInfo(composed));
    const auto rows = db.getAllLocalSyncInfos();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().ID(), id);
    EXPECT_EQ(rows->front().topic, "topic");
    // The rewrite also fills in the sync number: 0 after the first insert, now equal to the row's
    // id.
    EXPECT_EQ(rows->front().storedSyncNo(), id);
    EXPECT_TRUE(db.getLocalSyncInfo(kComposed));

    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("n", "/New")));
    EXPECT_TRUE(db.deleteSyncInfoBySyncNo(db.getLocalSyncInfo("/New")->ID()));
    EXPECT_FALSE(db.getLocalSyncInfo("/New"));
}

// A row written without a key takes its key later in place; a key not yet stored at a path whose row has a
// key of its own is a row of its own.
TEST_F(DBTables, SyncInfoWithANewKeyReplacesTheKeylessRowOfItsPath)
{
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("", "/Docs")));
    const int32_t id = db.getLocalSyncInfo("/Docs")->ID();
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("kd", "/Docs")));
    // A row count of 1 would also result from deleting the keyless row and adding a keyed one. The
    // unchanged id is what shows that the row itself took the key.
    auto rows = db.getAllLocalSyncInfos();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().ID(), id);
    EXPECT_EQ(rows->front().resourceKey, "kd");

    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("other", "/Docs")));
    rows = db.getAllLocalSyncInfos();
    EXPECT_EQ(rows->size(), 2u);
}

// A folder lookup has two parts with different rules: the folder's own row must match exactly,
// while rows below it match without regard to ASCII case. So "/A/B" finds "/a/b/x" but not "/a/b",
// and "/A/BC" is left out because no slash follows the "B". Each row's key is its own path, so no
// write replaces another row.
TEST_F(DBTables, SyncInfoLookupsFollowThePathRules)
{
    for (const char* path :
         {"/A/B", "/A/B/x", "/a/b/x", "/a/b", "/A/BC", "/AxB/x", "/A_B", "/it's/100%", "/it's/100%/z"})
        ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo(path, path, path[1] == 'A' ? 4 : 1)));
    auto serverPaths = [](const auto& rows) {
        return pathsOf(rows, [](const YVLocalSyncInfo& r) { return r.serverPath(); });
    };
    // "_", "%" and the quote have to count as plain characters. Taken as a LIKE wildcard, the "_"
    // in "/A_B" would also bring in "/AxB/x".
    const struct
    {
        std::string path;
        std::vector<std::string> found;
    } cases[] = {
        {"/A/B", {"/A/B", "/A/B/x", "/a/b/x"}},
        {"/A_B", {"/A_B"}},
        {"/it's/100%", {"/it's/100%", "/it's/100%/z"}},
        {"/nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverPaths(db.getLocalSyncInfosLikeServerPath(c.path)), c.found) << c.path;
    // An empty path is answered with null, so it cannot turn into a pattern that matches
    // everything below "/".
    EXPECT_FALSE(db.getLocalSyncInfosLikeServerPath(""));
    // The single-row lookup compares case exactly: "/A/B" and "/a/b" both exist, yet "/a/B" finds
    // neither.
    EXPECT_FALSE(db.getLocalSyncInfo("/a/B"));
    // The setup gave target 4 to the five paths whose first letter is an upper-case "A" and target
    // 1 to the other four.
    EXPECT_EQ(serverPaths(db.getLocalSyncInfosByTarget(4)),
              (std::vector<std::string>{"/A/B", "/A/B/x", "/A/BC", "/A_B", "/AxB/x"}));
    // Target 10 must not be counted as target 1, so the count below stays at the four rows from
    // the setup.
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("k10", "/ten", 10)));
    EXPECT_EQ(db.getLocalSyncInfosByTarget(1)->size(), 4u);
}

// The first delete carries a key and no path, the second a path and no key, so each can find its
// row in just one way.
TEST_F(DBTables, SyncInfoDeletesByKeyOrByLocalPath)
{
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("k", "/K")));
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("", "/P")));
    // With the paths left empty, the key "k" is the one thing that can identify the row.
    YVLocalSyncInfo byKey;
    byKey.resourceKey = "k";
    ASSERT_TRUE(db.deleteSyncInfo(byKey));
    YVLocalSyncInfo byPath;
    byPath.setLocalPath("/Root/P");
    ASSERT_TRUE(db.deleteSyncInfo(byPath));
    EXPECT_FALSE(db.getAllLocalSyncInfos());
    ASSERT_TRUE(db.addOrUpdateSyncInfo(syncInfo("k", "/K")));
    EXPECT_TRUE(db.deleteAllLocalSyncInfos());
    EXPECT_FALSE(db.getAllLocalSyncInfos());
}

// ---- File records ----

TEST_F(DBTables, FileRecordsAreFoundByKeyOrByPathAndOverwrittenInPlace)
{
    EXPECT_FALSE(db.getAllFileInformations());
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("", kDecomposed)));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("key", "/old")));
    const int32_t keyedId = db.getFileInfoByResKey("key")->ID;

    auto composed = fileRecord("", kComposed);
    composed.fileSize = 7;
    ASSERT_TRUE(db.addOrUpdateFileInfomation(composed));
    // The path differs from the stored "/old" but the key is the same. The key decides, so the row
    // moves to "/new" and keeps its id.
    auto moved = fileRecord("key", "/new");
    moved.storeState = 2;
    ASSERT_TRUE(db.addOrUpdateFileInfomation(moved));

    // Four writes leave two rows: the composed record replaced the decomposed one by path, and the
    // moved record replaced the other by key.
    EXPECT_EQ(db.getAllFileCount(), 2);
    EXPECT_EQ(db.getFileInfoByRelativePath(kComposed)->fileSize, 7);
    EXPECT_EQ(db.getFileInfoByResKey("key")->ID, keyedId);
    EXPECT_EQ(db.getFileInfoByResKey("key")->relativePath(), "/new");
    EXPECT_FALSE(db.getFileInfoByRelativePath("/old"));
    // Of the two rows, the one given a store state of 2 is listed; the other never had its store
    // state set.
    EXPECT_EQ(relativePaths(db.getAllCacheStatusFileInfos()), std::vector<std::string>{"/new"});
    // The lookup takes the composed form but the answer holds the decomposed one, because paths
    // are stored that way.
    EXPECT_EQ(relativePaths(db.getFileInfosWithRelativePath(kComposed)), std::vector<std::string>{kDecomposed});
}

// An empty batch answers false. Otherwise each record is matched like a single write, including
// against records earlier in the same batch.
TEST_F(DBTables, WriteOfManyUpdatesExistingRowsInsteadOfAddingDuplicates)
{
    EXPECT_FALSE(db.insertFileInfos({}));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("k1", "/one")));
    auto update = fileRecord("k1", "/one");
    update.fileSize = 11;
    auto keyless = fileRecord("", "/two");
    auto keylessAgain = fileRecord("", "/two");
    keylessAgain.fileSize = 22;
    // Three rows result from the five records written: "k1" is updated, "k3" is added, and the
    // second keyless "/two" overwrites the first, which leaves the size 22.
    ASSERT_TRUE(db.insertFileInfos({update, fileRecord("k3", "/three"), keyless, keylessAgain}));
    EXPECT_EQ(db.getAllFileCount(), 3);
    EXPECT_EQ(db.getFileInfoByResKey("k1")->fileSize, 11);
    EXPECT_EQ(db.getFileInfoByRelativePath("/two")->fileSize, 22);
}

// A rewrite of a row sets every column whether or not its indexed ones (path, file number) change, and the
// lookups by key, path and file number find it by its new values only.
TEST_F(DBTables, RewritesOfARowSetEveryColumnWhicheverIndexedOnesChange)
{
    struct Case
    {
        const char* name;
        std::string path;
        int64_t number;
    };
    auto first = fileRecord("k", "/a/f");
    first.systemFileNumber = 7;
    ASSERT_TRUE(db.addOrUpdateFileInfomation(first));
    const int32_t id = db.getFileInfoByResKey("k")->ID;
    // Each case is compared with the row the case before it left, so the order matters. From path
    // "/a/f" and number 7, the rows in turn change nothing, the path, the number, both, and again
    // nothing.
    const Case cases[] = {
        {"nothing indexed changes", "/a/f", 7}, {"the path changes", "/a/g", 7},
        {"the file number changes", "/a/g", 8}, {"both change", "/b/h", 9},
        {"the same again", "/b/h", 9},
    };
    // The other columns get new values in every round, also when path and number stay the same. In
    // the fifth round the size is 5, the revision 105 and the time "t5", so a column left
    // unwritten would show its value from the fourth.
    int64_t turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto write = fileRecord("k", c.path);
        write.systemFileNumber = c.number;
        write.fileSize = ++turn;
        write.storeState = turn;
        write.revision = 100 + turn;
        write.fileTime = "t" + std::to_string(turn);
        ASSERT_TRUE(db.addOrUpdateFileInfomation(write));
        EXPECT_EQ(db.getAllFileCount(), 1);
        // The same row is fetched in three ways. An index that missed the rewrite would make its
        // lookup fail or return another row, even if the row itself were right.
        for (const auto& found : {db.getFileInfoByResKey("k"), db.getFileInfoByRelativePath(c.path),
                                  db.getFileInfoByFileNumber(c.number)}) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->ID, id);
            EXPECT_EQ(found->relativePath(), c.path);
            EXPECT_EQ(found->parentPath(), write.parentPath());
            EXPECT_EQ(found->fileName(), write.fileName());
            EXPECT_EQ(found->systemFileNumber, c.number);
            EXPECT_EQ(found->fileSize, turn);
            EXPECT_EQ(found->storeState, turn);
            EXPECT_EQ(found->revision, 100 + turn);
            EXPECT_EQ(found->fileTime, write.fileTime);
        }
    }
    // The paths and file numbers used on the way must no longer lead to the row; it ended at
    // "/b/h" with number 9.
    EXPECT_FALSE(db.getFileInfoByRelativePath("/a/f"));
    EXPECT_FALSE(db.getFileInfoByRelativePath("/a/g"));
    EXPECT_FALSE(db.getFileInfoByFileNumber(7));
    EXPECT_FALSE(db.getFileInfoByFileNumber(8));
}

// A keyless write stores no key (NULL), also over a row another writer left with an empty text as its key.
TEST_F(DBTables, AKeylessRewriteStoresNoKeyOverAnEmptyOne)
{
    auto other = openKeyed(dir / "DriveSync.db");
    ASSERT_TRUE(other);
    const std::string table = YVFileInformationDB::tableNewName();
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("", "/n")));
    // Written past the manager to get an empty text into the key column, which differs from NULL
    // in SQL.
    ASSERT_TRUE(other->execute("UPDATE \"" + table + "\" SET resourceKey = '' WHERE relativePath = '/n'"));
    auto keyless = fileRecord("", "/n");
    keyless.fileSize = 3;
    ASSERT_TRUE(db.addOrUpdateFileInfomation(keyless));
    // Starts at -1, a value count(*) cannot return, so a result that was never filled in cannot
    // pass for a count.
    int64_t rows = -1;
    ASSERT_TRUE(other->queryInt("SELECT count(*) FROM \"" + table +
                                    "\" WHERE relativePath = '/n' AND resourceKey IS NULL AND fileSize = 3",
                                rows));
    EXPECT_EQ(rows, 1);
    // The query above counts just the rewritten row. This counts the whole table, to show that no
    // second row was added next to the one with the empty key.
    EXPECT_EQ(countRows(*other, table), 1);
}

// A record written alone is committed before the write answers: another connection (or the next start
// after a crash) reads it at once, and a refused one leaves the rows written before it.
TEST_F(DBTables, ARecordWrittenAloneIsCommittedBeforeTheWriteAnswers)
{
    auto other = openKeyed(dir / "DriveSync.db");
    ASSERT_TRUE(other);
    const std::string table = YVFileInformationDB::tableNewName();
    // The trigger is part of the database file, so it also fires for inserts made by the manager's
    // connection. RAISE(ABORT) makes the insert of "/bad" fail while other paths go through.
    ASSERT_TRUE(other->execute("CREATE TRIGGER refused BEFORE INSERT ON \"" + table +
                               "\" WHEN NEW.relativePath = '/bad' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("a", "/a")));
    EXPECT_EQ(countRows(*other, table), 1);
    EXPECT_FALSE(db.addOrUpdateFileInfomation(fileRecord("bad", "/bad")));
    // A write right after the refused one must work, so the refusal may not leave a transaction
    // open or the manager unable to write. The count of 2 is the rows "/a" and "/b".
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("b", "/b")));
    EXPECT_EQ(countRows(*other, table), 2);
}

// Every write of an item finds the row the writes before it left, whichever call made them.
TEST_F(DBTables, WritesOfManyAddNoRowForAnItemWrittenBefore)
{
    // Takes the record by value and returns the changed copy. The sizes 1 to 9 number the writes,
    // so the size found at the end tells which write came last.
    auto sized = [](YVFileInformationDB info, int64_t size) {
        info.fileSize = size;
        return info;
    };
    // A new key twice in one batch, then again in the next batch.
    ASSERT_TRUE(db.insertFileInfos({sized(fileRecord("n1", "/n1"), 1), sized(fileRecord("n1", "/n1-moved"), 2)}));
    // The batch before left one row at "/n1-moved" with size 2. This write has to find it by key
    // in a later batch and move it to "/n1-again".
    ASSERT_TRUE(db.insertFileInfos({sized(fileRecord("n1", "/n1-again"), 3)}));
    // A key and a keyless path first written one row at a time, then in a batch.
    ASSERT_TRUE(db.addOrUpdateFileInfomation(sized(fileRecord("s1", "/s1"), 4)));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(sized(fileRecord("", kDecomposed), 5)));
    // The second record is keyless and composed, while its row was written in the decomposed form;
    // it must still replace it, leaving size 7.
    ASSERT_TRUE(db.insertFileInfos({sized(fileRecord("s1", "/s1"), 6), sized(fileRecord("", kComposed), 7)}));
    // A batch first, then one row at a time.
    ASSERT_TRUE(db.insertFileInfos({sized(fileRecord("b1", "/b1"), 8)}));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(sized(fileRecord("b1", "/b1"), 9)));

    // Nine records went in for four items: "n1", "s1", "b1" and the keyless path.
    EXPECT_EQ(db.getAllFileCount(), 4);
    const std::vector<std::tuple<std::string, std::string, int64_t>> expected{
        {"n1", "/n1-again", 3}, {"s1", "/s1", 6}, {"b1", "/b1", 9}};
    for (const auto& [key, path, size] : expected) {
        SCOPED_TRACE(key);
        const auto row = db.getFileInfoByResKey(key);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->relativePath(), path);
        EXPECT_EQ(row->fileSize, size);
    }
    EXPECT_EQ(db.getFileInfoByRelativePath(kDecomposed)->fileSize, 7);
}

// Rows that already share a key (left by an earlier version) stay as they are but the first, which the
// lookups answer.
TEST_F(DBTables, WriteOfAKeyTwoRowsHoldOverwritesTheFirst)
{
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("dup", "/first")));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord("other", "/second")));
    // A write by key would overwrite the row that already has "dup" and never create a second one.
    // Updating by row id does no such matching, so it is used to bring about two rows with one
    // key.
    auto second = *db.getFileInfoByResKey("other");
    second.resourceKey = "dup";
    ASSERT_TRUE(db.updateRowsById({second}, {}));
    // Taken now, because the write below changes this row's path and "/first" will no longer find
    // it.
    const int32_t firstId = db.getFileInfoByRelativePath("/first")->ID;

    auto write = fileRecord("dup", "/written");
    write.fileSize = 5;
    ASSERT_TRUE(db.insertFileInfos({write}));
    EXPECT_EQ(db.getAllFileCount(), 2);
    const auto written = db.getFileInfoByRelativePath("/written");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->ID, firstId);
    EXPECT_EQ(written->fileSize, 5);
    // The second row must keep both its path and the shared key, so the write touched one row and
    // not every row with that key.
    EXPECT_EQ(db.getFileInfoByRelativePath("/second")->resourceKey, "dup");
}

// Deleting a folder follows the matching of the lookups: the folder's own row by exact case, the
// rows below it by ASCII case-insensitive match, with "_" and "%" taken literally. Of the 14 rows,
// "/A/B" removes four ("/A/b/y" among them, but not "/A/b"), "/A/B_C" two and "/A/100%" two, which
// leaves six.
TEST_F(DBTables, FolderDeleteRemovesTheFolderAndBelowWithLiteralCharactersAndAsciiCase)
{
    const char* rows[] = {"/A/B",   "/A/B/doc", "/A/B/doc/x", "/A/BC",    "/A/BC/x", "/A/b",      "/A/b/y",
                          "/A/BxC", "/A/BxC/z", "/A/B_C",     "/A/B_C/w", "/A/100%", "/A/100%/v", "/A/100x/u"};
    for (const char* path : rows)
        ASSERT_TRUE(db.addOrUpdateFileInfomation(fileRecord(path, path)));
    ASSERT_TRUE(db.deleteFileInfomationByPath("/A/B", true));
    ASSERT_TRUE(db.deleteFileInfomationByPath("/A/B_C", true));
    // The record is marked as a folder and has no key, so its path decides and "/A/100%/v" goes
    // with it. "/A/100x/u" stays, since "%" is no wildcard here.
    ASSERT_TRUE(db.deleteFileInfomation(fileRecord("", "/A/100%", 1)));
    EXPECT_EQ(relativePaths(db.getAllFileInformations()),
              (std::vector<std::string>{"/A/100x/u", "/A/BC", "/A/BC/x", "/A/BxC", "/A/BxC/z", "/A/b"}));
    // A folder record without a path would match everything below "/": nothing is deleted.
    EXPECT_FALSE(db.deleteFileInfomation(fileRecord("", "", 1)));
    EXPECT_FALSE(db.deleteFileInfomationByPath("", true));
    EXPECT_EQ(db.getAllFileCount(), 6);
    // A file record goes by its key, or by its path when it has none.
    ASSERT_TRUE(db.deleteFileInfomation(fileRecord("/A/BC", "/elsewhere")));
    // With false the path is treated as a file's, and just the row at exactly that path goes.
    ASSERT_TRUE(db.deleteFileInfomationByPath("/A/b", false));
    EXPECT_EQ(relativePaths(db.getAllFileInformations()),
              (std::vector<std::string>{"/A/100x/u", "/A/BC/x", "/A/BxC", "/A/BxC/z"}));
    EXPECT_TRUE(db.deleteAllFileInfos());
    EXPECT_EQ(db.getAllFileCount(), 0);
}

TEST_F(DBTables, EachFileRecordIsHandedOnAsTheWholeListHasIt)
{
    std::vector<YVFileInformationDB> seen;
    const auto visit = [&seen](const YVFileInformationDB& row) { seen.push_back(row); };
    // An empty table is a successful visit of no rows, unlike getAllFileInformations, which
    // answers null for it.
    EXPECT_TRUE(db.forEachFileInformation(visit));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(db.fileInformationRoom(), 0);

    auto file = fileRecord("k1", "/A/file");
    file.fileTime = "2024.02.01 10:00:00";
    file.systemFileNumber = 77;
    file.fileSize = 5;
    file.isLocked = 1;
    file.storeState = 3;
    file.syncInfoType = 2;
    file.virusType = 4;
    file.uploadCount = 6;
    file.revision = 9;
    // Rows of one visit share one record: a later row with empty fields must not keep an earlier one's.
    for (const auto& row : {file, fileRecord("", kComposed + "/doc"), fileRecord("k3", "/A", 1)})
        ASSERT_TRUE(db.addOrUpdateFileInfomation(row));
    // Removing the first row and adding it again makes the ids differ from the row count: ids 1, 2
    // and 3 were given out, and the record comes back as 4.
    ASSERT_TRUE(db.deleteFileInfomation(fileRecord("k1", "/A/file")));
    ASSERT_TRUE(db.addOrUpdateFileInfomation(file));

    EXPECT_TRUE(db.forEachFileInformation(visit));
    const auto all = db.getAllFileInformations();
    ASSERT_TRUE(all);
    // Compares whole records and their order, so a field the visit left out or carried over from
    // another row would show.
    EXPECT_EQ(seen, *all);
    EXPECT_EQ(relativePaths(seen), (std::vector<std::string>{"/A", "/A/file", kDecomposed + "/doc"}));
    // Three rows but a room of 4: the value follows the highest id, not the number of rows.
    EXPECT_EQ(db.fileInformationRoom(), 4);

    // The counts the read found serve until a write; then the table is counted again.
    const std::array<int64_t, 4> oneInGroups{0, 0, 1, 0};
    // The total exceeds the sum of the groups. One row has type 2; the other two never had a type
    // set and fall into none of the four groups, yet they count in the total.
    EXPECT_EQ(db.getFileCounts().all, 3);
    EXPECT_EQ(db.getFileCounts().byTarget, oneInGroups);
    // Removes "/A" and "/A/file". The counts kept from the visit would still say 3 and one in
    // group 2, so the checks below fail if a delete does not discard them.
    ASSERT_TRUE(db.deleteFileInfomationByPath("/A", true));
    EXPECT_EQ(db.getFileCounts().all, 1);
    EXPECT_EQ(db.getFileCounts().byTarget, (std::array<int64_t, 4>{}));
    auto mine = fileRecord("k9", "/mine");
    mine.syncInfoType = 0;
    ASSERT_TRUE(db.addOrUpdateFileInfomation(mine));
    // The visit is repeated for the counts it leaves behind, this time after an insert; the rows
    // it appends to the list are not looked at again.
    EXPECT_TRUE(db.forEachFileInformation(visit));
    EXPECT_EQ(db.getFileCounts().all, 2);
    EXPECT_EQ(db.getFileCounts().byTarget, (std::array<int64_t, 4>{1, 0, 0, 0}));
}

// The first letter decides the group: the four rows below "/P" or "/p" get type 0 and file number
// 5, the row below "/Q" gets type 2 and number 0.
TEST_F(DBTables, ParentLookupsAndCountsFollowTheRules)
{
    for (const char* path : {"/P/a", "/P/b", "/P/sub/c", "/p/sub/d", "/Q/e"}) {
        auto record = fileRecord(path, path);
        record.syncInfoType = path[1] == 'Q' ? 2 : 0;
        record.systemFileNumber = path[1] == 'Q' ? 0 : 5;
        ASSERT_TRUE(db.addOrUpdateFileInfomation(record));
    }
    // The exact parent lookup returns direct children. "/P/sub/c" has the parent "/P/sub" and is
    // left out, while the lookup after it includes everything deeper, and in either ASCII case.
    EXPECT_EQ(relativePaths(db.getFileInfosWithParentPath("/P")), (std::vector<std::string>{"/P/a", "/P/b"}));
    EXPECT_EQ(relativePaths(db.getFileInfosLikeParentPath("/P")),
              (std::vector<std::string>{"/P/a", "/P/b", "/P/sub/c", "/p/sub/d"}));
    EXPECT_EQ(relativePaths(db.getFileInfosLikeRelativePath("/P/sub")),
              (std::vector<std::string>{"/P/sub/c", "/p/sub/d"}));
    EXPECT_FALSE(db.getFileInfosWithParentPath("/none"));
    EXPECT_FALSE(db.getFileInfosLikeParentPath(""));
    EXPECT_EQ(db.getFileCount(0), 4);
    EXPECT_EQ(db.getFileCount(2), 1);
    // All the counts in one read equal the counts one by one.
    const auto counts = db.getFileCounts();
    EXPECT_EQ(counts.all, db.getAllFileCount());
    // Runs over the four slots of byTarget and compares each with its own query, so the combined
    // read cannot drift from the single ones.
    for (int64_t target = 0; target < 4; ++target)
        EXPECT_EQ(counts.byTarget[static_cast<std::size_t>(target)], db.getFileCount(target)) << target;
    EXPECT_EQ(counts.byTarget, (std::array<int64_t, 4>{4, 0, 1, 0}));
    EXPECT_FALSE(db.getFileInfoByFileNumber(-1));
    // File number 0 is looked up like any other number and finds the one row that has it; it does
    // not stand for "none".
    EXPECT_EQ(db.getFileInfoByFileNumber(0)->relativePath(), "/Q/e");
    EXPECT_FALSE(db.getFileInfoByResKey(""));
    EXPECT_FALSE(db.getFileInfoByRelativePath(""));
}

// After closing, lists and single rows come back null, counts come back 0 and writes come back
// false. Adding the index is the exception: it answers true even with no database open.
TEST_F(DBTables, WithNoOpenDatabaseReadsAnswerNullAndWritesNo)
{
    db.closeDB();
    EXPECT_FALSE(db.getAllFileInformations());
    EXPECT_FALSE(db.getFileInfoByResKey("k"));
    EXPECT_EQ(db.getAllFileCount(), 0);
    EXPECT_EQ(db.getFileCounts().all, 0);
    EXPECT_FALSE(db.addOrUpdateFileInfomation(fileRecord("k", "/a")));
    EXPECT_FALSE(db.insertFileInfos({fileRecord("k", "/a")}));
    EXPECT_TRUE(db.addFileInformationDBIndex());
    EXPECT_FALSE(db.getLastSyncTime());
    EXPECT_FALSE(db.setLastSyncTime(std::nullopt));
    EXPECT_FALSE(db.addOrUpdateFailItem(failItem("k", "/a", "/a")));
    EXPECT_FALSE(db.getAllFailItems());
}

// ---- Failed items ----

TEST_F(DBTables, FailedItemsReplaceByKeyThenServerPathThenLocalPath)
{
    EXPECT_FALSE(db.getAllFailItems());
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("k", "/L/a", "/S/a")));
    // The key matches the first row although both paths differ, so that row is replaced. This is
    // why "/L/a" is no longer found below.
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("k", "/L/moved", "/S/moved", 21)));
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("", "/L/c", kDecomposed)));
    // Neither record has a key and the local paths differ, so the server path decides; its two
    // forms count as the same path.
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("", "/L/c2", kComposed, 22)));
    // Items recorded by local path only: each path keeps its own row.
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("", "/L/x", "", 110)));
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("", "/L/y", "", 44)));
    // Replaces the row of "/L/x" and leaves "/L/y" alone. If the empty server path were used for
    // matching, all three of these writes would fall on one row.
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("", "/L/x", "", 111)));

    const auto rows = db.getAllFailItems();
    ASSERT_EQ(rows->size(), 4u);
    // Turns a missing row into -1, a code no item here has, so a missing row and a wrong code are
    // both reported as a plain mismatch.
    auto codeOf = [&](const std::string& localPath) {
        const auto row = db.getFailItemByPath(localPath);
        return row ? row->errCode : -1;
    };
    EXPECT_EQ(codeOf("/L/moved"), 21);
    EXPECT_EQ(codeOf("/L/a"), -1);
    EXPECT_EQ(codeOf("/L/c2"), 22);
    EXPECT_EQ(codeOf("/L/x"), 111);
    EXPECT_EQ(codeOf("/L/y"), 44);
}

// The folder "/A/B" takes its own row, "/A/B/x" and, without regard to case, "/A/b/z". "/A/B_C"
// has no row of its own but still takes "/A/B_C/y", and not "/A/BxC/y".
TEST_F(DBTables, FailedItemRemovalsFollowThePathRules)
{
    for (const char* path : {"/A/B", "/A/B/x", "/A/BC", "/A/B_C/y", "/A/BxC/y", "/A/b/z"})
        ASSERT_TRUE(db.addOrUpdateFailItem(failItem(path, path, path)));
    ASSERT_TRUE(db.removeFailItemByFolderPath("/A/B"));
    ASSERT_TRUE(db.removeFailItemByFolderPath("/A/B_C"));
    auto localPaths = [&] {
        return pathsOf(db.getAllFailItems(), [](const YVFailItemInfo& r) { return r.localPath(); });
    };
    EXPECT_EQ(localPaths(), (std::vector<std::string>{"/A/BC", "/A/BxC/y"}));
    // An empty path is refused in both removals, and the two rows that are left stay for the steps
    // below.
    EXPECT_FALSE(db.removeFailItemByFolderPath(""));
    EXPECT_FALSE(db.removeFailItemByPath(""));
    ASSERT_TRUE(db.removeFailItemByPath("/A/BC"));
    YVFailItemInfo byKey;
    byKey.resourceKey = "/A/BxC/y";
    ASSERT_TRUE(db.removeFailItem(byKey));
    EXPECT_TRUE(localPaths().empty());
}

// The steps share three rows with the codes 1, 100 and 46 and depend on the order in which they
// change them.
TEST_F(DBTables, FailedItemCodesNumbersAndKeys)
{
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("a", "/a", "/a", 1)));
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("b", "/b", "/b", 100)));
    auto withNumber = failItem("c", "/c", "/c", 46);
    withNumber.fileNumber = -1;
    ASSERT_TRUE(db.addOrUpdateFailItem(withNumber));

    EXPECT_FALSE(db.getFailItemsByFileNumber(std::numeric_limits<int64_t>::max()));
    // -1 is an ordinary file number here and finds the one item that was given it; the other two
    // left theirs unset.
    EXPECT_EQ(db.getFailItemsByFileNumber(-1)->size(), 1u);
    EXPECT_EQ(db.getFailItemsByResourceKey("b")->front().errCode, 100);
    EXPECT_FALSE(db.getFailItemsByResourceKey(""));
    EXPECT_EQ(db.getFailItemsByErrCodeExcept(100)->size(), 2u);

    // The new code comes first and the old one second: rows with code 1 become 100. That leaves
    // the row with 46 as the one whose code is not 100.
    ASSERT_TRUE(db.updateItemsErrCode(100, 1));
    EXPECT_EQ(db.getFailItemsByErrCodeExcept(100)->size(), 1u);
    ASSERT_TRUE(db.updateItemsErrCode(100, 1)); // no code 1 left: still YES
    // The code named is the one that stays. The row with 46 is removed and the two rows that now
    // have 100 remain.
    ASSERT_TRUE(db.removeFailItemsByErrCodeExcept(100));
    EXPECT_EQ(db.getAllFailItems()->size(), 2u);
    ASSERT_TRUE(db.removeAllFailItems());
    EXPECT_FALSE(db.getAllFailItems());
}

// Every pass clears the failed items: with none there, the database files stay as they are.
TEST_F(DBTables, ClearingNoFailedItemWritesNothing)
{
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("a", "/A", "/A")));
    ASSERT_TRUE(db.removeAllFailItems());
    EXPECT_FALSE(db.getAllFailItems());
    // Joins the bytes of the main file and of the write-ahead log, because in WAL mode a commit
    // goes to the log first and may leave the main file as it was. A log that does not exist adds
    // nothing.
    const auto contents = [&] {
        std::string bytes;
        for (const char* name : {"DriveSync.db", "DriveSync.db-wal"}) {
            std::ifstream in(dir / name, std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    };
    const std::string before = contents();
    // Two empty strings would compare equal, so this makes sure the files were really read.
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(db.removeAllFailItems());
    EXPECT_EQ(contents(), before);
}

// The failed-item table of an earlier layout, as the older program wrote it.
constexpr const char* kLegacyFailItemTable =
    "CREATE TABLE tb_sync_failItem (id INTEGER PRIMARY KEY ASC AUTOINCREMENT, syncNo INTEGER, syncType INTEGER, "
    "errCode INTEGER, isDir INTEGER, localPath TEXT, serverPath TEXT, resourceKey TEXT, parentResourceKey TEXT, "
    "lastTime REAL, fileNumber INTEGER)";
// The values follow the column order in insertFailedRow and describe the same item as the one the
// manager writes in the test below: code 14, key "k7", file number 7. Both must agree, since the
// same lookups check either.
constexpr const char* kFailedRowValues = "(14, '/L/a', '/S/a', 'k7', 7)";

// Lookups that take no lock trust an earlier look for a short while; another connection's commit is seen after it.
void waitPastLockFreeLooks()
{
    std::this_thread::sleep_for(YVDBManager::kSeenWithoutLock + std::chrono::milliseconds(50));
}

// Names the five columns that the current and the earlier table share, so the same statement fills
// either one.
bool insertFailedRow(YVSqlDatabase& db, const std::string& table)
{
    return db.execute("INSERT INTO \"" + table +
                      "\" (errCode, localPath, serverPath, resourceKey, fileNumber) VALUES " + kFailedRowValues);
}

// Most items never failed, so the manager learns that the failed-item table is empty and then neither
// looks a row up nor takes a write transaction to delete one. Each way a row can reach the file after
// that must be seen by the next lookup; once the row is removed, the empty table is learned again.
TEST(FailedItemsOfAnEmptyTable, ARowThatArrivesLaterIsFoundAndItsRemovalIsLearned)
{
    const std::string table = YVFailItemInfo::tableNewName();
    struct Case
    {
        const char* name;
        // Runs before the first lookup, with the manager's file and a second file.
        std::function<void(YVDBManager&, const fs::path&, const fs::path&)> before;
        std::function<void(YVDBManager&, const fs::path&, const fs::path&)> write;
        // Another connection's commit, which lookups that take no lock see once their last look is old enough.
        bool seenLater = false;
    };
    // The lambda is called on the spot, so the item can be completed with its file number and
    // still be const.
    const auto item = [] {
        auto failed = failItem("k7", "/L/a", "/S/a");
        failed.fileNumber = 7;
        return failed;
    }();
    const Case cases[] = {
        {"this manager", {}, [&](YVDBManager& db, auto&, auto&) { ASSERT_TRUE(db.addOrUpdateFailItem(item)); }},
        {"another manager of the file",
         {},
         [&](YVDBManager&, const fs::path& path, auto&) {
             // A second manager keeps its own knowledge of the table. The first one learns of this
             // row from the file alone, hence the wait this case asks for.
             YVDBManager other;
             ASSERT_TRUE(other.openDB(path));
             ASSERT_TRUE(other.addOrUpdateFailItem(item));
         },
         true},
        {"another connection",
         {},
         [&](YVDBManager&, const fs::path& path, auto&) {
             auto raw = openKeyed(path);
             ASSERT_TRUE(raw && insertFailedRow(*raw, table));
         },
         true},
        {"conversion of the earlier table",
         [&](YVDBManager&, const fs::path& path, auto&) {
             // The row sits in the earlier table before the first lookup, which must still find
             // nothing: the manager looks at the current table until the conversion.
             auto raw = openKeyed(path);
             ASSERT_TRUE(raw && raw->execute(kLegacyFailItemTable) && insertFailedRow(*raw, "tb_sync_failItem"));
         },
         [&](YVDBManager& db, auto&, auto&) {
             // The conversion runs in the manager under test, so its rows must be visible at once
             // and the case asks for no wait.
             db.migrateDataTo(table, "tb_sync_failItem", YVDBRecordClass::FailItem);
         }},
        {"another connection while closed",
         {},
         [&](YVDBManager& db, const fs::path& path, auto&) {
             // What the manager learned about the table may not outlive closing the database, as
             // rows can be added while it is closed. The other connection is dropped before the
             // manager opens the file again.
             db.closeDB();
             auto raw = openKeyed(path);
             ASSERT_TRUE(raw && insertFailedRow(*raw, table));
             raw.reset();
             ASSERT_TRUE(db.openDB(path));
         }},
        {"another user's file",
         [&](YVDBManager&, auto&, const fs::path& second) {
             // The second file gets its row in advance. The later openDB switches to it without a
             // closeDB, and knowing the first file's table to be empty must not carry over.
             YVDBManager other;
             ASSERT_TRUE(other.openDB(second));
             ASSERT_TRUE(other.addOrUpdateFailItem(item));
             other.closeDB();
         },
         [&](YVDBManager& db, auto&, const fs::path& second) { ASSERT_TRUE(db.openDB(second)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir dir{"yvdb"};
        const fs::path path = dir / "DriveSync.db";
        const fs::path second = dir / "Other.db";
        YVDBManager db;
        ASSERT_TRUE(db.openDB(path));
        // An empty std::function tests false; calling it would throw, so cases that need no
        // preparation are skipped here.
        if (c.before)
            c.before(db, path, second);
        // This lookup is what teaches the manager that the table is empty. Without it the write
        // below would prove nothing about forgetting that again.
        EXPECT_FALSE(db.hasFailItemFor(7, "k7", "/L/a"));
        EXPECT_TRUE(db.removeFailItemByPath("/L/a"));

        c.write(db, path, second);
        if (c.seenLater)
            waitPastLockFreeLooks();
        // Each of the three calls gives one of number, key and local path and leaves the rest at 0
        // or empty, so each has to find the row by itself. The fourth matches in none of them,
        // which shows that the answer is not merely "the table has rows".
        EXPECT_TRUE(db.hasFailItemFor(7, "", ""));
        EXPECT_TRUE(db.hasFailItemFor(0, "k7", ""));
        EXPECT_TRUE(db.hasFailItemFor(0, "", "/L/a"));
        EXPECT_FALSE(db.hasFailItemFor(8, "k8", "/L/b"));
        const auto found = db.getFailItemByPath("/L/a");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->resourceKey, "k7");

        EXPECT_TRUE(db.removeFailItemByPath("/L/a"));
        EXPECT_FALSE(db.getAllFailItems());
        // The row found just before must not be remembered after its removal.
        EXPECT_FALSE(db.hasFailItemFor(7, "k7", "/L/a"));
    }
}

// With the table known to be empty, the deletes and the update that can find nothing take no write
// transaction: they answer as before while another connection holds the database's write lock. That
// connection's commit of a row is seen by the next lookup.
TEST(FailedItemsOfAnEmptyTable, WritesThatCanFindNothingWaitForNoWriteLock)
{
    yvtest::TempDir dir{"yvdb"};
    const fs::path path = dir / "DriveSync.db";
    YVDBManager db;
    ASSERT_TRUE(db.openDB(path));
    ASSERT_TRUE(db.addOrUpdateFailItem(failItem("k7", "/L/a", "/S/a")));
    // Adding a row and clearing the table leaves the manager knowing that it is empty before the
    // other connection takes the lock.
    ASSERT_TRUE(db.removeAllFailItems());

    auto writer = openKeyed(path);
    // BEGIN IMMEDIATE takes the write lock at once, without a write having been made. A write
    // transaction begun by the manager from here on could not get it until the COMMIT below.
    ASSERT_TRUE(writer && writer->execute("BEGIN IMMEDIATE"));
    const struct
    {
        const char* name;
        std::function<bool()> run;
    } writes[] = {
        {"by path", [&] { return db.removeFailItemByPath("/L/a"); }},
        {"by record", [&] { return db.removeFailItem(failItem("k7", "/L/a", "/S/a")); }},
        {"under a folder", [&] { return db.removeFailItemByFolderPath("/L"); }},
        {"by code", [&] { return db.removeFailItemsByErrCodeExcept(100); }},
        {"all", [&] { return db.removeAllFailItems(); }},
        {"code update", [&] { return db.updateItemsErrCode(100, 14); }},
    };
    // Finding nothing to change counts as success, so each call must answer true. A call that
    // tried for the write lock would wait and then fail here.
    for (const auto& w : writes)
        ASSERT_TRUE(w.run()) << w.name;
    EXPECT_FALSE(db.hasFailItemFor(0, "k7", "/L/a"));

    // The row is written inside the transaction that has been open all along, so other connections
    // cannot see it before the COMMIT.
    ASSERT_TRUE(insertFailedRow(*writer, YVFailItemInfo::tableNewName()));
    ASSERT_TRUE(writer->execute("COMMIT"));
    waitPastLockFreeLooks();
    EXPECT_TRUE(db.hasFailItemFor(0, "k7", ""));
    // With a row present the same calls must do real work again: the code goes from 14 to 100, and
    // the removal of everything but code 14 then deletes the row.
    ASSERT_TRUE(db.updateItemsErrCode(100, 14));
    EXPECT_EQ(db.getFailItemByPath("/L/a")->errCode, 100);
    ASSERT_TRUE(db.removeFailItemsByErrCodeExcept(14));
    EXPECT_FALSE(db.getAllFailItems());
}

// The job matters for code 42, where 2 and 13 give the download text and 1, 8 and 0 the upload
// one. Code 40 has no message at all, which differs from codes without a text of their own, such
// as 6, 117 or -5: those get the general "unknown" text. Texts are compared character for
// character.
TEST(FailItemInfo, MessageOfEachFailCode)
{
    const struct
    {
        YVSyncFailCode code;
        int64_t job;
        std::optional<std::string> text;
    } cases[] = {
        {0, 0, "sync fail unknown"},
        {1, 0, "sync fail unknown"},
        {2, 0, "sync fail file not exist"},
        {6, 0, "sync fail unknown"},
        {22, 0, "sync fail folder name max length"},
        {34, 0, "sync fail folder name max length"},
        {31, 0, "IDS_DOWNLOAD_VIRUS_FILE"},
        {32, 0, "IDS_DOWNLOAD_VIRUS_FILE"},
        {40, 0, std::nullopt},
        {41, 0, "sync fail unknown"},
        {42, 2, "download fitler file"},
        {42, 13, "download fitler file"},
        {42, 1, "upload fitler file"},
        {42, 8, "upload fitler file"},
        {42, 0, "upload fitler file"},
        {45, 0, "file name has prefix '.'"},
        {46, 0, "sync fail locked file"},
        {100, 0, "sync fail unknown"},
        {101, 0, "GENERAL_Noti_Network_issue"},
        {110, 0, "local_fullpath_over_max_length"},
        {116, 0, "error_sync_copy_fail"},
        {117, 0, "sync fail unknown"},
        {-5, 0, "sync fail unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVFailItemInfo::getMsgFromCode(c.code, c.job), c.text) << c.code << " job " << c.job;
}

TEST(DBText, NfdLeavesInvalidUtf8AndAsciiAloneAndEscapesLikePatterns)
{
    EXPECT_EQ(YVDBText::nfd(kComposed), kDecomposed);
    EXPECT_EQ(YVDBText::nfd("/plain"), "/plain");
    // FF can never occur in UTF-8, and C3 announces a second byte that does not follow. Such text
    // must come back byte for byte, since a name altered here would no longer match the one on
    // disk.
    const std::string invalid = "/bad\xFF\xC3";
    EXPECT_EQ(YVDBText::nfd(invalid), invalid);
    // Each "_", "%" and backslash gets a backslash in front and so stands for itself in LIKE. The
    // "/%" added at the end is not escaped: it is the wildcard for everything below the folder.
    EXPECT_EQ(YVDBText::likeChildrenPattern("/a_b%c\\d"), "/a\\_b\\%c\\\\d/%");
    // The old prefix "/A/b" matches "/a/B" without regard to ASCII case, and the rest, "/x", is
    // put behind "/N". In the next line a "c" follows the prefix instead of a slash, so "/A/bc" is
    // not below "/A/b" and the answer is null.
    EXPECT_EQ(YVDBText::rebase("/a/B/x", "/A/b", "/N"), "/N/x");
    EXPECT_FALSE(YVDBText::rebase("/A/bc", "/A/b", "/N"));
}

} // namespace
