// The per-user facade: one-time upgrade, new configuration rows, folder moves and failed-item rules.

#include "app/database/YVDBMgr.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/database/YVAccessDBSource.h"
#include "app/database/YVDBManager.h"
#include "app/foundation/FileUtil.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLogRecord.h"
#include "platform/dispatch/WorkerPool.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/MemoryRemoteLogger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace fs = std::filesystem;
using namespace dbtest;
using namespace std::chrono_literals;

namespace {

// The remote log's batcher runs a timer thread that hands work to the worker pool until the process
// ends: the pool is made first, so that it is destroyed last.
const bool kWorkerPoolFirst = (platform::WorkerPool::shared(), true);

// The parent is passed in, not cut from the path, so callers keep the two consistent. A nonzero
// folder value marks the record as a folder, which decides how updateFolderInfoToDB treats it.
YVFileInformationDB row(const std::string& key, const std::string& path, const std::string& parent, int64_t folder = 0)
{
    YVFileInformationDB info;
    info.resourceKey = key;
    info.isFolder = folder;
    info.setRelativePath(path);
    info.setParentPath(parent);
    return info;
}

// One path serves as both the local and the server path. A fileNumber of 0 and an empty key stand
// for an item that has no number or key.
YVFailItemInfo failed(const std::string& key, const std::string& path, int64_t fileNumber, YVSyncFailCode code)
{
    YVFailItemInfo item;
    item.resourceKey = key;
    item.fileNumber = fileNumber;
    item.errCode = code;
    item.setLocalPath(path);
    item.setServerPath(path);
    return item;
}

class DBMgr : public ::testing::Test
{
protected:
    // Both values must be set before a test builds its facade: "ann" names the legacy folder and
    // prefixes the upgrade marker's key, and "1001" is the id the facades are given.
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
    }
    // The manager is shared between tests, so a connection left open would reach the next one.
    // TearDown runs before the fixture's members are destroyed, so the database is closed while
    // home still exists.
    void TearDown() override { YVDBManager::shareManager().closeDB(); }

    // A file of the older layout where the upgrade looks for it.
    fs::path makeLegacyFile()
    {
        // This path depends on LastUsername, so the file lands in the folder of whoever is set at
        // the time of the call.
        const fs::path legacy = YVAccessDBSource::oldDbSetupPath();
        fs::create_directories(legacy.parent_path());
        makePlainDatabase(legacy, {"CREATE TABLE tb_file_info (x)"});
        return legacy;
    }

    yvtest::TestHome home;
};

TEST_F(DBMgr, FilesFollowTheUserAndTheKeyIsASettingWithTheBuiltInDefault)
{
    // With both sources of the user id gone there is no folder to name, so no path is answered.
    YVPreferences::setDataBaseUserId("");
    YVUserDefaults::removeObjectForKey("UserIDNum");
    EXPECT_FALSE(YVAccessDBSource::dbSetupPath());
    // The database user id is enough by itself: UserIDNum is still removed here.
    YVPreferences::setDataBaseUserId("2002");
    const auto path = YVAccessDBSource::dbSetupPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->ends_with("/2002/DriveSync.db")) << *path;
    // The folder must exist by the time the path is answered, before any database is opened there.
    EXPECT_TRUE(fs::is_directory(fs::path(*path).parent_path()));
    // The old layout goes by user name, so this path still says "ann" while the new one says 2002.
    EXPECT_TRUE(YVAccessDBSource::oldDbSetupPath().ends_with("/Sync Log/ann/Sync.db"));
    // Without a machine-wide developer configuration naming another key, the built-in one.
    if (!fs::exists(FileUtil::GetMachineConfigFilePath())) {
        EXPECT_EQ(YVAccessDBSource::dbCipherKey(), YVAccessDBSource::kDefaultCipherKey);
    }
}

