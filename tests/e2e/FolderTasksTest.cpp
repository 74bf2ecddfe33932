// Folders end to end: the program's start in process with the real executor, against the local drive
// service with the demo account reduced to its Documents folder, which is the selection. Local changes
// reach the engine through the watcher; server changes are made on the service and reach the engine as
// the jobs push delivers. Both trees are compared whole after each case.
#include "tests/e2e/E2EFixture.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonDef.h"
#include "app/shell/YVHeadlessStart.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace e2etest;

const std::string kDocuments = std::string("/") + kMyDriveName + "/Documents";

class FolderTasks : public E2E
{
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (HasFatalFailure())
            return;
        // The drive holds Documents only, so that the selection covers the whole drive.
        const std::string rootKey = control().personalRootKey();
        for (const auto& item : control().tree(rootKey)) {
            if (item.at("parentKey") == rootKey && item.at("resourcePath") != "/Documents")
                control().remove(item.at("resourceKey").get<std::string>());
        }
    }
    void TearDown() override
    {
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
    }

    // Starts the program with the selection (Documents unless given) and waits until its first pass has
    // settled.
    void startProgram(const std::string& select = kDocuments)
    {
        YVHeadlessStart::installTaskExecutor();
        auto options = this->options();
        options.select = select;
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(options, session_, error)) << error;
        started_ = true;
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
        settle();
        ASSERT_TRUE(treesMatch());
    }
    static void settle()
    {
        EXPECT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    }


    // A server change as push hands it to the engine: paths below the sync root, the folder's key.
    static void serverJob(YVChangeEvent event, const std::string& path, const std::string& key,
                          const std::string& destPath = {})
    {
        auto job = std::make_shared<YVJobInfo>();
        job->eventType = event;
        job->serverPath = path;
        job->destPath = destPath;
        job->resourceKey = key;
        job->isFolder = true;
        job->syncType = YVSyncTarget::Personal;
        YVCoreSyncController::sharedInstance().addJobToSyncEngine(job);
    }

    // The sync-setting rows as "localPath-below-the-root | serverPath".
    std::vector<std::string> settingRows() const
    {
        std::vector<std::string> lines;
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        for (const auto& row : database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{})) {
            std::string local = row.localPath();
            if (local.starts_with(syncRoot().string()))
                local = local.substr(syncRoot().string().size());
            lines.push_back(local + " | " + row.serverPath());
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The rows' relative paths below My Drive, waiting (bounded) for the database's batched writes.
    std::vector<std::string> rowPaths() const
    {
        std::vector<std::string> paths;
        YVSyncDataBaseMgr::shareManager().flushPendingFiles();
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        for (const auto& row : database->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>{}))
            paths.push_back(row.relativePath());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    bool started_ = false;
};

// Three levels of ten files each, made locally outside every selected folder: the folders and files
// reach the server once each, the new top folder gets the one new setting row and one folder load.
TEST_F(FolderTasks, LocalTreeOutsideEverySettingRowIsCreatedOnTheServer)
{
    startProgram();
    if (HasFatalFailure())
        return;
    const auto toastsBefore = application_.count("toast 0");
    const fs::path top = myDrive() / "Projects";
    const std::vector<fs::path> levels{top, top / "Level 2", top / "Level 2" / "Level 3"};
    fs::create_directories(levels.back());
    for (std::size_t level = 0; level < levels.size(); ++level)
        for (int i = 0; i < 10; ++i)
            yvtest::writeFile(levels[level] / ("file " + std::to_string(i) + ".txt"),
                              "level " + std::to_string(level) + " file " + std::to_string(i) + "\n");

    ASSERT_TRUE(treesMatch());
    settle();
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(serverContent("/Projects/Level 2/Level 3/file 9.txt"), "level 2 file 9\n");
    EXPECT_EQ(settingRows(), (std::vector<std::string>{"/My Drive.localized/Documents | " + kDocuments,
                                                       "/My Drive.localized/Projects | /My Drive.localized/Projects"}));
    // The folder load reaches the engine after the task, through a global queue.
    EXPECT_TRUE(yvtest::waitFor([&] { return application_.count("toast 0") > toastsBefore; }, kE2EWait));
    settle();
    EXPECT_EQ(application_.count("toast 0") - toastsBefore, 1);
    EXPECT_EQ(control().requestsTo("/file/mkdir.api").size(), 3u);
}

// A folder renamed on the service is renamed on disk, with its rows and its setting row; a folder moved
// into a folder kept on the disk follows there and comes down with its content.
TEST_F(FolderTasks, ServerRenameAndMoveIntoAKeptFolderAreFollowedOnDisk)
{
    control().makeFolder(serverKey("/Documents"), "Kept");
    startProgram();
    if (HasFatalFailure())
        return;
    YVHeadlessStart::keepLocal(kDocuments + "/Kept");
    settle();

    // The move: Plans into the kept folder, whose content then comes down.
    const std::string plans = serverKey("/Documents/Plans");
    control().move(plans, serverKey("/Documents/Kept"), "Plans");
    serverJob(YVChangeEvent::ServerMove, kDocuments + "/Plans", plans, kDocuments + "/Kept/Plans");
    const fs::path roadmap = myDrive() / "Documents/Kept/Plans/Roadmap.txt";
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return readWhole(roadmap) == serverContent("/Documents/Kept/Plans/Roadmap.txt"); }, kE2EWait));
    EXPECT_FALSE(holdsNoData(roadmap));
    settle();
    EXPECT_TRUE(treesMatch());

    // The rename: the selected folder itself, so its setting row follows too.
    const std::string documents = serverKey("/Documents");
    control().move(documents, control().personalRootKey(), "Papers");
    serverJob(YVChangeEvent::ServerRename, kDocuments, documents, "/My Drive.localized/Papers");
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::is_directory(myDrive() / "Papers"); }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());
    EXPECT_FALSE(fs::exists(myDrive() / "Documents"));
    EXPECT_EQ(readWhole(myDrive() / "Papers/Kept/Plans/Roadmap.txt"), serverContent("/Papers/Kept/Plans/Roadmap.txt"));
    EXPECT_EQ(settingRows(),
              std::vector<std::string>{"/My Drive.localized/Papers | /My Drive.localized/Papers"});
    for (const auto& path : rowPaths())
        EXPECT_TRUE(path.starts_with("/My Drive.localized/Papers")) << path;
}

