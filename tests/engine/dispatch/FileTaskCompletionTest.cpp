// The completion of transfers and the failed items of the executor.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/serverapi/YVAPIFactory.h"

namespace filetasktest {
namespace {

class FileTaskCompletion : public FileTask
{
protected:
    std::shared_ptr<YVMergeFile> syncedNode(const std::string& name)
    {
        syncedFile(kDrive + "/" + name, "content");
        buildTree();
        auto node = fileAt(kDrive + "/" + name);
        EXPECT_TRUE(node);
        return node;
    }
    // An upload of the node that failed with code 101.
    static void failUpload(const std::shared_ptr<YVMergeFile>& node, YVDispatchSyncAction& action)
    {
        setJob(node, YVSyncJob::Upload);
        node->setIsAddIntoQueue(true);
        action.callAPIFinishedReturnStatus(101, node, YVAPIFactory::putCommandPath());
    }
};

TEST_F(FileTaskCompletion, UploadCountsOnlyThroughThePutPath)
{
    const auto node = syncedNode("a.txt");
    YVDispatchSyncAction action;
    struct
    {
        std::string path;
        std::int64_t uploadCount;
        std::uint64_t priority;
    } const cases[] = {{YVAPIFactory::getCheckUploadPath(), 0, 1}, {YVAPIFactory::putCommandPath(), 1, 3}};
    for (const auto& each : cases) {
        setJob(node, YVSyncJob::Upload);
        node->setIsAddIntoQueue(true);
        node->setOrgName(std::string("old.txt"));
        action.callAPIFinishedReturnStatus(0, node, each.path);
        EXPECT_EQ(node->uploadCount(), each.uploadCount) << each.path;
        EXPECT_EQ(node->priority(), each.priority) << each.path;
        EXPECT_FALSE(node->isAddIntoQueue());
        EXPECT_FALSE(node->orgName());
        EXPECT_EQ(node->syncJob(), 0);
        EXPECT_EQ(node->fileSyncState(), 1);
        EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 2"}) << each.path;
    }
    EXPECT_EQ(node->getSize(YVExistPosition::Server), node->getSize(YVExistPosition::Local));
    EXPECT_EQ(node->getSize(YVExistPosition::DB), node->getSize(YVExistPosition::Local));
    EXPECT_TRUE(failures().empty());
}

TEST_F(FileTaskCompletion, FailedUploadRecordsOneItemAndDownloadOfAGoneFileSucceeds)
{
    const auto node = syncedNode("a.txt");
    YVDispatchSyncAction action;
    failUpload(node, action);
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/a.txt 1 101"});
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s2 st2"});
    EXPECT_FALSE(node->isAddIntoQueue());
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 16"});

    // A download answered "not on the server" is done, and a Success drops the earlier failed item.
    setJob(node, YVSyncJob::Download);
    action.callAPIFinishedReturnStatus(2, node, YVAPIFactory::getCommandPath());
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s1 st2"});
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(badges().empty());

    // A folder or no node changes nothing.
    auto folder = nodeAt(kDrive, true);
    action.callAPIFinishedReturnStatus(5, folder, YVAPIFactory::putCommandPath());
    action.callAPIFinishedReturnStatus(5, nullptr, YVAPIFactory::putCommandPath());
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(failures().empty());
}

// A successful upload drops the failed item an earlier one left.
TEST_F(FileTaskCompletion, UploadAfterAFailedOneDropsItsFailedItem)
{
    const auto node = syncedNode("a.txt");
    YVDispatchSyncAction action;
    failUpload(node, action);
    ASSERT_EQ(failures(), std::vector<std::string>{kDrive + "/a.txt 1 101"});
    badges();

    setJob(node, YVSyncJob::Upload);
    node->setIsAddIntoQueue(true);
    action.callAPIFinishedReturnStatus(0, node, YVAPIFactory::putCommandPath());
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(node->fileSyncState(), 1);
    EXPECT_FALSE(node->isAddIntoQueue());
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 2"});
}

// The download session records the file as it wrote it (its size, the server date it began from) before the
// completion runs: the synced side takes those and the server's revision. The service may have handed out
// a newer version than the record said: the local and synced sides still describe the file written.
TEST_F(FileTaskCompletion, DownloadRecordsTheFileAsWrittenWithTheServersRevisionAndBadgesLater)
{
    const auto node = syncedNode("a.txt");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(kSyncedSecond + 60));
    struct
    {
        std::int64_t written;
        const char* what;
    } const cases[] = {{7, "the version of the record"}, {12, "a newer version than the record"}};
    for (const auto& each : cases) {
        node->setFileInfo(node->name(), 7, date, static_cast<std::int64_t>(YVExistPosition::Server));
        node->setRevision(5, YVExistPosition::Server);
        node->setFileInfo(node->name(), each.written, date, static_cast<std::int64_t>(YVExistPosition::Local));
        setJob(node, YVSyncJob::Download);
        YVDispatchSyncAction action;
        action.callAPIFinishedReturnStatus(0, node, YVAPIFactory::getCommandPath());
        EXPECT_EQ(node->getSize(YVExistPosition::Local), each.written) << each.what;
        EXPECT_EQ(node->getSize(YVExistPosition::DB), each.written) << each.what;
        EXPECT_EQ(node->getDate(YVExistPosition::Local), date) << each.what;
        EXPECT_EQ(node->getDate(YVExistPosition::DB), date) << each.what;
        EXPECT_EQ(node->revision(YVExistPosition::DB), 5) << each.what;
        EXPECT_EQ(node->getSize(YVExistPosition::Server), 7) << each.what;
        EXPECT_EQ(node->fileSyncState(), 1) << each.what;
        EXPECT_TRUE(badges().empty()) << "the badge follows on the main queue";
        ASSERT_TRUE(mainQueue_.runUntil([&] { return !badges_->take().empty(); }, std::chrono::seconds(5)));
    }
}

TEST_F(FileTaskCompletion, FailedItemByCode)
{
    const auto node = syncedNode("a.txt");
    struct
    {
        YVSyncFailCode code;
        std::vector<std::string> items;
        std::vector<std::string> badges;
    } const cases[] = {
        {0, {}, {kDrive + "/a.txt 2"}},
        {41, {}, {kDrive + "/a.txt 0"}},
        {100, {}, {}},
        {4, {kDrive + "/a.txt 2 4"}, {kDrive + "/a.txt 16"}},
    };
    YVDispatchSyncAction action;
    for (const auto& each : cases) {
        facade_->removeFailItem(full(kDrive + "/a.txt"));
        action.addFailDetail(node, YVSyncJob::Download, each.code);
        EXPECT_EQ(failures(), each.items) << each.code;
        if (each.code == kYVSyncFailCodeRetryMarker) {
            EXPECT_EQ(failures(true), std::vector<std::string>{kDrive + "/a.txt 2 100"});
        }
        EXPECT_EQ(badges(), each.badges) << each.code;
    }
    // A node without parent is not recorded.
    action.addFailDetail(treetest::node("loose.txt"), YVSyncJob::Download, 4);
    EXPECT_EQ(failures().size(), 1u);
}

// The server renamed a.txt to b.txt while a b.txt stands on disk: nothing is replaced, both files stay,
// and the failed item names b.txt while the node keeps its name a.txt.
TEST_F(FileTaskCompletion, LocalRenameOntoATakenNameFailsWithDuplicate)
{
    const auto node = syncedNode("a.txt");
    writeLocal(kDrive + "/b.txt", "mine");
    node->setOrgName(node->name());
    node->setName("b.txt");
    setJob(node, YVSyncJob::RenameLocal);
    runTask(node);
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/b.txt 6 4"});
    EXPECT_EQ(node->name(), "a.txt");
    EXPECT_EQ(readLocal(kDrive + "/a.txt"), "content");
    EXPECT_EQ(readLocal(kDrive + "/b.txt"), "mine");
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s2 st2 o:a.txt"});
}

TEST_F(FileTaskCompletion, LocalRenameMovesTheFileAndItsRow)
{
    const auto node = syncedNode("a.txt");
    node->setOrgName(node->name());
    node->setName("b.txt");
    setJob(node, YVSyncJob::RenameLocal);
    runTask(node);
    EXPECT_TRUE(failures().empty());
    EXPECT_FALSE(fs::exists(full(kDrive + "/a.txt")));
    EXPECT_EQ(readLocal(kDrive + "/b.txt"), "content");
    EXPECT_EQ(changes(), (std::vector<std::string>{kDrive + "/b.txt SLD j0 s1 st2 o:b.txt", "-" + kDrive + "/a.txt"}));
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/b.txt"});
}

// The server renamed a.txt to b.txt and changed its content too, while the local copy stayed as synced: the
// file is renamed, then takes the server's content (the rename alone would leave the old bytes under the new
// name with a row that makes them look synced).
TEST_F(FileTaskCompletion, LocalRenameOfAFileTheServerAlsoChangedBringsItsContent)
{
    const auto node = syncedNode("a.txt");
    const std::string key = keys_.at(kDrive + "/a.txt");
    const std::string newer = "the server's newer content";
    ASSERT_EQ(file(keys_.at(kDrive), "a.txt", newer), key);
    control().move(key, keys_.at(kDrive), "b.txt");
    setItem({{"resourceKey", key}, {"updateDate", (kSyncedSecond + 60) * 1000}});
    node->setSize(static_cast<std::int64_t>(newer.size()), static_cast<std::int64_t>(YVExistPosition::Server));
    node->setDate(YVMergeFile::Date(std::chrono::seconds(kSyncedSecond + 60)),
                  static_cast<std::int64_t>(YVExistPosition::Server));
    node->setOrgName(node->name());
    node->setName("b.txt");
    setJob(node, YVSyncJob::RenameLocal);
    runTask(node);
    EXPECT_TRUE(failures().empty());
    EXPECT_FALSE(fs::exists(full(kDrive + "/a.txt")));
    EXPECT_EQ(readLocal(kDrive + "/b.txt"), newer);
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/b.txt"});
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
}

// The server renamed an item this client never had on disk: the node takes the new name and nothing fails,
// so the item is fetched under it instead of failing at every listing.
TEST_F(FileTaskCompletion, ServerRenameOfAnItemNotOnDiskTakesTheNewNameWithoutFailing)
{
    const auto node = syncedNode("a.txt");
    fs::remove(full(kDrive + "/a.txt"));
    node->setExistPos(YVExistPosition::Local, false);
    node->setOrgName(node->name());
    node->setName("b.txt");
    setJob(node, YVSyncJob::RenameLocal);
    runTask(node);
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(node->orgName().value_or(""), "b.txt");
    EXPECT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::NoJob));
    const auto parent = node->parent();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->getFileByNameHash("b.txt"), node);
    EXPECT_EQ(parent->getFileByNameHash("a.txt"), nullptr);
    EXPECT_FALSE(fs::exists(full(kDrive + "/a.txt")));
    EXPECT_FALSE(fs::exists(full(kDrive + "/b.txt")));
}

