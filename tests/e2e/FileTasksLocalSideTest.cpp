// File tasks end to end, started on the local side or by the user: uploads the service fails, files outside
// the selected folders, placeholders asked for and freed, locks, and what a later start brings down.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <fstream>

namespace {

using namespace e2etest;

constexpr std::int64_t kFinderFree = 1;

class FileTasksLocalSide : public FileTaskE2E
{
};

// The service fails the upload: one failed item for the Upload job, the file as the user wrote it, nothing on
// the service; the trees differ by that file only.
TEST_F(FileTasksLocalSide, UploadAnsweredFiveHundredIsOneFailedItem)
{
    control().addFault({.path = "/file/upload.api", .httpStatus = 500});
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    const auto before = serverTreeLines();
    yvtest::writeFile(myDrive() / "Draft.txt", "keep me as I am");
    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_TRUE(failures().front().starts_with("/Draft.txt 1 ")) << failures().front();
    {
        // The node failed and is no longer marked as queued for its transfer.
        auto& tree = YVTreeNodeManger::shareManager();
        std::lock_guard hold(tree.treeLock());
        const auto node = tree.mappedNode((myDrive() / "Draft.txt").string());
        ASSERT_TRUE(node);
        EXPECT_EQ(node->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail));
        EXPECT_FALSE(node->isAddIntoQueue());
    }
    EXPECT_EQ(readWhole(myDrive() / "Draft.txt"), "keep me as I am");
    EXPECT_EQ(serverContent("/Draft.txt"), "(none)");
    const auto uploads = control().requestsTo("/file/upload.api");
    ASSERT_FALSE(uploads.empty());
    for (const auto& upload : uploads)
        EXPECT_EQ(upload.status, 500);
    auto expectedLocal = before;
    expectedLocal.push_back("/Draft.txt 15");
    std::sort(expectedLocal.begin(), expectedLocal.end());
    EXPECT_EQ(localTreeLines(), expectedLocal);
    EXPECT_EQ(serverTreeLines(), before);
    // The failed badge.
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            const auto badges = badgesOf(myDrive() / "Draft.txt");
            return !badges.empty() && badges.back() == 16;
        },
        kE2EWait));
}

// The launch helper asks for a placeholder's content (105): it comes down byte for byte and the helper hears of
// it. Freed again (104), it is a placeholder with the same size, date and key.
TEST_F(FileTasksLocalSide, PlaceholderAskedForByTheLaunchHelperAndFreedAgain)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    const fs::path report = myDrive() / "Documents" / "Report.txt";
    ASSERT_TRUE(holdsNoData(report));
    const auto placeholder = statOf(report);
    const auto key = YVSharePropertyHelper::getResourcekeyByPath(report.string());
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, serverKey("/Documents/Report.txt"));

    YVCoreSyncController::createDownLoadTaskByOpenWith(report.string());
    ASSERT_TRUE(yvtest::waitFor([&] { return !openWith_.local().empty(); }, kE2EWait));
    EXPECT_EQ(openWith_.local(), std::vector<std::string>{report.string()});
    EXPECT_EQ(readWhole(report), serverContent("/Documents/Report.txt"));
    EXPECT_FALSE(holdsNoData(report));
    EXPECT_TRUE(treesMatch());

    YVCoreSyncController::finderMenuTask(report.string(), kFinderFree);
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return holdsNoData(report) && YVSharePropertyHelper::getResourcekeyByPath(report.string()) == key; },
        kE2EWait));
    const auto freed = statOf(report);
    EXPECT_EQ(freed.st_size, placeholder.st_size);
    EXPECT_EQ(freed.st_mtim.tv_sec, placeholder.st_mtim.tv_sec);
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(openWith_.local().size(), 1u);
}

// A placeholder the user renamed and then wrote into while the program was not running stays the same item:
// the next start renames it on the service and deletes nothing there. Its zeros, where the server's bytes
// belong, never go up: the file as the user left it is kept in the Trash and the server's content comes
// down under the new name.
TEST_F(FileTasksLocalSide, PlaceholderRenamedAndWrittenIntoWhileStoppedIsRenamedOnTheService)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const fs::path renamed = myDrive() / "Documents" / "Old report.txt";
    const std::string key = serverKey("/Documents/Report.txt");
    const std::string content = serverContent("/Documents/Report.txt");
    ASSERT_TRUE(holdsNoData(myDrive() / "Documents" / "Report.txt"));
    ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    started_ = false;
    fs::rename(myDrive() / "Documents" / "Report.txt", renamed);
    std::ofstream(renamed, std::ios::app) << "my line\n";
    control().clearRequests();

    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(renamed) == content; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(serverKey("/Documents/Old report.txt"), key);
    EXPECT_EQ(serverContent("/Documents/Old report.txt"), content);
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    const std::string kept = readWhole(fs::path(YVCommonDef::getTrashDirectory()) / "files" / "Old report.txt");
    EXPECT_TRUE(kept.ends_with("my line\n"));
    EXPECT_EQ(kept.size(), content.size() + 8);
}

