// The file task's branches that reach the service: decided by the real decider from local jobs, run by a
// fresh executor, checked on the node lines, rows, failed items, badges, the disk and the service.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/localfolder/YVFileTypeManager.h"
#include "app/serverapi/YVAPIFactory.h"

namespace filetasktest {
namespace {

using Event = YVChangeEvent;

class FileTaskTransfers : public FileTask
{
protected:
    void SetUp() override
    {
        FileTask::SetUp();
        YVAPIFactory::setupFactory(0);
    }
    std::string serverContent(const std::string& relative)
    {
        const auto item = control().itemAtPath(rootKey_, relative.substr(kDrive.size()));
        if (!item)
            return "(none)";
        std::ifstream in(data_.path() / "service" / "content" / item->at("resourceKey").get<std::string>(),
                         std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::shared_ptr<YVMergeFile> decided(const std::shared_ptr<YVJobInfo>& info)
    {
        apply(info);
        settle();
        return fileAt(info->destPath.empty() ? info->localPath.substr(root_.string().size())
                                             : info->destPath.substr(root_.string().size()));
    }
};

TEST_F(FileTaskTransfers, NewLocalFileIsUploadedByteForByte)
{
    buildTree();
    const std::string content(70000, 'u');
    writeLocal(kDrive + "/new.txt", content);
    const auto node = decided(job(Event::LocalAdd, kDrive + "/new.txt"));
    ASSERT_TRUE(node);
    node->setIsAddIntoQueue(true);
    runTask(node);
    EXPECT_EQ(serverContent(kDrive + "/new.txt"), content);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/new.txt SLD j0 s1 st2"});
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/new.txt"});
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/new.txt 2"});
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(node->uploadCount(), 1);
    EXPECT_FALSE(node->isAddIntoQueue());
}

// The service fails the upload: one failed item (job Upload), the node fails, the user's file stays.
TEST_F(FileTaskTransfers, FailedUploadIsOneFailedItem)
{
    buildTree();
    writeLocal(kDrive + "/new.txt", "keep me");
    const auto node = decided(job(Event::LocalAdd, kDrive + "/new.txt"));
    ASSERT_TRUE(node);
    node->setIsAddIntoQueue(true);
    control().addFault({.path = "/file/upload.api", .httpStatus = 500});
    runTask(node);
    EXPECT_EQ(failures().size(), 1u);
    ASSERT_FALSE(failures().empty());
    EXPECT_TRUE(failures().front().starts_with(kDrive + "/new.txt 1 ")) << failures().front();
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/new.txt L j0 s2 st2"});
    EXPECT_FALSE(node->isAddIntoQueue());
    EXPECT_EQ(readLocal(kDrive + "/new.txt"), "keep me");
    EXPECT_EQ(serverContent(kDrive + "/new.txt"), "(none)");
}

// A local rename is sent once; a rename of the letter case only is not sent; a rename answered 1, 1, 0
// is sent three times.
TEST_F(FileTaskTransfers, LocalRenamesReachTheServer)
{
    syncedFile(kDrive + "/a.txt", "a");
    syncedFile(kDrive + "/Case.txt", "C");
    syncedFile(kDrive + "/r.txt", "r");
    buildTree();
    const struct
    {
        std::string from;
        std::string to;
        int busyAnswers;
        std::size_t requests;
    } cases[] = {{"a.txt", "b.txt", 0, 1}, {"Case.txt", "case.txt", 0, 0}, {"r.txt", "s.txt", 2, 3}};
    for (const auto& each : cases) {
        fs::rename(full(kDrive + "/" + each.from), full(kDrive + "/" + each.to));
        const auto node = decided(job(Event::LocalRename, kDrive + "/" + each.from, kDrive + "/" + each.to));
        ASSERT_TRUE(node) << each.to;
        control().clearRequests();
        control().clearFaults();
        if (each.busyAnswers > 0)
            control().addFault({.path = "/file/move.api", .code = 1, .times = each.busyAnswers});
        runTask(node);
        EXPECT_EQ(control().requestsTo("/file/move.api").size(), each.requests) << each.to;
        EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/" + each.to + " SLD j0 s1 st2 o:" + each.to})
            << each.to;
        // The server keeps a name that differs in letter case only.
        EXPECT_EQ(serverContent(kDrive + "/" + (each.requests == 0 ? each.from : each.to)), each.from.substr(0, 1))
            << each.to;
    }
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{kDrive + "/b.txt", kDrive + "/case.txt", kDrive + "/s.txt"}));
}


// A program wrote into a placeholder at its place (an edit appended before its download came): the bytes
// are the user's and reach the service as the file's content; the file is no placeholder any more.
TEST_F(FileTaskTransfers, BytesWrittenIntoAPlaceholderAreUploaded)
{
    syncedFile(kDrive + "/p.txt", "server", YVStoreState::Online);
    buildTree();
    const auto node = fileAt(kDrive + "/p.txt");
    ASSERT_TRUE(YVSharePropertyHelper::saveResourcekey(keys_.at(kDrive + "/p.txt"), full(kDrive + "/p.txt")));
    std::ofstream(full(kDrive + "/p.txt"), std::ios::app) << "local edit\n";
    const std::string written = readLocal(kDrive + "/p.txt");
    ASSERT_EQ(written, std::string(6, '\0') + "local edit\n");
    setJob(node, YVSyncJob::Upload);
    node->setIsAddIntoQueue(true);
    runTask(node);
    EXPECT_EQ(serverContent(kDrive + "/p.txt"), written);
    EXPECT_EQ(readLocal(kDrive + "/p.txt"), written);
    EXPECT_FALSE(YVFileTypeManager::isSparseFileOf(full(kDrive + "/p.txt")));
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::NoJob));
}

} // namespace
} // namespace filetasktest
