/*
 * Checks how the user's own items move from the sync root into the personal folder, on disk and in
 * the database together. Each test lays out folders and rows, runs startMigrationFileTask, and
 * judges the outcome by the files, the row sets and the preference that marks the migration as
 * done. The cases cover nothing to move, a closed database, a full run, a read-only root, and a
 * name clash followed by a second run that completes the work.
 */
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/migration/YVFilesMigrationHelper.h"
#include "tests/localfolder/migration/MigrationFixture.h"

#include <chrono>

namespace {

using namespace migrationtest;

class PersonalMigration : public MigrationHome
{
protected:
    // An old layout: the user's items directly in the sync root, with their personal rows.
    void oldLayout(const std::vector<std::string>& names)
    {
        // This row for the root itself is the personal configuration; after the migration it reads
        // "/My Drive.localized" on both the server and the local side.
        syncRow(0, "/", root_.string(), "personal-root");
        for (const auto& name : names) {
            fs::create_directories(root_ / name);
            yvtest::writeFile(root_ / name / "inner.txt", name);
            fileRow("/" + name, "k-" + name, true, 0);
            fileRow("/" + name + "/inner.txt", "k-" + name + "-inner", false, 0);
            syncRow(0, "/" + name, (root_ / name).string(), "s-" + name);
        }
    }
    // For "Docs" this wants the file row "/My Drive.localized/Docs (/My Drive.localized)", the
    // inner file with that folder as parent, and a configuration row with both paths moved. The
    // trailing " | " stands before an empty shared folder id. Leftover old rows go unnoticed here,
    // so the tests also compare row counts.
    bool migratedRows(const std::string& name)
    {
        const auto rows = fileRows();
        const std::string base = std::string("/") + kMyDrive + "/" + name;
        return rows.count(base + " (/" + kMyDrive + ")") && rows.count(base + "/inner.txt (" + base + ")") &&
               syncRows().count(base + " | " + base + " | ");
    }
    // The counterpart for an item not yet moved: its parent is still "/", and the server and local
    // paths lack the personal folder.
    bool oldRows(const std::string& name)
    {
        const auto rows = fileRows();
        return rows.count("/" + name + " (/)") && rows.count("/" + name + "/inner.txt (/" + name + ")") &&
               syncRows().count("/" + name + " | /" + name + " | ");
    }
};

// The only configuration row has target 1, not the personal 0. The run still counts as done, so
// the flag is set although no file moved and no personal folder was made.
TEST_F(PersonalMigration, WithoutAPersonalConfigurationNothingMoves)
{
    yvtest::writeFile(root_ / "a.txt", "a");
    syncRow(1, "/Shared folder.localized/Plans", (root_ / kShares / "Plans").string(), "share");
    EXPECT_TRUE(YVFilesMigrationHelper::startMigrationFileTask());
    EXPECT_TRUE(YVPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(fs::exists(root_ / "a.txt"));
    EXPECT_FALSE(fs::exists(root_ / kMyDrive));
}

// A true result alone does not mean the work is finished: here the task returns true but leaves
// the flag unset, so the migration stays due.
TEST_F(PersonalMigration, AClosedDatabaseLeavesTheMigrationDue)
{
    oldLayout({"Docs"});
    YVDBManager::shareManager().closeDB();
    EXPECT_TRUE(YVFilesMigrationHelper::startMigrationFileTask());
    EXPECT_FALSE(YVPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(fs::exists(root_ / "Docs"));
}

TEST_F(PersonalMigration, MovesTheUsersItemsAndLeavesSpecialNames)
{
    oldLayout({"Docs", "Photos"});
    for (const char* special :
         {".hidden", "Shared folder.localized", "Group Folder.localized", "Shared Drive.localized"})
        fs::create_directories(root_ / special);
    // The personal folder exists beforehand, so the migration has to add to it and keep what it
    // holds.
    yvtest::writeFile(root_ / kMyDrive / "already.txt", "kept");
    YVFailItemInfo failed;
    failed.errCode = 44;
    failed.setLocalPath((root_ / "Docs").string());
    ASSERT_TRUE(db()->addFailItem(failed));
    // A recent sync time is stored so that its reset by the migration can be seen below.
    ASSERT_TRUE(db()->setLastSyncTime(std::chrono::system_clock::now(), false));

    ASSERT_TRUE(YVFilesMigrationHelper::startMigrationFileTask());

    for (const char* special :
         {".hidden", "Shared folder.localized", "Group Folder.localized", "Shared Drive.localized"})
        EXPECT_TRUE(fs::is_directory(root_ / special)) << special;
    EXPECT_EQ(yvtest::readFile(root_ / kMyDrive / "already.txt"), "kept");
    for (const char* name : {"Docs", "Photos"}) {
        EXPECT_FALSE(fs::exists(root_ / name)) << name;
        EXPECT_EQ(yvtest::readFile(root_ / kMyDrive / name / "inner.txt"), name);
        EXPECT_TRUE(migratedRows(name)) << name;
    }
    EXPECT_TRUE(syncRows().count(std::string("/") + kMyDrive + " | /" + kMyDrive + " | "));
    // One row for the personal root plus one per folder; the four file rows are two folders with
    // one inner file each. Higher counts would mean old rows were left beside the new ones.
    EXPECT_EQ(syncRows().size(), 3u);
    EXPECT_EQ(fileRows().size(), 4u);
    // The next pass builds the whole tree, with no failed item left.
    const auto last = db()->getLastSyncTime();
    // Either no stored time or the epoch counts as reset.
    EXPECT_TRUE(!last || last->time_since_epoch().count() == 0);
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(YVPreferences::isAlreadyMigrationPersonalFiles());
    EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder(root_.string()));
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(root_.string()));
}

// The sync root of a former run is read-only (0555): the migration still makes the personal root in it and moves
// the items out of it, and leaves it read-only. (Only a user whom the mode binds, not root, sees the difference.)
TEST_F(PersonalMigration, AReadOnlySyncRootIsMigratedAndStaysReadOnly)
{
    oldLayout({"Docs"});
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(root_.string()));
    ASSERT_TRUE(YVFilesMigrationHelper::startMigrationFileTask());
    EXPECT_FALSE(fs::exists(root_ / "Docs"));
    EXPECT_EQ(yvtest::readFile(root_ / kMyDrive / "Docs" / "inner.txt"), "Docs");
    EXPECT_TRUE(migratedRows("Docs"));
    // The mask also covers the set-id and sticky bits, so the mode must be exactly 0555.
    EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, static_cast<fs::perms>(0555));
}

