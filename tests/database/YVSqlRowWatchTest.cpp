// The row watch of a connection: which writes it reports, and its life across a close.

#include "app/database/YVSqlDatabase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each case runs its statements on tables a (rows 1 and 2) and b (empty) and names the tables of the rows
// written, one entry per row.
TEST(SqlRowWatch, ReportsTheTableOfEachRowAStatementWrites)
{
    // The lists hold one entry per row. A selection from the two rows of a reports b twice, and a
    // replace reports only the new row, not the one it pushes out. The rolled-back insert still
    // counts, since the watch reports a write when it happens, not at commit. "WHERE 1" keeps
    // SQLite from emptying the table in one go without visiting its rows.
    const struct
    {
        const char* name;
        std::vector<std::string> statements;
        std::vector<std::string> tables;
    } cases[] = {
        {"insert", {"INSERT INTO b VALUES (7)"}, {"b"}},
        {"insert of a selection", {"INSERT INTO b SELECT x FROM a"}, {"b", "b"}},
        {"update", {"UPDATE a SET x = 3 WHERE x = 2"}, {"a"}},
        {"update of nothing", {"UPDATE a SET x = 3 WHERE x = 42"}, {}},
        {"replace", {"INSERT OR REPLACE INTO a (rowid, x) VALUES (1, 5)"}, {"a"}},
        {"delete with a condition", {"DELETE FROM a WHERE 1"}, {"a", "a"}},
        {"read", {"SELECT x FROM a"}, {}},
        {"rolled back", {"BEGIN", "INSERT INTO b VALUES (8)", "ROLLBACK"}, {"b"}},
    };
    for (const auto& c : cases) {
        yvtest::TempDir dir{"yvsql"};
        YVSqlDatabase db((dir / "w.db").string());
        std::vector<std::string> written;
        // Set before the open, so the database has to keep the function and attach it once a
        // connection exists.
        db.setRowWriteWatch([&](std::string_view table) { written.emplace_back(table); });
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.execute("CREATE TABLE a (x)"));
        ASSERT_TRUE(db.execute("CREATE TABLE b (x)"));
        ASSERT_TRUE(db.execute("INSERT INTO a VALUES (1), (2)"));
        // The two rows inserted into a during set-up were reported too; they must not count
        // towards the case.
        written.clear();
        for (const auto& sql : c.statements)
            ASSERT_TRUE(db.execute(sql)) << c.name << ": " << sql;
        EXPECT_EQ(written, c.tables) << c.name;
    }
}

TEST(SqlRowWatch, StaysAcrossACloseAndEndsWithAnEmptyFunction)
{
    yvtest::TempDir dir{"yvsql"};
    YVSqlDatabase db((dir / "w.db").string());
    ASSERT_TRUE(db.open());
    int rows = 0;
    db.setRowWriteWatch([&](std::string_view) { ++rows; });
    ASSERT_TRUE(db.execute("CREATE TABLE a (x)"));
    ASSERT_TRUE(db.execute("INSERT INTO a VALUES (1)"));
    // Creating the table added nothing to the count; only the inserted row did.
    EXPECT_EQ(rows, 1);
    ASSERT_TRUE(db.close());
    ASSERT_TRUE(db.open());
    // The function is not given again after the reopen, yet this row is counted.
    ASSERT_TRUE(db.execute("INSERT INTO a VALUES (2)"));
    EXPECT_EQ(rows, 2);
    db.setRowWriteWatch({});
    ASSERT_TRUE(db.execute("INSERT INTO a VALUES (3)"));
    EXPECT_EQ(rows, 2);
}
