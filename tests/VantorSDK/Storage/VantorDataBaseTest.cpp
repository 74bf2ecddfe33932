/*
 * Exercises VantorDataBase on a file in a temp folder: inserting, choosing the next batch, expiry,
 * status updates, deletion and the quota check. The fixture replaces the probes for free space,
 * file size and flushing and runs under an installed clock, so ages and limits can be set exactly.
 * A test has to call open() before it uses db. Some close the database and open the same file
 * again to see what was stored.
 */
#include "VantorSDK/Storage/VantorDataBase.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using vantortest::ids;
using vantortest::kHourMs;
using vantortest::kServer;

// A database on a temp folder under a manual clock, with probes the test sets.
class VantorDataBaseTest : public ::testing::Test
{
protected:
    // Each call makes a new database object over the same path. The probes capture the fixture,
    // not values, so a test can change freeMB or fileSize after opening and the next check sees
    // it.
    VantorDataBase& open()
    {
        VantorDataBase::Probes probes;
        probes.freeSizeMB = [this] { return freeMB; };
        // With no size set by the test, the real size of the database file is reported.
        probes.fileSize = [this]() -> std::optional<int64_t> {
            if (fileSize)
                return fileSize;
            return std::filesystem::file_size(path());
        };
        probes.flush = [this] { ++flushes; };
        db = std::make_unique<VantorDataBase>(path(), vantortest::kStoreKey, probes);
        return *db;
    }
    std::string path() const { return (dir / "log.plist").string(); }
    double now() const { return static_cast<double>(installed.clock.nowMillis()); }
    // A record made `ageMs` ago.
    VantorLogRecordPtr record(const std::string& id, double ageMs, int64_t type = 0,
                              const std::string& server = kServer)
    {
        auto made = std::make_shared<VantorLogRecord>(id, server, json{{"body", "record " + id}});
        // Replaces the record's time, so that its age is exact to the millisecond under the
        // installed clock.
        made->setLogTime(now() - ageMs);
        made->setType(type);
        return made;
    }
    std::vector<std::string> allIds()
    {
        std::vector<std::string> every;
        // Lists only unsent log records for kServer that have not expired, which covers the rows
        // the quota test makes. The limit lies far above their number.
        for (const auto& r : db->selectRecords(100'000, kServer, false, now()))
            every.push_back(r->recordId());
        return every;
    }

    vantortest::DiagnosticTap tap;
    vantortest::InstalledClock installed;
    yvtest::TempDir dir;
    // Declared after dir and installed, so it is destroyed before them: the database closes while
    // its folder and clock still exist.
    std::unique_ptr<VantorDataBase> db;
    std::optional<double> freeMB = 10'000.0;
    std::optional<int64_t> fileSize;
    int flushes = 0;
};

TEST_F(VantorDataBaseTest, QuotaTable)
{
    struct Case
    {
        const char* name;
        int rows;
        int64_t storageMB;
        std::optional<double> freeMB;
        std::optional<int64_t> fileSize;
        int expectedFlushes;
        size_t expectedRowsAfter;
    };
    // At 100 rows the next insert flushes once and deletes nothing; at 99 it does neither. Too
    // large a file or too little free space removes the 10 oldest rows before the new one counts:
    // 20 - 10 + 1 = 11. Unknown free space is not taken as low, so all 21 stay.
    const Case cases[] = {
        {"100 rows, one more", 100, 100, 10'000.0, std::nullopt, 1, 101},
        {"99 rows, one more", 99, 100, 10'000.0, std::nullopt, 0, 100},
        {"over the size quota", 20, 10, 10'000.0, int64_t{11} * 1024 * 1024, 1, 11},
        {"free space below 1 MB", 20, 100, 0.5, std::nullopt, 1, 11},
        {"free space unknown", 20, 100, std::nullopt, std::nullopt, 0, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty database; the previous one was closed at the end of the
        // loop.
        std::filesystem::remove(path());
        freeMB = 10'000.0;
        fileSize = c.fileSize; // read back after every write, as the file grows
        open();
        // Row i is 1000 - i ms old: the oldest rows have the smallest ids.
        std::vector<VantorLogRecordPtr> rows;
        for (int i = 0; i < c.rows; ++i)
            rows.push_back(record(std::to_string(1000 + i), 1000.0 - i));
        ASSERT_EQ(db->insertRecords(rows).done.size(), rows.size());
        // The case's limits apply only from here on, and the counter restarts, so flushes and
        // deletions caused while filling the table are not mixed up with those of the single
        // insert below.
        VantorAppLoggerSettings::setStorageSize(c.storageMB);
        freeMB = c.freeMB;
        flushes = 0;
        ASSERT_TRUE(db->insertRecord(record("9999", 0)));
        EXPECT_EQ(flushes, c.expectedFlushes);
        const auto left = allIds();
        EXPECT_EQ(left.size(), c.expectedRowsAfter);
        // The count the database keeps must agree with the rows that can really be selected.
        EXPECT_EQ(db->dbCount(), static_cast<int64_t>(c.expectedRowsAfter));
        // True only for the cases that delete, where 11 is less than 20.
        if (c.expectedRowsAfter < static_cast<size_t>(c.rows)) {
            // The 10 oldest by logTime went: ids 1000 to 1009.
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(std::count(left.begin(), left.end(), std::to_string(1000 + i)), 0) << i;
            EXPECT_EQ(std::count(left.begin(), left.end(), "1010"), 1);
        }
        // Closes the file before the next case removes it. The storage size is a global setting
        // and would otherwise carry over into later cases and tests.
        db.reset();
        VantorAppLoggerSettings::reset();
    }
}

TEST_F(VantorDataBaseTest, NextBatchFiltersByStatusTypeAndServerAndOrdersByTimeThenIdDescending)
{
    open();
    std::vector<VantorLogRecordPtr> rows = {
        record("10", 5000),
        record("12", 3000),
        record("11", 3000),
        record("13", 1000),
        record("20", 4000, 1), // crash
        record("30", 4000, 0, "https://other.example.net/_store"),
        record("40", 4500), // will be marked as being sent
    };
    ASSERT_EQ(db->insertRecords(rows).done.size(), rows.size());
    ASSERT_EQ(db->updateRecords({rows[6]}, 1).done.size(), 1u);

    // 10 is the oldest and comes first, 12 and 11 share a time so the higher id leads, and 13 is
    // the youngest. 20 is left out by its type, 30 by its server and 40 by its status.
    EXPECT_EQ(ids(db->selectRecords(10, kServer, false, now())), (std::vector<std::string>{"10", "12", "11", "13"}));
    // The limit cuts after sorting, so the oldest records go out first.
    EXPECT_EQ(ids(db->selectRecords(2, kServer, false, now())), (std::vector<std::string>{"10", "12"}));
    EXPECT_EQ(ids(db->selectRecords(10, kServer, true, now())), (std::vector<std::string>{"20"}));
    // The last argument is an upper bound on the log time: 2000 ms back leaves out 13, which is
    // only 1000 ms old. A bound 6000 ms back lies before every row.
    EXPECT_EQ(ids(db->selectRecords(10, kServer, false, now() - 2000)), (std::vector<std::string>{"10", "12", "11"}));
    EXPECT_TRUE(db->selectRecords(10, kServer, false, now() - 6000).empty());
    EXPECT_TRUE(db->selectRecords(0, kServer, false, now()).empty());
    // Sorted here because the order of the servers is not part of the check. kServer appears once
    // although six rows carry it.
    auto servers = db->getServerIPArray();
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers,
              (std::vector<std::string>{"https://logs.example.net/_store", "https://other.example.net/_store"}));
}

TEST_F(VantorDataBaseTest, ExpiryBoundaryIsSeventyHoursToTheMillisecond)
{
    open();
    const double seventyHours = 70.0 * kHourMs;
    // Rows one millisecond over, exactly on and one under the boundary, with type 1 rows on both
    // sides. The clock stands still, so the ages are the same at insertion and selection.
    std::vector<VantorLogRecordPtr> rows = {
        record("1", seventyHours + 1), record("2", seventyHours),        record("3", seventyHours - 1),
        record("4", 69.0 * kHourMs),   record("5", seventyHours + 1, 1), record("6", seventyHours - 1, 1),
    };
    ASSERT_EQ(db->insertRecords(rows).done.size(), rows.size());
    // Log records first, then crash records.
    EXPECT_EQ(ids(db->selectExpiredRecords()), (std::vector<std::string>{"1", "5"}));
    // The batch takes only what is younger than 70 hours; at exactly 70 hours a record is in neither.
    EXPECT_EQ(ids(db->selectRecords(10, kServer, false, now())), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(ids(db->selectRecords(10, kServer, true, now())), (std::vector<std::string>{"6"}));
}

TEST_F(VantorDataBaseTest, RecordsRoundTripByteForByte)
{
    open();
    std::string content = "{\n  \"body\": \"Grüße ✓ 日本\"\n}";
    // Built with an explicit length, as a plain literal would end at its zero byte. Content cut at
    // the first zero on its way in or out would fail the comparison below.
    content.insert(5, std::string("\0\x01", 2));
    auto original = std::make_shared<VantorLogRecord>("1700000000000123", 1, content, 1700000000123.456, kServer, 0);
    ASSERT_TRUE(db->insertRecord(original));
    // Closed first because open() constructs the new database before it lets go of the old one;
    // the row must now come from the file.
    db.reset();
    open();
    const auto back = db->selectRecordsByRecordIds({"1700000000000123", "404"});
    // The unknown id 404 is left out without a gap, so results cannot be matched to the requested
    // ids by position.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(*back[0]->content(), content);
    EXPECT_EQ(back[0]->type(), 1);
    EXPECT_DOUBLE_EQ(back[0]->logTime(), 1700000000123.456);
    EXPECT_EQ(back[0]->serverIP(), kServer);
    EXPECT_EQ(back[0]->status(), 0);
    EXPECT_FALSE(db->cipherVersion().empty());
}

TEST_F(VantorDataBaseTest, BatchesStopAtAnInvalidRecordAndListsLeaveOutWhatIsGone)
{
    open();
    // An empty dictionary makes a record without content, which is not valid for storing.
    auto invalid = std::make_shared<VantorLogRecord>("2", kServer, json::object());
    // 1 is stored, 2 fails and ends the batch, and 3 is never tried. It is in neither list, so a
    // caller must not take "not failed" for "stored".
    const auto inserted = db->insertRecords({record("1", 10), invalid, record("3", 10)});
    EXPECT_EQ(ids(inserted.done), std::vector<std::string>{"1"});
    EXPECT_EQ(ids(inserted.failed), std::vector<std::string>{"2"});
    EXPECT_TRUE(db->selectRecordsByRecordIds({"3"}).empty());

    // Record ids are unique: a second record with id 1 is refused and logged, not written over the
    // first.
    const auto duplicate = db->insertRecords({record("1", 5)});
    EXPECT_EQ(ids(duplicate.failed), std::vector<std::string>{"1"});
    EXPECT_EQ(tap.count("insert error,", 4), 1u);

    const auto gone = record("77", 1);
    // 77 was never inserted, so the update touches no row for it. That is no failure, and the id
    // is missing from both lists; deletion below treats it alike.
    const auto updated = db->updateRecords({record("1", 10), gone}, 1);
    EXPECT_EQ(ids(updated.done), std::vector<std::string>{"1"});
    EXPECT_TRUE(updated.failed.empty());
    const auto deleted = db->deleteRecordsByRecordIds({"1", "77"});
    EXPECT_EQ(ids(deleted.done), std::vector<std::string>{"1"});
    EXPECT_TRUE(deleted.failed.empty());
    EXPECT_EQ(db->dbCount(), 0);
}

TEST_F(VantorDataBaseTest, ServerTextsAreValuesNeverSql)
{
    open();
    // Pasted into a query, the quote would close the literal and the rest would match every row.
    // Finding record 1 alone shows that the text is compared as a value.
    const std::string hostile = "x' or '1'='1";
    ASSERT_TRUE(db->insertRecord(record("1", 10, 0, hostile)));
    ASSERT_TRUE(db->insertRecord(record("2", 10)));
    EXPECT_EQ(ids(db->selectRecords(10, hostile, false, now())), std::vector<std::string>{"1"});
    // The same for ids: inside a bracketed list this text would close the bracket and match
    // everything.
    EXPECT_TRUE(db->selectRecordsByRecordIds({"1) or (1=1"}).empty());
}

} // namespace