// A folder renamed and then moved locally is renamed and moved on the server; a move onto an empty folder
// of the same name replaces the server's folder of that name.
TEST_F(FolderTasks, LocalRenameAndMoveReachTheServer)
{
    control().makeFolder(control().makeFolder(serverKey("/Documents"), "Archive").at("resourceKey"), "Old plans");
    startProgram();
    if (HasFatalFailure())
        return;
    const std::string plans = serverKey("/Documents/Plans");

    fs::rename(myDrive() / "Documents/Plans", myDrive() / "Documents/Old plans");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverKey("/Documents/Old plans") == plans; }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());

    control().clearRequests();
    fs::rename(myDrive() / "Documents/Old plans", myDrive() / "Documents/Archive/Old plans");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverKey("/Documents/Archive/Old plans") == plans; }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());
    const auto moves = control().requestsTo("/file/move.api");
    ASSERT_FALSE(moves.empty());
    EXPECT_NE(moves.front().query.find("overwrite=true"), std::string::npos) << moves.front().query;
    EXPECT_EQ(serverContent("/Documents/Archive/Old plans/Roadmap.txt"), "1. Ship the client\n2. Sync both ways\n");
}

// A folder deleted on the service goes to the Trash with what the user wrote in it; its placeholders,
// which hold nothing, are removed, and its rows go. The selected folder itself takes its setting row along.
TEST_F(FolderTasks, ServerDeleteMovesTheFolderToTheTrash)
{
    startProgram();
    if (HasFatalFailure())
        return;
    yvtest::writeFile(myDrive() / "Documents/Plans/mine.txt", "my notes\n");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Documents/Plans/mine.txt") == "my notes\n"; }, kE2EWait));
    settle();

    const std::string plans = serverKey("/Documents/Plans");
    control().remove(plans);
    serverJob(YVChangeEvent::ServerDelete, kDocuments + "/Plans", plans);
    ASSERT_TRUE(yvtest::waitFor([&] { return !fs::exists(myDrive() / "Documents/Plans"); }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());
    const fs::path trash = fs::path(YVCommonDef::getTrashDirectory()) / "files";
    EXPECT_EQ(readWhole(trash / "Plans/mine.txt"), "my notes\n");
    EXPECT_FALSE(fs::exists(trash / "Plans/Roadmap.txt")) << "a placeholder holds nothing to keep";
    for (const auto& path : rowPaths())
        EXPECT_FALSE(path.starts_with(kDocuments + "/Plans")) << path;

    const std::string documents = serverKey("/Documents");
    control().remove(documents);
    serverJob(YVChangeEvent::ServerDelete, kDocuments, documents);
    ASSERT_TRUE(yvtest::waitFor([&] { return !fs::exists(myDrive() / "Documents"); }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());
    for (const auto& entry : fs::recursive_directory_iterator(trash / "Documents"))
        EXPECT_TRUE(entry.is_directory()) << entry.path() << ": the folder held placeholders only";
    EXPECT_TRUE(settingRows().empty());
    EXPECT_TRUE(rowPaths().empty());
}

// What the README's run command does: My Drive selected and kept on the disk. Folders made, renamed and
// moved locally reach the service at once; those changed on the service while the program was stopped
// arrive at its next start, with their files' content.
TEST_F(FolderTasks, RunCommandSyncsFoldersBothWaysAcrossARestart)
{
    startProgram(std::string("/") + kMyDriveName);
    if (HasFatalFailure())
        return;
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    ASSERT_TRUE(yvtest::waitFor([&] { return allContentLocal(); }, kE2EWait));

    yvtest::writeFile(myDrive() / "Notes/2026/plan.txt", "a plan\n");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Notes/2026/plan.txt") == "a plan\n"; }, kE2EWait));
    const std::string plans = serverKey("/Documents/Plans");
    fs::rename(myDrive() / "Documents/Plans", myDrive() / "Notes/Plans");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverKey("/Notes/Plans") == plans; }, kE2EWait));
    settle();
    ASSERT_TRUE(treesMatch());

    ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    started_ = false;
    control().move(serverKey("/Notes"), control().personalRootKey(), "Notebook");
    control().makeFile(control().makeFolder(control().personalRootKey(), "From the service").at("resourceKey"),
                       "news.txt", "made on the service\n");
    control().remove(serverKey("/Documents"));

    startProgram(std::string("/") + kMyDriveName);
    if (HasFatalFailure())
        return;
    // As the program does at every start.
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    ASSERT_TRUE(yvtest::waitFor([&] { return allContentLocal(); }, kE2EWait));
    settle();
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(readWhole(myDrive() / "Notebook/2026/plan.txt"), "a plan\n");
    EXPECT_EQ(readWhole(myDrive() / "From the service/news.txt"), "made on the service\n");
}

} // namespace