// A file another user locked is read-only once downloaded; one the user locked stays writable.
TEST_F(FileTasksLocalSide, LockedFilesAfterTheirDownload)
{
    const struct
    {
        const char* path;
        bool byTheUser;
    } cases[] = {{"/Welcome.txt", false}, {"/Shopping list.md", true}};
    for (const auto& each : cases) {
        setServerItem(each.path,
                      {{"isLocked", true}, {"lockUserId", each.byTheUser ? session_.userIdNo : std::string("77007")}});
    }
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    for (const auto& each : cases)
        YVHeadlessStart::keepLocal(finderPath(each.path));
    for (const auto& each : cases) {
        const fs::path local = myDrive() / std::string(each.path).substr(1);
        ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local) == serverContent(each.path); }, kE2EWait))
            << each.path;
        ASSERT_TRUE(yvtest::waitFor([&] { return ((statOf(local).st_mode & 0222) != 0) == each.byTheUser; },
                                    kE2EWait))
            << each.path;
    }
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(failures().empty());
}

// A new file in a selected folder is uploaded; one outside every selected folder is uploaded and gets a
// setting row of its own.
TEST_F(FileTasksLocalSide, NewFilesInAndOutsideTheSelectedFolders)
{
    auto selected = options();
    selected.select = finderPath("/Documents");
    startProgram(selected);
    if (HasFatalFailure())
        return;
    const auto settingsBefore = settingPaths();
    ASSERT_EQ(settingsBefore, std::vector<std::string>{finderPath("/Documents")});
    const struct
    {
        const char* path;
        const char* content;
        bool ownRow;
    } cases[] = {{"/Documents/Inside.txt", "in a selected folder\n", false},
                 {"/Outside.txt", "outside every selected folder\n", true}};
    for (const auto& each : cases) {
        yvtest::writeFile(myDrive() / std::string(each.path).substr(1), each.content);
        ASSERT_TRUE(yvtest::waitFor([&] { return serverContent(each.path) == each.content; }, kE2EWait)) << each.path;
        ASSERT_TRUE(yvtest::waitFor([&] { return row(each.path).has_value(); }, kE2EWait)) << each.path;
        EXPECT_EQ(row(each.path)->resourceKey, serverKey(each.path));
        // The synced badge.
        EXPECT_TRUE(yvtest::waitFor(
            [&] {
                const auto badges = badgesOf(myDrive() / std::string(each.path).substr(1));
                return !badges.empty() && badges.back() == 2;
            },
            kE2EWait))
            << each.path;
    }
    // The selected folder's row (with its key, learnt by the pass) and one for the file outside it.
    EXPECT_EQ(settingPaths(), (std::vector<std::string>{finderPath("/<not in folder's files>/Outside.txt"),
                                                        finderPath("/Documents")}));
    const auto documents = YVSyncDataBaseMgr::shareManager().getDBMgr()->getConfigInfoWithFileServerPath(
        finderPath("/Documents"));
    ASSERT_TRUE(documents);
    EXPECT_EQ(documents->resourceKey, serverKey("/Documents"));
    EXPECT_TRUE(failures().empty());
    // The local folder holds the selected folder and the file outside it, each as the service holds them.
    std::vector<std::string> expected;
    for (const auto& line : serverTreeLines()) {
        if (line.starts_with("/Documents") || line.starts_with("/Outside.txt "))
            expected.push_back(line);
    }
    EXPECT_EQ(localTreeLines(), expected);
}

// A file added on the service while the program is not running arrives at its next start.
TEST_F(FileTasksLocalSide, FileAddedOnTheServiceArrivesAtTheNextStart)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    started_ = false;

    control().makeFile(serverKey("/Documents"), "Minutes.txt", "minutes of the meeting\n");
    startProgram();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(holdsNoData(myDrive() / "Documents" / "Minutes.txt"));
    EXPECT_TRUE(failures().empty());
}

} // namespace
