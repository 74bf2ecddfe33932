// Downloads by the file task: the disk-space check and a file the user edits while its download runs.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/foundation/YVCommonDef.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/serverapi/YVAPIFactory.h"

#include <functional>
#include <sys/stat.h>
#include <thread>

namespace filetasktest {
namespace {

class FileTaskDownloadAlerts final : public YVAlertManager
{
public:
    FileTaskDownloadAlerts() { YVAlertManager::setShared(this); }
    ~FileTaskDownloadAlerts() override { YVAlertManager::setShared(nullptr); }
    void showAlertWithTitle(const std::string&, const std::string& message, const std::string&, Block) override
    {
        std::lock_guard lock(mutex);
        shown.push_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

class FileTaskDownloads : public FileTask
{
protected:
    void SetUp() override
    {
        FileTask::SetUp();
        YVAPIFactory::setupFactory(0);
    }
    void TearDown() override
    {
        YVCommonDef::setFreeSpaceSource(nullptr);
        FileTask::TearDown();
    }
    // A synced file whose server copy is newer: the local copy is "old", the server holds `content`.
    std::shared_ptr<YVMergeFile> staleFile(const std::string& name, const std::string& content)
    {
        syncedFile(kDrive + "/" + name, content);
        buildTree();
        writeLocal(kDrive + "/" + name, "old");
        const auto node = fileAt(kDrive + "/" + name);
        node->setSize(3, static_cast<std::int64_t>(YVExistPosition::Local));
        setJob(node, YVSyncJob::Download);
        return node;
    }

    static constexpr std::int64_t kMargin = 104'857'600;
    FileTaskDownloadAlerts alerts_;
};

// The file's size and 100 MiB must fit: exactly that much proceeds, one byte less refuses with 36 and one
// alert, and nothing is written.
TEST_F(FileTaskDownloads, DiskSpaceMustHoldTheFileAndTheMargin)
{
    const std::string content(4000, 'n');
    const auto node = staleFile("d.txt", content);
    YVCommonDef::setFreeSpaceSource([&](const std::string&) { return std::int64_t(content.size()) + kMargin - 1; });
    runTask(node);
    EXPECT_EQ(readLocal(kDrive + "/d.txt"), "old");
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/d.txt 2 36"});
    EXPECT_EQ(alerts_.shown, std::vector<std::string>{"alt_filedl_notenoughspace"});

    setJob(node, YVSyncJob::Download);
    YVCommonDef::setFreeSpaceSource([&](const std::string&) { return std::int64_t(content.size()) + kMargin; });
    runTask(node);
    EXPECT_EQ(readLocal(kDrive + "/d.txt"), content);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(alerts_.shown.size(), 1u);
    EXPECT_EQ(node->fileSyncState(), 1);
}

// The user saves the file while its download runs: the download is not installed and the edit stays.
TEST_F(FileTaskDownloads, FileEditedDuringItsDownloadIsKept)
{
    const auto node = staleFile("e.txt", std::string(3000, 's'));
    control().addFault({.path = "/file/download.api", .delayMs = 1500, .times = 1});
    std::thread task([&] { YVDispatchSyncAction().syncFileTask(node); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    writeLocal(kDrive + "/e.txt", "the user's edit", kSyncedSecond + 5);
    task.join();
    mainQueue_.runPending();
    EXPECT_EQ(readLocal(kDrive + "/e.txt"), "the user's edit");
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/e.txt 2 4"});
    EXPECT_EQ(node->fileSyncState(), 2);
}

// The user saves the file after its download was decided, before the task ran (it waited in the transfer
// queue): the task does not replace the edit, whatever of the file changed; it fails with 4 and asks for
// nothing on the service. A file as it was decided is downloaded.
TEST_F(FileTaskDownloads, FileSavedBetweenTheDecisionAndTheTaskIsKept)
{
    const struct
    {
        const char* name;
        std::function<void(const std::string&)> save;
        bool kept;
    } cases[] = {
        {"untouched.txt", [](const std::string&) {}, false},
        {"longer.txt", [this](const std::string& at) { writeLocal(at, "the user's edit"); }, true},
        {"later.txt", [this](const std::string& at) { writeLocal(at, "new", kSyncedSecond + 1); }, true},
        {"replaced.txt", [this](const std::string& at) { recreateLocal(at, "NEW"); }, true},
    };
    const std::string newer = "the server's newer version";
    for (const auto& each : cases)
        syncedFile(kDrive + "/" + each.name, newer);
    buildTree();
    for (const auto& each : cases) {
        const std::string at = kDrive + "/" + each.name;
        // Decided: the local copy "old" is replaced by the server's.
        writeLocal(at, "old");
        const auto node = fileAt(at);
        ASSERT_TRUE(node) << each.name;
        node->setSize(3, static_cast<std::int64_t>(YVExistPosition::Local));
        setJob(node, YVSyncJob::Download);
        each.save(at);
        const std::string saved = readLocal(at);
        control().clearRequests();
        runTask(node);
        if (each.kept) {
            EXPECT_EQ(readLocal(at), saved) << each.name;
            for (const auto& request : control().requests())
                EXPECT_FALSE(request.path == "/file/download.api" || request.path.starts_with("/storage/d/"))
                    << each.name << " " << request.path;
            EXPECT_EQ(node->fileSyncState(), 2) << each.name;
            const auto listed = failures();
            EXPECT_NE(std::find(listed.begin(), listed.end(), at + " 2 4"), listed.end()) << each.name;
        } else {
            EXPECT_EQ(readLocal(at), newer) << each.name;
            EXPECT_EQ(node->fileSyncState(), 1) << each.name;
        }
    }
}

// Keeping a folder local turns every file's job into Store, a file whose edit still waits to go up too: its
// task never fetches the server's copy over the edit. With the server's copy as last synced the edit goes up;
// with the server's copy changed too it stays for the next pass (a conflict), listed as changed (4).
TEST_F(FileTaskDownloads, KeepingLocalAFileWhoseEditWaitsToGoUpKeepsTheEdit)
{
    const auto pathOf = [](bool serverChanged) { return kDrive + (serverChanged ? "/both.txt" : "/edited.txt"); };
    for (const bool serverChanged : {false, true}) {
        const std::string at = pathOf(serverChanged);
        syncedFile(at, "synced");
        if (serverChanged)
            setItem({{"resourceKey", keys_.at(at)}, {"updateDate", (kSyncedSecond + 9) * 1000}});
        writeLocal(at, "the user's edit", kSyncedSecond + 5);
    }
    buildTree();
    for (const bool serverChanged : {false, true}) {
        const std::string at = pathOf(serverChanged);
        const auto node = fileAt(at);
        ASSERT_TRUE(node) << at;
        setJob(node, YVSyncJob::Store);
        control().clearRequests();
        runTask(node);
        EXPECT_EQ(readLocal(at), "the user's edit") << at;
        bool uploaded = false;
        for (const auto& request : control().requests()) {
            EXPECT_FALSE(request.path == "/file/download.api" || request.path.starts_with("/storage/d/"))
                << at << " " << request.path;
            uploaded = uploaded || request.path.find("upload") != std::string::npos;
        }
        EXPECT_EQ(uploaded, !serverChanged) << at;
        const auto listed = failures();
        EXPECT_EQ(std::find(listed.begin(), listed.end(), at + " 13 4") != listed.end(), serverChanged)
            << at << " " << ::testing::PrintToString(listed);
    }
}

// The service removed the file after its download was decided: the download finds nothing, and no failed
// item is left for a file that is gone.
TEST_F(FileTaskDownloads, ADownloadOfAFileTheServiceRemovedLeavesNoFailedItem)
{
    const auto node = staleFile("gone.txt", "the server's newer version");
    control().remove(keys_.at(kDrive + "/gone.txt"));
    runTask(node);
    EXPECT_EQ(readLocal(kDrive + "/gone.txt"), "old");
    EXPECT_EQ(failures(), std::vector<std::string>{});
}

// A file locked by another user is read-only once downloaded; one the user locked stays writable.
TEST_F(FileTaskDownloads, LockedByAnotherUserIsReadOnlyAfterDownload)
{
    const struct
    {
        const char* name;
        const char* lockUser;
        bool writable;
    } cases[] = {{"theirs.txt", "2002", false}, {"mine.txt", "1001", true}};
    for (const auto& each : cases)
        syncedFile(kDrive + "/" + each.name, "locked content");
    for (const auto& each : cases)
        setItem(
            {{"resourceKey", keys_.at(kDrive + "/" + each.name)}, {"isLocked", true}, {"lockUserId", each.lockUser}});
    buildTree();
    for (const auto& each : cases) {
        writeLocal(kDrive + "/" + each.name, "old");
        const auto node = fileAt(kDrive + "/" + each.name);
        ASSERT_TRUE(node) << each.name;
        node->setIsLocked(true);
        node->setSize(3, static_cast<std::int64_t>(YVExistPosition::Local));
        setJob(node, YVSyncJob::Download);
        runTask(node);
        EXPECT_EQ(readLocal(kDrive + "/" + each.name), "locked content") << each.name;
        struct stat info
        {
        };
        ASSERT_EQ(::stat(full(kDrive + "/" + each.name).c_str(), &info), 0);
        EXPECT_EQ((info.st_mode & 0222) != 0, each.writable) << each.name;
    }
    EXPECT_TRUE(failures().empty());
}

} // namespace
} // namespace filetasktest
