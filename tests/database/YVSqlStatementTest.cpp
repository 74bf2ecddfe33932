// Reuse of prepared statements: what a rewound statement keeps and what its cache hands on.

#include "app/database/YVSqlDatabase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kEcho = "SELECT ?1, ?1 IS NULL";

// The first row's text and whether the parameter was NULL.
std::pair<std::string, bool> echo(YVSqlStatement& statement)
{
    EXPECT_EQ(statement.step(), YVSqlStatement::Step::Row);
    return {statement.columnText(0), statement.columnInt64(1) != 0};
}

} // namespace

// A rewound statement runs again with its bindings; once back in the cache it hands on none, so a
// borrowed text never outlives the call that bound it.
TEST(SqlStatement, RewindKeepsBindingsAndTheCacheClearsThem)
{
    yvtest::TempDir dir{"yvsql"};
    YVSqlDatabase db((dir / "s.db").string());
    ASSERT_TRUE(db.open());
    {
        std::string text = "borrowed";
        auto statement = db.prepare(kEcho);
        ASSERT_TRUE(statement.valid());
        statement.bindBorrowed(1, text);
        EXPECT_EQ(echo(statement), std::make_pair(std::string("borrowed"), false));
        statement.rewind();
        EXPECT_EQ(echo(statement), std::make_pair(std::string("borrowed"), false));
        statement.reset();
        EXPECT_EQ(echo(statement), std::make_pair(std::string(), true));
        statement.rewind();
        statement.bindBorrowed(1, text);
    }
    auto again = db.prepare(kEcho);
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(echo(again), std::make_pair(std::string(), true));
}
