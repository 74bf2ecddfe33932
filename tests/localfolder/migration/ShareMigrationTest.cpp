/*
 * Runs the share folder migration on a small shares folder in the old layout, with matching file
 * and sync rows in the database and a share list answered by a local control server. A test first
 * registers a share with the server, then builds its folder and rows from the returned numbers,
 * and then runs the migration. It checks what is left on disk, in the rows, in the stored step and
 * in the failed items. The stored step is shared between runs and decides where the next one
 * starts.
 */
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/migration/YVFilesMigrationHelper.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "tests/localfolder/migration/MigrationFixture.h"

#include <utility>

namespace {

using namespace migrationtest;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr const char* kShareListPath = "/service/shared/list";

struct ServedShare
{
    // The resource key ties the served share to the local rows: oldShare() gives it to the root
    // row and the sync row.
    std::string key;
    std::int64_t shareNo = 0;
};

class ShareMigration : public ShareMigrationHome
{
protected:
    ServedShare serve(const std::string& name, const std::string& shareId, std::int64_t sharedFolderId)
    {
        const auto answer =
            control().addRoot("shared", name, {{"shareId", shareId}, {"sharedFolderId", sharedFolderId}});
        return {answer.at("item").at("resourceKey"), answer.at("root").at("shareNo")};
    }
    static std::string sharePath(const std::string& name) { return std::string("/") + kShares + "/" + name; }
    fs::path shareFolder(const std::string& name) const { return root_ / kShares / name; }

