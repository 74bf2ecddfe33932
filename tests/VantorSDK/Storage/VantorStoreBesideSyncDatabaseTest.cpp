#include "VantorSDK/Storage/VantorLogStorage.h"
#include "app/database/YVSqlDatabase.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The keyed sync database and the record store, keyed apart, share the process's one SQLCipher engine: closing the
// record store must leave the sync database working.
TEST(VantorStoreBesideSyncDatabaseTest, TheSyncDatabaseKeepsWorkingAfterTheRecordStoreCloses)
{
    vantortest::DiagnosticTap tap;
    yvtest::TempDir dir;
    YVSqlDatabase sync((dir / "sync.db").string());
    ASSERT_TRUE(sync.open());
    ASSERT_TRUE(sync.setKey("a sync key"));
    ASSERT_TRUE(sync.execute("CREATE TABLE t (v INTEGER)"));
    ASSERT_TRUE(sync.execute("INSERT INTO t VALUES (1)"));
    std::string syncCipher;
    ASSERT_TRUE(sync.queryText("PRAGMA cipher_version", syncCipher));
    EXPECT_FALSE(syncCipher.empty());

    auto store =
        std::make_unique<VantorLogStorage>(VantorStorageFolders((dir / "vantor").string()), vantortest::keyedStore());
    const auto record =
        std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), "s", nlohmann::json{{"body", "x"}});
    ASSERT_TRUE(store->insertRecord(record));
    {
        VantorDataBase direct((dir / "vantor" / "dataBase" / "log.plist").string(), vantortest::kStoreKey);
        EXPECT_EQ(direct.cipherVersion(), syncCipher);
    }
    store.reset();

    ASSERT_TRUE(sync.execute("INSERT INTO t VALUES (2);"));
    int64_t sum = 0;
    ASSERT_TRUE(sync.queryInt("SELECT sum(v) FROM t", sum));
    EXPECT_EQ(sum, 3);
    ASSERT_TRUE(sync.queryText("PRAGMA cipher_version", syncCipher));
    EXPECT_FALSE(syncCipher.empty());

    // The store opens again in the same process, and both files are really enciphered.
    store =
        std::make_unique<VantorLogStorage>(VantorStorageFolders((dir / "vantor").string()), vantortest::keyedStore());
    EXPECT_TRUE(store->selectRecordByRecordId(record->recordId()));
    EXPECT_EQ(yvtest::readFile(dir / "sync.db").find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(yvtest::readFile(dir / "vantor" / "dataBase" / "log.plist").find("SQLite format 3"), std::string::npos);
}

} // namespace
