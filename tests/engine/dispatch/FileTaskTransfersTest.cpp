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

// A local rename is sent once, one of the letter case only too (another name on this file system); a
// rename answered 1, 1, 0 is sent three times.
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
    } cases[] = {{"a.txt", "b.txt", 0, 1}, {"Case.txt", "case.txt", 0, 1}, {"r.txt", "s.txt", 2, 3}};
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
        EXPECT_EQ(serverContent(kDrive + "/" + each.to), each.from.substr(0, 1)) << each.to;
    }
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{kDrive + "/b.txt", kDrive + "/case.txt", kDrive + "/s.txt"}));
}

// A program wrote into a placeholder at its place (an edit appended before its download came): the zeros
// stand where the server's bytes were never fetched, so nothing goes up. The service keeps its content, the
// disk keeps the user's bytes, and the file fails as a refused upload (the next pass meets a conflict).
TEST_F(FileTaskTransfers, BytesWrittenIntoAPlaceholderNeverReplaceTheServerContent)
{
    const YVSyncJob jobs[] = {YVSyncJob::Upload, YVSyncJob::ForceUpload};
    const auto nameOf = [](YVSyncJob job) { return "/p" + std::to_string(static_cast<int>(job)) + ".txt"; };
    for (const auto job : jobs)
        syncedFile(kDrive + nameOf(job), "IMPORTANT SERVER CONTENT", YVStoreState::Online);
    buildTree();
    for (const auto job : jobs) {
        const std::string name = nameOf(job);
        const auto node = fileAt(kDrive + name);
        ASSERT_TRUE(YVSharePropertyHelper::saveResourcekey(keys_.at(kDrive + name), full(kDrive + name)));
        std::ofstream(full(kDrive + name), std::ios::app) << "my line\n";
        const std::string written = readLocal(kDrive + name);
        ASSERT_EQ(written, std::string(24, '\0') + "my line\n");
        control().clearRequests();
        setJob(node, job);
        node->setIsAddIntoQueue(true);
        runTask(node);
        EXPECT_EQ(serverContent(kDrive + name), "IMPORTANT SERVER CONTENT") << name;
        EXPECT_TRUE(control().requestsTo("/file/upload.api").empty()) << name;
        EXPECT_EQ(readLocal(kDrive + name), written) << name;
        EXPECT_TRUE(YVFileTypeManager::isSparseFileOf(full(kDrive + name))) << name;
        EXPECT_EQ(node->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail)) << name;
        EXPECT_FALSE(node->isAddIntoQueue()) << name;
        const auto listed = failures();
        EXPECT_NE(std::find(listed.begin(), listed.end(),
                            kDrive + name + " " + std::to_string(static_cast<int>(job)) + " 103"),
                  listed.end())
            << name;
    }
}

} // namespace
} // namespace filetasktest