TEST_F(PersonalMigration, AClashStopsTheRunAndTheNextRunFinishesWithoutDoublingPrefixes)
{
    const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
    oldLayout(names);
    fs::create_directories(root_ / kMyDrive / "Charlie"); // taken
    yvtest::writeFile(root_ / kMyDrive / "Charlie/theirs.txt", "theirs");
    // Any time other than zero serves, since a failed run must leave it as it was, while a
    // completed run resets it.
    ASSERT_TRUE(db()->setLastSyncTime(std::chrono::system_clock::time_point(std::chrono::seconds(1000)), false));

    EXPECT_FALSE(YVFilesMigrationHelper::startMigrationFileTask());
    EXPECT_FALSE(YVPreferences::isAlreadyMigrationPersonalFiles());
    // Each item is either moved with rewritten rows or untouched; the clash itself is untouched.
    for (const auto& name : names) {
        // The test does not fix the order in which items move. It takes the state on disk and
        // demands that the rows agree with it, so files and database may not drift apart when a
        // run stops halfway.
        const bool moved = !fs::exists(root_ / name);
        EXPECT_TRUE(moved ? migratedRows(name) : oldRows(name)) << name;
    }
    EXPECT_TRUE(fs::exists(root_ / "Charlie/inner.txt"));
    EXPECT_EQ(yvtest::readFile(root_ / kMyDrive / "Charlie/theirs.txt"), "theirs");
    EXPECT_EQ(db()->getLastSyncTime(), std::chrono::system_clock::time_point(std::chrono::seconds(1000)));

    // Removing the clashing folder, theirs.txt included, frees the name for the second run.
    fs::remove_all(root_ / kMyDrive / "Charlie");
    ASSERT_TRUE(YVFilesMigrationHelper::startMigrationFileTask());
    for (const auto& name : names) {
        EXPECT_EQ(yvtest::readFile(root_ / kMyDrive / name / "inner.txt"), name);
        EXPECT_TRUE(migratedRows(name)) << name;
    }
    // Rows rewritten by the first run already carry the prefix; adding it again would give "/My
    // Drive.localized/My Drive.localized/Alpha".
    for (const auto& row : fileRows())
        EXPECT_EQ(row.find("/My Drive.localized/My Drive.localized"), std::string::npos) << row;
    for (const auto& row : syncRows())
        EXPECT_EQ(row.find("/My Drive.localized/My Drive.localized"), std::string::npos) << row;
    // Four folders with one inner file each make 8 file rows, and four folders plus the personal
    // root make 5 configuration rows, so two runs neither lose nor duplicate any.
    EXPECT_EQ(fileRows().size(), 2 * names.size());
    EXPECT_EQ(syncRows().size(), names.size() + 1);
}

} // namespace