// Deleted on the server before the server's rename (to "<name>.new") reached the disk: the file still stands
// under its old name and goes to the Trash; another file that took the old name is not this one and stays.
TEST_F(FileTaskCompletion, ServerDeleteBeforeTheServerRenameReachedTheDisk)
{
    struct
    {
        const char* name;
        bool replacedOnDisk;
        bool remains;
    } const cases[] = {{"same.txt", false, false}, {"replaced.txt", true, true}};
    for (const auto& each : cases)
        syncedFile(kDrive + "/" + each.name, "content");
    buildTree();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string relative = kDrive + "/" + each.name;
        const auto node = fileAt(relative);
        ASSERT_TRUE(node);
        ASSERT_GT(node->fileNO(), 0) << "the build took the file's number";
        if (each.replacedOnDisk) {
            writeLocal(relative + ".tmp", "someone's");
            fs::rename(full(relative + ".tmp"), full(relative));
        }
        node->setOrgName(node->name());
        node->setName(std::string(each.name) + ".new");
        node->setExistPos(YVExistPosition::Server, false);
        setJob(node, YVSyncJob::DeleteLocal);
        runTask(node);
        EXPECT_EQ(fs::exists(full(relative)), each.remains);
        EXPECT_TRUE(failures().empty());
    }
}

} // namespace
} // namespace filetasktest