TEST_F(DBMgr, UpgradeStartsTheUserAfreshOnceAndKeepsTheDatabaseOpen)
{
    const fs::path legacy = makeLegacyFile();
    YVDBMgr facade("ann", "1001");
    const auto path = YVAccessDBSource::dbSetupPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), fs::path(*YVPreferences::getDataBaseDirectory()));
    ASSERT_TRUE(YVDBManager::shareManager().dbIsOpen());
    // A file row, a configuration and a sync time are stored first, so that the upgrade can be
    // seen to clear all three.
    ASSERT_TRUE(facade.updateFileInfoToDB(row("k", "/My Drive.localized/a", "/My Drive.localized")));
    YVLocalSyncInfo config;
    config.setLocalPath("/Root/My Drive.localized");
    config.setServerPath("/My Drive.localized");
    ASSERT_TRUE(facade.addConfigInfo(config));
    ASSERT_TRUE(facade.setLastSyncTime(YVDBMgr::Date(1'700'000'000s), false));
    EXPECT_EQ(facade.getLastSyncTime(), YVDBMgr::Date(1'700'000'000s));
    EXPECT_EQ(YVDBMgr::dbUpgradeVersionKey(), "ann.dbUpgradeVersion");
    ASSERT_TRUE(YVDBMgr::needUpgradeDatabase());

    // The upgrade discards the data instead of carrying it over, deletes the legacy file and
    // stores the marker. The same facade stays usable afterwards.
    ASSERT_TRUE(facade.upgradeDatabase());
    EXPECT_TRUE(YVDBManager::shareManager().dbIsOpen());
    EXPECT_EQ(facade.getTotalFileCount(), 0);
    EXPECT_FALSE(facade.getConfigInfoList());
    EXPECT_FALSE(facade.getLastSyncTime());
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(YVUserDefaults::stringForKey("ann.dbUpgradeVersion"), "2.1.0");
    EXPECT_FALSE(YVDBMgr::needUpgradeDatabase());
    // Writing proves the tables exist again, and this row is the one the second facade must still
    // find.
    EXPECT_TRUE(facade.updateFileInfoToDB(row("k2", "/My Drive.localized/b", "/My Drive.localized")));

    facade.closeDB();
    // A legacy file turns up again, but the stored marker 2.1.0 outranks it. upgradeDatabase then
    // answers true without wiping anything, so the count stays 1 (k2).
    makeLegacyFile();
    YVDBMgr next("ann", "1001");
    EXPECT_FALSE(YVDBMgr::needUpgradeDatabase());
    EXPECT_TRUE(next.upgradeDatabase());
    EXPECT_EQ(next.getTotalFileCount(), 1);
}

TEST_F(DBMgr, StoredMarkerOrLegacyFileDecidesTheUpgrade)
{
    YVDBMgr facade("ann", "1001");
    EXPECT_FALSE(YVDBMgr::needUpgradeDatabase()); // no marker, no legacy file
    // Versions compare part by part as numbers: 1.9 is older because 1 < 2 settles it before the 9
    // counts. A missing part counts as zero, so 2.1 equals 2.1.0, where a text comparison would
    // call it older.
    const struct
    {
        const char* marker;
        bool upgrade;
    } cases[] = {{"2.0.9", true}, {"1.9", true}, {"2.1.0", false}, {"2.1", false}, {"2.10.0", false}};
    for (const auto& c : cases) {
        YVUserDefaults::setObject("ann.dbUpgradeVersion", c.marker);
        EXPECT_EQ(YVDBMgr::needUpgradeDatabase(), c.upgrade) << c.marker;
    }
    // The last marker, 2.10.0, would rule out the upgrade, so it has to go before the legacy file
    // can decide.
    YVUserDefaults::removeObjectForKey("ann.dbUpgradeVersion");
    makeLegacyFile();
    EXPECT_TRUE(YVDBMgr::needUpgradeDatabase());
}

TEST_F(DBMgr, UpgradeWithoutADatabaseFileAnswersNo)
{
    YVUserDefaults::removeObjectForKey("UserIDNum");
    YVPreferences::setDataBaseUserId("");
    // The legacy file makes an upgrade due, so the refusal below comes from having no user id and
    // hence no database to open.
    makeLegacyFile();
    YVDBMgr facade("ann", std::nullopt);
    EXPECT_FALSE(YVDBManager::shareManager().dbIsOpen());
    EXPECT_FALSE(facade.upgradeDatabase());
}

TEST_F(DBMgr, NewConfigurationRowAnswersItsId)
{
    YVDBMgr facade("ann", "1001");
    YVLocalSyncInfo noServerPath;
    noServerPath.setLocalPath("/Root/x");
    EXPECT_FALSE(facade.addConfigInfo(noServerPath));
    // Having no rows is answered as no list at all, not as an empty one, so callers must test the
    // result before dereferencing it.
    EXPECT_FALSE(facade.getConfigInfoList());

    YVLocalSyncInfo info;
    info.setLocalPath("/Root/Shared folder.localized/team");
    info.setServerPath("/Shared folder.localized/team");
    info.syncInfoType = 1;
    const auto id = facade.addConfigInfo(info);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, std::to_string(facade.getConfigInfoWithFileServerPath("/Shared folder.localized/team")->ID()));
    // Adding the same configuration again answers the id of the existing row and inserts nothing,
    // as the single entry below confirms.
    EXPECT_EQ(facade.addConfigInfo(info), id);
    EXPECT_EQ(facade.getConfigInfoListWithTarget(1)->size(), 1u);
    EXPECT_TRUE(facade.remveConfigInfo(std::stoi(*id)));
    EXPECT_FALSE(facade.getConfigInfoList());
}

// A row read from the table and written back stays one row, whether it learnt its key or changed its path.
TEST_F(DBMgr, UpdatedConfigurationRowReplacesItself)
{
    YVDBMgr facade("ann", "1001");
    YVLocalSyncInfo info;
    info.setLocalPath("/Root/My Drive.localized/Documents");
    info.setServerPath("/My Drive.localized/Documents");
    ASSERT_TRUE(facade.addConfigInfo(info));
    auto row = facade.getConfigInfoList()->front();
    row.resourceKey = "key-1";
    EXPECT_TRUE(facade.updateConfigInfo(row));
    row = facade.getConfigInfoList()->front();
    // Both paths change while the row's id and key stay, so a match by path would miss the old row
    // and leave two.
    row.setLocalPath("/Root/My Drive.localized/Papers");
    row.setServerPath("/My Drive.localized/Papers");
    EXPECT_TRUE(facade.updateConfigInfo(row));
    const auto rows = *facade.getConfigInfoList();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().serverPath(), "/My Drive.localized/Papers");
    EXPECT_EQ(rows.front().resourceKey, "key-1");
}

// A folder moved from /A/B to /A/D: the rows below move along, also those stored with other letter case.
TEST_F(DBMgr, FolderMoveRewritesTheRowsBelowIncludingCaseVariants)
{
    YVDBMgr facade("ann", "1001");
    // kz differs from the moved folder in letter case only. kc and kq begin with the text "/A/B"
    // without lying below that folder, so a bare prefix match would wrongly move them.
    for (const auto& r : {row("kB", "/A/B", "/A", 1), row("kx", "/A/B/x", "/A/B", 1), row("ky", "/A/B/x/y", "/A/B/x"),
                          row("kz", "/a/b/z", "/a/b"), row("kc", "/A/BC", "/A"), row("kq", "/A/B_q", "/A")})
        ASSERT_TRUE(facade.updateFileInfoToDB(r));
    // The record carries the new path and the call names the old one. The changed fileTime shows
    // that the folder's own record is written too, not just its path.
    auto moved = row("kB", "/A/D", "/A", 1);
    moved.fileTime = "new";
    ASSERT_TRUE(facade.updateFolderInfoToDB(moved, "/A/B"));

    // The old prefix is swapped and the rest kept: "/A/B/x/y" loses "/A/B", gains "/A/D" and keeps
    // "/x/y". For kz the new spelling replaces "/a/b", so its parent path matches the folder's
    // exactly.
    const struct
    {
        const char* key;
        const char* relativePath;
        const char* parentPath;
    } expected[] = {
        {"kB", "/A/D", "/A"},     {"kx", "/A/D/x", "/A/D"}, {"ky", "/A/D/x/y", "/A/D/x"},
        {"kz", "/A/D/z", "/A/D"}, {"kc", "/A/BC", "/A"},    {"kq", "/A/B_q", "/A"},
    };
    for (const auto& e : expected) {
        const auto found = facade.getFileInformationDBWithResourcekey(e.key);
        ASSERT_TRUE(found) << e.key;
        EXPECT_EQ(found->relativePath(), e.relativePath) << e.key;
        EXPECT_EQ(found->parentPath(), e.parentPath) << e.key;
    }
    EXPECT_EQ(facade.getFileInformationDBWithResourcekey("kB")->fileTime, "new");
    EXPECT_EQ(facade.getTotalFileCount(), 6);

    // A folder without a resource key is refused and not written: the final count is 6 plus kf and
    // kn, which makes 8.
    EXPECT_FALSE(facade.updateFolderInfoToDB(row("", "/A/E", "/A", 1), "/A/D"));
    // A file record is simply written; a folder nobody knows yet too.
    EXPECT_TRUE(facade.updateFolderInfoToDB(row("kf", "/A/f", "/A"), "/A/g"));
    EXPECT_TRUE(facade.updateFolderInfoToDB(row("kn", "/N", "/", 1), "/M"));
    EXPECT_EQ(facade.getTotalFileCount(), 8);
}

TEST_F(DBMgr, NodesFailedItemsAreHiddenBehindTheRetryMarkerExceptLockedFiles)
{
    YVDBMgr facade("ann", "1001");
    // Number 8 has two rows with different codes, and the last two items have no number, so they
    // can be reached by key or path but not by number.
    ASSERT_TRUE(facade.addFailItem(failed("k7", "/L/locked", 7, 46)));
    ASSERT_TRUE(facade.addFailItem(failed("k8", "/L/a", 8, 14)));
    ASSERT_TRUE(facade.addFailItem(failed("k8b", "/L/b", 8, 46)));
    ASSERT_TRUE(facade.addFailItem(failed("k9", "/L/c", 0, 44)));
    ASSERT_TRUE(facade.addFailItem(failed("", "/L/d", 0, 44)));

    // One look says whether any of the lookups by number, key or path would find a row; rows of number 0,
    // without a key or without a path are never found by what they lack.
    auto& manager = YVDBManager::shareManager();
    EXPECT_FALSE(manager.hasFailItemFor(0, "", ""));
    EXPECT_FALSE(manager.hasFailItemFor(99, "k99", "/L/none"));
    EXPECT_FALSE(manager.hasFailItemFor(std::numeric_limits<int64_t>::max(), "", ""));
    EXPECT_TRUE(manager.hasFailItemFor(8, "", ""));
    EXPECT_TRUE(manager.hasFailItemFor(0, "k9", ""));
    EXPECT_TRUE(manager.hasFailItemFor(-1, "", "/L/d"));

    // Given alone, number 0 is refused, since it means "no number" and would otherwise match
    // unrelated rows. An unknown number such as 99 succeeds with nothing to do.
    EXPECT_FALSE(facade.removeFailItemWithFileNumber(0));
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(7));
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(8));
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(99));
    // Reads the row afresh on each call; -1 means no row has that path.
    auto codeOf = [&](const std::string& path) {
        const auto item = YVDBManager::shareManager().getFailItemByPath(path);
        return item ? item->errCode : -1;
    };
    // Code 46 survives the removal, while 14 becomes the retry marker 100. Of the five rows only
    // /L/a is then hidden, which leaves four visible.
    EXPECT_EQ(codeOf("/L/locked"), 46);
    EXPECT_EQ(codeOf("/L/a"), 100);
    EXPECT_EQ(codeOf("/L/b"), 46);
    EXPECT_EQ(facade.getVisiableItems()->size(), 4u);

    // Without rows of the number: by key, then by local path; the row is deleted.
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(0, "k9", ""));
    // No row has number 5 and the key is empty, so the local path decides.
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(5, "", "/L/d"));
    EXPECT_TRUE(facade.removeFailItemWithFileNumber(0, "", ""));
    EXPECT_EQ(codeOf("/L/c"), -1);
    EXPECT_EQ(codeOf("/L/d"), -1);

    const auto logger = yvtest::memoryRemoteLogger();
    ASSERT_TRUE(logger);
    // Both rows deleted above had code 44, so the expected text is the same whichever was logged
    // last.
    EXPECT_EQ(logger->addedAttributes().at("C_FaieldReason"), "44");

    ASSERT_TRUE(facade.addFailItem(failed("k1", "/L/one", 0, 1)));
    ASSERT_TRUE(facade.updateSyncFailCodeToRetryCode());
    EXPECT_EQ(codeOf("/L/one"), 100);
    // Four rows remain: /L/locked and /L/b with 46, /L/a and /L/one with 100. The two with 46 go.
    EXPECT_TRUE(facade.removeNotAutoFailItem());
    EXPECT_EQ(facade.getFailItems()->size(), 2u); // the two retry rows
}

} // namespace
