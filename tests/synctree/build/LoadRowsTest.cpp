// The local load's compact rows: every record comes back whole, whatever its texts.

#include "app/synctree/build/YVLoadRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds many records with awkward texts into the compact rows and checks that each one comes back
// equal, both as a whole record and through the row's own text accessors. Each RowCase supplies
// the texts, recordOf() turns it into a database record with numbers that depend on its position,
// and the test keeps the records beside the rows to compare them index by index after a move.
struct RowCase
{
    const char* what;
    std::string path;
    std::string name;
    std::string parent;
    std::string key;
    std::string time;
};

// The number sets each record apart, so a row returned from the wrong place fails the comparison.
// Sizes go below zero and the revision lies above 2^40, so a field narrowed to unsigned or to 32
// bits would show.
YVFileInformationDB recordOf(const RowCase& c, int number)
{
    YVFileInformationDB record;
    record.ID = number;
    record.setRelativePath(c.path);
    record.setFileName(c.name);
    record.setParentPath(c.parent);
    record.resourceKey = c.key;
    record.fileTime = c.time;
    record.systemFileNumber = 1000 + number;
    record.fileSize = -number;
    record.isFolder = number % 2;
    record.isLocked = 7;
    record.storeState = 3;
    record.syncInfoType = 2;
    record.virusType = 5;
    record.uploadCount = 6;
    record.revision = (std::int64_t(1) << 40) + number;
    return record;
}

TEST(LoadRows, EveryRecordComesBackWholeWithItsOwnNameAndParentWhereTheyAreNotThePaths)
{
    // The same visible name in two encodings: one code point for the accented letter, or a plain e
    // followed by a combining accent.
    const std::string composed = "/My Drive.localized/Caf\xC3\xA9";
    const std::string decomposed = "/My Drive.localized/Cafe\xCC\x81";
    const RowCase cases[] = {
        {"a file", "/My Drive.localized/A/f.txt", "f.txt", "/My Drive.localized/A", "k1", "2024.02.01 10:00:00"},
        {"a root folder", "/My Drive.localized", "My Drive.localized", "/", "root", ""},
        {"a decomposed name", decomposed, "Cafe\xCC\x81", "/My Drive.localized", "k2", ""},
        {"a composed name stored decomposed", composed, "Caf\xC3\xA9", "/My Drive.localized", "k3", ""},
        {"a name that is not the path's", "/A/b", "c", "/A", "k4", "x"},
        {"a parent that is not the path's", "/A/b", "b", "/Z", "", ""},
        {"neither", "/A/b", "", "", "", ""},
        {"no path", "", "n", "/p", "k5", ""},
        {"a trailing slash", "/A/b/", "b", "/A", "k6", ""},
        {"invalid bytes", "/A/\xFF\xC3", "\xFF\xC3", "/A", "k7", ""},
    };
    // Path and name are 307200 bytes each and made of different letters, so the name cannot be
    // taken from the path and both have to be stored.
    const RowCase large{
        "longer than a block", "/A/" + std::string(300 * 1024, 'x'), std::string(300 * 1024, 'y'), "/A", "k8", ""};
    YVLoadRows rows;
    std::vector<YVFileInformationDB> records;
    std::vector<const RowCase*> made;
    const auto add = [&](const RowCase& c) {
        // The size is read before the push, so a record's ID equals its index.
        records.push_back(recordOf(c, static_cast<int>(records.size())));
        made.push_back(&c);
        // The vector of records moves its elements as it grows, so rows that merely pointed into
        // it would dangle; they need texts of their own.
        rows.add(records.back());
    };
    // Many times over, so that the rows span several blocks and the list grows past its room.
    for (int round = 0; round < 2000; ++round) {
        for (const auto& c : cases)
            add(c);
        // Added once, at index 10010 after 1001 rounds of ten cases, so ordinary rows lie on both
        // sides of it.
        if (round == 1000)
            add(large);
    }
    // The rows are read only after the move, which shows that their texts stay valid when the
    // container changes hands.
    const YVLoadRows moved = std::move(rows);
    ASSERT_EQ(moved.size(), records.size());
    for (std::size_t at = 0; at < records.size(); ++at) {
        const auto& c = *made[at];
        const auto& row = moved[at];
        EXPECT_EQ(YVLoadRows::record(row), records[at]) << c.what;
        EXPECT_EQ(row.relativePath(), records[at].relativePath()) << c.what;
        EXPECT_EQ(row.fileName(), records[at].fileName()) << c.what;
        EXPECT_EQ(row.parentPath(), records[at].parentPath()) << c.what;
        EXPECT_EQ(row.resourceKey(), records[at].resourceKey) << c.what;
        EXPECT_EQ(row.fileTime(), records[at].fileTime) << c.what;
    }
    EXPECT_EQ(moved[2].relativePath(), decomposed);
    // Index 3 was given the composed path, yet it reads back decomposed. The record comparison
    // above also passes, so the record itself already holds the path in that form.
    EXPECT_EQ(moved[3].relativePath(), decomposed);
}

} // namespace