    // A share folder of the old layout under its plain name, with its rows and configuration.
    void oldShare(const std::string& name, const ServedShare& share, bool withProperty = true)
    {
        const fs::path folder = shareFolder(name);
        yvtest::writeFile(folder / "a.txt", "a of " + name);
        yvtest::writeFile(folder / "Sub/b.txt", "b of " + name);
        // Without this saved property the folder has no local share facts, and the migration
        // leaves its name alone.
        if (withProperty) {
            const nlohmann::json member = {{"ownerId", "owner1"}, {"shareNo", share.shareNo}, {"isRoot", true}};
            const auto property = YVFileSharedProperty::initWithMemberShare(&member, nullptr);
            ASSERT_TRUE(YVSharePropertyHelper::saveSharePropertyToPath(folder.string(), &property));
        }
        fileRow(sharePath(name), share.key, true, 1);
        // The child keys only need to differ from each other and from the root key. The server is
        // told about the root alone.
        fileRow(sharePath(name) + "/a.txt", share.key + "-a", false, 1);
        fileRow(sharePath(name) + "/Sub", share.key + "-sub", true, 1);
        fileRow(sharePath(name) + "/Sub/b.txt", share.key + "-b", false, 1);
        syncRow(1, sharePath(name), (root_.string() + sharePath(name)), share.key);
    }
    std::set<std::string> migratedRowsOf(const std::string& name)
    {
        const std::string base = sharePath(name);
        // Each expected entry is a row's path followed by its parent path in parentheses. A row
        // whose own path was rewritten but whose parent was not therefore fails the comparison.
        return {base + " (/" + kShares + ")", base + "/a.txt (" + base + ")", base + "/Sub (" + base + ")",
                base + "/Sub/b.txt (" + base + "/Sub)"};
    }
    bool run(Progress& progress)
    {
        // Starts empty, so a completion callback that is never called fails the comparison below
        // even when the run returns false.
        std::optional<bool> completed;
        const bool result = YVFilesMigrationHelper::startMigrateShareFolder(
            [&](std::int64_t total, std::int64_t done) { progress.emplace_back(total, done); },
            [&](bool success) { completed = success; });
        EXPECT_EQ(completed, result);
        return result;
    }
    size_t shareListRequests() { return control().requestsTo(kShareListPath).size(); }
};

TEST_F(ShareMigration, CheckAnswersNoWithoutASharesFolderOrShareRows)
{
    EXPECT_FALSE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    fs::create_directories(root_ / kShares);
    syncRow(0, "/My Drive.localized", (root_ / kMyDrive).string(), "personal");
    EXPECT_FALSE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    EXPECT_EQ(YVFilesMigrationHelper::getShareMigrateStepInfo(), 0);
    // Both negative answers come from local state, before the server is asked for its share list.
    EXPECT_EQ(shareListRequests(), 0u);

    // Without a user name no step is kept.
    YVUserDefaults::setObject("LastUsername", "");
    YVFilesMigrationHelper::saveShareMigarteStepInfo(3);
    EXPECT_EQ(YVFilesMigrationHelper::getShareMigrateStepInfo(), 0);
    // The step is kept under the user name plus this suffix, as in "ann-shareMigrateStep". An
    // empty name would leave the bare suffix as the key, so this shows that nothing was written
    // there.
    EXPECT_FALSE(YVUserDefaults::hasKey("-shareMigrateStep"));
}

TEST_F(ShareMigration, RenamesShareFoldersAndRewritesTheirRowsThenStops)
{
    oldShare("Plans", serve("Plans", "S1", 77));
    ASSERT_TRUE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    Progress progress;
    ASSERT_TRUE(run(progress));

    // One share gives a total of 3. The first report comes before any work is done, and the last
    // one equals the total.
    EXPECT_EQ(progress, (Progress{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
    EXPECT_FALSE(fs::exists(shareFolder("Plans")));
    EXPECT_EQ(yvtest::readFile(shareFolder("Plans@S1.localized") / "Sub/b.txt"), "b of Plans");
    EXPECT_TRUE(YVFilesMigrationHelper::localFolderHasAlreadyMigrated(shareFolder("Plans@S1.localized").string()));
    EXPECT_EQ(fileRows(), migratedRowsOf("Plans@S1.localized"));
    const std::string newPath = sharePath("Plans@S1.localized");
    // The sync row must lose the old path in both path columns and take the served folder id 77.
    EXPECT_EQ(syncRows(), (std::set<std::string>{newPath + " | " + newPath + " | 77"}));
    EXPECT_EQ(YVUserDefaults::integerForKey("ann-shareMigrateStep"), 4);
    EXPECT_TRUE(failures().empty());

    // With every row migrated the check stores the last step, and from then on asks nothing.
    YVFilesMigrationHelper::saveShareMigarteStepInfo(0);
    EXPECT_FALSE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    EXPECT_EQ(YVFilesMigrationHelper::getShareMigrateStepInfo(), 4);
    // Forgets the requests of the run and of the check above, so the count below belongs to the
    // last check alone.
    control().clearRequests();
    EXPECT_FALSE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    EXPECT_EQ(shareListRequests(), 0u);
}

TEST_F(ShareMigration, AStoredStepResumesWhereTheRunStopped)
{
    oldShare("Plans", serve("Plans", "S1", 77));
    // The folder step had finished before the stop.
    fs::rename(shareFolder("Plans"), shareFolder("Plans@S1.localized"));
    YVFilesMigrationHelper::saveShareMigarteStepInfo(2);
    Progress progress;
    ASSERT_TRUE(run(progress));
    // The pair {3, 0} is absent: with step 2 stored, the run begins after the folder step and only
    // the rows are left to rewrite. The rename above has to match that step, or the new paths
    // would point at nothing.
    EXPECT_EQ(progress, (Progress{{3, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ(fileRows(), migratedRowsOf("Plans@S1.localized"));
    EXPECT_EQ(YVFilesMigrationHelper::getShareMigrateStepInfo(), 4);
}

TEST_F(ShareMigration, FoldersOfSeveralRowsOrWithoutShareFactsKeepTheirNames)
{
    oldShare("Dup", serve("Dup", "S2", 2));
    // A second row on the same path under another key leaves two candidates for one folder, so the
    // folder is not renamed.
    fileRow(sharePath("Dup"), "second-dup-row", true, 1);
    oldShare("NoProp", serve("NoProp", "S3", 3), false);
    // The progress is not needed here, but run() takes a modifiable reference. The temporary
    // pointer keeps the vector alive until the whole call has ended.
    ASSERT_TRUE(run(*std::make_unique<Progress>()));
    EXPECT_TRUE(fs::is_directory(shareFolder("Dup")));
    EXPECT_TRUE(fs::is_directory(shareFolder("NoProp")));
    EXPECT_FALSE(fs::exists(shareFolder("Dup@S2.localized")));
    EXPECT_FALSE(fs::exists(shareFolder("NoProp@S3.localized")));
}

TEST_F(ShareMigration, AnExistingNewFolderIsFilledEntryByEntry)
{
    oldShare("Plans", serve("Plans", "S1", 77));
    // Creates the target folder beforehand with one clashing name, a.txt. Sub has no counterpart
    // there and can still move.
    yvtest::writeFile(shareFolder("Plans@S1.localized") / "a.txt", "theirs");
    Progress progress;
    ASSERT_TRUE(run(progress));
    EXPECT_EQ(yvtest::readFile(shareFolder("Plans@S1.localized") / "Sub/b.txt"), "b of Plans");
    // The taken name stays in place, and is no failure.
    EXPECT_EQ(yvtest::readFile(shareFolder("Plans@S1.localized") / "a.txt"), "theirs");
    EXPECT_EQ(yvtest::readFile(shareFolder("Plans") / "a.txt"), "a of Plans");
    EXPECT_TRUE(failures().empty());
}

TEST_F(ShareMigration, AnUnmovableEntryBecomesAFailedItemAndItsDataIsCleared)
{
    oldShare("Plans", serve("Plans", "S1", 77));
    // A file holds the new name: neither the folder nor its entries can move there.
    yvtest::writeFile(shareFolder("Plans@S1.localized"), "a file");
    Progress progress;
    ASSERT_TRUE(run(progress));
    const std::string old = sharePath("Plans");
    // Only the direct entries of the folder become failed items. Sub/b.txt gets none of its own,
    // since it shares the fate of Sub.
    EXPECT_EQ(failures(), (std::set<std::string>{"113 " + old + "/Sub", "113 " + old + "/a.txt"}));
    // Searching for "/Sub" also catches the row of Sub/b.txt, so the whole subtree has to be gone
    // from the rows.
    for (const auto& row : fileRows()) {
        EXPECT_EQ(row.find("/a.txt"), std::string::npos) << row;
        EXPECT_EQ(row.find("/Sub"), std::string::npos) << row;
    }
    std::lock_guard lock(badges_.mutex);
    EXPECT_EQ(std::count(badges_.sent.begin(), badges_.sent.end(), "16 " + (root_.string() + old + "/a.txt")), 1);
    // Clearing covers the database rows only: the file on disk keeps its content under the old
    // name.
    EXPECT_EQ(yvtest::readFile(shareFolder("Plans") / "a.txt"), "a of Plans");
}

TEST_F(ShareMigration, ProgressReachesTheTotalOnlyWhenEveryRootHasARecord)
{
    // Rows before the first one to migrate are checked first: a share the server no longer lists
    // becomes a failed item.
    fileRow(sharePath("Gone"), "no-longer-served", true, 1);
    oldShare("Plans", serve("Plans", "S1", 77));
    ASSERT_TRUE(YVFilesMigrationHelper::checkShareFolderNeedMigrate());
    // The failed item is recorded by the check itself, before any run has started.
    EXPECT_EQ(failures(), (std::set<std::string>{"113 " + sharePath("Gone")}));
    Progress progress;
    ASSERT_TRUE(run(progress));
    ASSERT_FALSE(progress.empty());
    // Two root rows raise the total from 3 to 4, but the one for Gone never gets a server record,
    // so the count stops at 3.
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{4}, std::int64_t{3}));
}

TEST_F(ShareMigration, WithoutServerRecordsTheFolderStepFailsAndIsTriedAgain)
{
    oldShare("Plans", serve("Plans", "S1", 77));
    // The fault answers a single request, so the second run gets the list without further set-up.
    control().addFault({.path = kShareListPath, .httpStatus = 503, .times = 1});
    Progress progress;
    EXPECT_FALSE(run(progress));
    // The step stays at 1 and the folder keeps its old name, which lets the next run repeat the
    // folder step from the start.
    EXPECT_EQ(YVFilesMigrationHelper::getShareMigrateStepInfo(), 1);
    EXPECT_TRUE(fs::is_directory(shareFolder("Plans")));
    ASSERT_TRUE(run(progress));
    EXPECT_TRUE(fs::is_directory(shareFolder("Plans@S1.localized")));
}

} // namespace
