// The page cache's memory when pages are allocated one by one: a connection holds memory for the pages it
// caches, not a block set aside for a hundred of them, and an emptied cache gives it all back.

#include "app/database/YVSqlDatabase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <cstdlib>

// In a child process of its own: the engine takes the setting only before its first connection.
TEST(SqlPageCacheDeathTest, AConnectionHoldsOnlyThePagesItCachesAndTheSettingComesOnlyFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool sound = YVSqlDatabase::allocatePagesSingly();
            yvtest::TempDir dir{"yvsql-pages"};
            YVSqlDatabase db((dir / "pages.db").string());
            // A connection that has read and written a few pages (the block would be 440 KiB).
            sound = sound && db.open() && db.execute("CREATE TABLE t (x BLOB)");
            const sqlite3_int64 few = sqlite3_memory_used();
            // About 1.5 MiB of rows: the cache fills with their pages, and empties again.
            sound =
                sound && db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                                    "INSERT INTO t SELECT randomblob(1000) FROM n");
            const sqlite3_int64 full = sqlite3_memory_used();
            sound = sound && db.execute("PRAGMA shrink_memory");
            const sqlite3_int64 emptied = sqlite3_memory_used();
            if (few > 160 * 1024 || full - few < 1024 * 1024 || emptied > few + 32 * 1024) {
                std::fprintf(stderr, "in use: %lld KiB with a few pages, %lld KiB full, %lld KiB emptied\n", few / 1024,
                             full / 1024, emptied / 1024);
                sound = false;
            }
            // Too late once a connection has opened.
            sound = sound && !YVSqlDatabase::allocatePagesSingly();
            std::exit(sound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
