// Files end to end: the program's start in process with the real executor, against the local drive
// service with the demo account, in a temp folder that keeps `user.` attributes. Both trees are compared
// whole after each step: the sync root's My Drive (a placeholder counts with its server size) and the
// service's personal drive.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/shell/YVHeadlessKeepLocal.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <thread>

namespace {

using namespace e2etest;

constexpr std::int64_t kFileTransfersFree = 1;

class FileTransfers : public FileTaskE2E
{
protected:
    // The modification time in whole seconds.
    static std::int64_t secondOf(const fs::path& path)
    {
        const auto info = statOf(path);
        return info.st_mode != 0 ? info.st_mtim.tv_sec : -1;
    }
};

// Server-only files arrive as placeholders; one asked for gets its content and can be freed again.
TEST_F(FileTransfers, PlaceholdersComeDownAndAreFreedAgain)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    const fs::path welcome = myDrive() / "Welcome.txt";
    EXPECT_TRUE(holdsNoData(welcome));
    const auto date = secondOf(welcome);

    YVHeadlessStart::keepLocal("/My Drive.localized/Welcome.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(welcome) == serverContent("/Welcome.txt"); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(secondOf(welcome), date);

    YVCoreSyncController::finderMenuTask(welcome.string(), kFileTransfersFree);
    ASSERT_TRUE(yvtest::waitFor([&] { return holdsNoData(welcome); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(secondOf(welcome), date);
}

// What the README's run command asks: My Drive kept local comes down with the content of every file.
TEST_F(FileTransfers, KeptLocalDriveComesDownWithItsContent)
{
    startProgram();
    if (HasFatalFailure())
        return;
    // As the program does: once the first pass's tasks have ended.
    ASSERT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    ASSERT_TRUE(yvtest::waitFor([&] { return allContentLocal(); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_FALSE(holdsNoData(myDrive() / "Welcome.txt"));
    // What the downloads wrote is not taken for local changes: nothing goes back up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    EXPECT_TRUE(control().requestsTo("/file/checkupload.api").empty());
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
}

// Keeping My Drive local goes on for what comes into it while the program runs, each item once: a file
// written there meanwhile is kept local when the program is quiet again, and a file the user made
// online-only since the request stays online only.
TEST_F(FileTransfers, KeptLocalDriveTakesNewItemsAndLeavesAFreedFileOnline)
{
    startProgram();
    if (HasFatalFailure())
        return;
    const auto quiet = [] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); };
    const auto storeOf = [](const fs::path& path) {
        const auto node = YVTreeNodeManger::getTreeNodeWithPath(path.string());
        return node ? node->storeState() : std::int64_t{-1};
    };
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));
    // The program's count of tasks run, as the main loop hands it over: each turn below comes after work.
    std::uint64_t tasksRun = 1;
    YVHeadlessKeepLocal keep(std::string("/") + kMyDriveName);
    keep.turn(true, tasksRun);
    ASSERT_TRUE(yvtest::waitFor([&] { return allContentLocal(); }, kE2EWait));

    const fs::path welcome = myDrive() / "Welcome.txt";
    YVCoreSyncController::finderMenuTask(welcome.string(), kFileTransfersFree);
    ASSERT_TRUE(yvtest::waitFor([&] { return holdsNoData(welcome); }, kE2EWait));
    const fs::path later = myDrive() / "Later.txt";
    yvtest::writeFile(later, "written later");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Later.txt") == "written later"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));
    EXPECT_EQ(storeOf(later), static_cast<std::int64_t>(YVStoreState::Cache));

    keep.turn(true, ++tasksRun);
    EXPECT_TRUE(
        yvtest::waitFor([&] { return storeOf(later) == static_cast<std::int64_t>(YVStoreState::Local); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));
    // A turn without new work asks nothing, and the freed file was asked for before: it does not come down.
    keep.turn(true, tasksRun);
    keep.turn(true, ++tasksRun);
    EXPECT_FALSE(yvtest::waitFor([&] { return !holdsNoData(welcome); }, std::chrono::seconds(2)));
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));
    EXPECT_EQ(storeOf(welcome), static_cast<std::int64_t>(YVStoreState::Online));
    EXPECT_EQ(readWhole(later), "written later");
    EXPECT_TRUE(treesMatch());
}

// A folder kept local while new files and a new folder in it still wait to go up (slow uploads hold the transfer
// queue): the request keeps them local, and each of them still goes up; none is taken for stored without its
// upload.
TEST_F(FileTransfers, AFolderKeptLocalWhileItsNewFilesWaitToGoUpStillSendsThemUp)
{
    startProgram();
    if (HasFatalFailure())
        return;
    const auto quiet = [] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); };
    const fs::path incoming = myDrive() / "Incoming";
    fs::create_directory(incoming);
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return control().itemAtPath(control().personalRootKey(), "/Incoming").has_value(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));

    control().addFault({.path = "/file/checkupload.api", .delayMs = 1000});
    control().addFault({.path = "/file/mkdir.api", .delayMs = 1000});
    const auto checksBefore = control().requestsTo("/file/checkupload.api").size();
    std::vector<std::string> names;
    fs::create_directory(incoming / "sub");
    for (int i = 0; i < 8; ++i) {
        names.push_back((i % 4 == 3 ? "sub/new-" : "new-") + std::to_string(i) + ".txt");
        yvtest::writeFile(incoming / names.back(), "content of " + names.back());
    }
    // The uploads have been decided and the first ones run; the others wait in the queue.
    ASSERT_TRUE(
        yvtest::waitFor([&] { return control().requestsTo("/file/checkupload.api").size() > checksBefore; }, kE2EWait));
    YVCoreSyncController::finderMenuTask(incoming.string() + "/", 0);

    const auto allUp = [&] {
        for (const auto& name : names)
            if (serverContent("/Incoming/" + name) != "content of " + name)
                return false;
        return true;
    };
    EXPECT_TRUE(yvtest::waitFor(allUp, kE2EWait));
    control().clearFaults();
    ASSERT_TRUE(yvtest::waitFor(quiet, kE2EWait));
    for (const auto& name : names) {
        const auto node = YVTreeNodeManger::getTreeNodeWithPath((incoming / name).string());
        ASSERT_TRUE(node) << name;
        EXPECT_EQ(node->storeState(), static_cast<std::int64_t>(YVStoreState::Local)) << name;
        EXPECT_EQ(readWhole(incoming / name), "content of " + name);
    }
    EXPECT_TRUE(treesMatch());
}

// A new file is uploaded byte for byte; a local rename and a local delete follow on the server.
TEST_F(FileTransfers, LocalFileIsUploadedRenamedAndDeleted)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    std::string content = "first line\n";
    for (int i = 0; i < 2000; ++i)
        content += std::to_string(i) + ",";
    yvtest::writeFile(myDrive() / "Notes.txt", content);
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Notes.txt") == content; }, kE2EWait));
    EXPECT_TRUE(treesMatch());

    fs::rename(myDrive() / "Notes.txt", myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Renamed notes.txt") == content; }, kE2EWait));
    EXPECT_TRUE(treesMatch());

    fs::remove(myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Renamed notes.txt") == "(none)"; }, kE2EWait));
    EXPECT_TRUE(treesMatch());
}

} // namespace
