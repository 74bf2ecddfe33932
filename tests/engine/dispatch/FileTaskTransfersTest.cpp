// The file task's branches that reach the service: decided by the real decider from local jobs, run by a
// fresh executor, checked on the node lines, rows, failed items, badges, the disk and the service.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/localfolder/YVFileTypeManager.h"
#include "app/serverapi/YVAPIFactory.h"
#include "platform/files/XdgPaths.h"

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
// stand where the server's bytes were never fetched, so nothing goes up. It is a conflict the server's copy
// wins: the file as it stood is kept in the Trash and the server's content comes down in its place, whether
// the file was kept local or not. The two sides end equal, so a later pass has nothing to refuse again.
TEST_F(FileTaskTransfers, BytesWrittenIntoAPlaceholderNeverReplaceTheServerContent)
{
    const struct
    {
        YVSyncJob job;
        YVStoreState store;
    } cases[] = {{YVSyncJob::Upload, YVStoreState::Online},
                 {YVSyncJob::ForceUpload, YVStoreState::Online},
                 {YVSyncJob::Upload, YVStoreState::Local}};
    const auto nameOf = [](std::size_t at) { return "/p" + std::to_string(at) + ".txt"; };
    for (std::size_t at = 0; at < std::size(cases); ++at)
        syncedFile(kDrive + nameOf(at), "IMPORTANT SERVER CONTENT", YVStoreState::Online);
    buildTree();
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const std::string name = nameOf(at);
        const auto node = fileAt(kDrive + name);
        node->setStoreState(static_cast<std::int64_t>(cases[at].store));
        ASSERT_TRUE(YVSharePropertyHelper::saveResourcekey(keys_.at(kDrive + name), full(kDrive + name)));
        std::ofstream(full(kDrive + name), std::ios::app) << "my line\n";
        const std::string written = readLocal(kDrive + name);
        ASSERT_EQ(written, std::string(24, '\0') + "my line\n");
        control().clearRequests();
        setJob(node, cases[at].job);
        node->setIsAddIntoQueue(true);
        runTask(node);
        EXPECT_EQ(serverContent(kDrive + name), "IMPORTANT SERVER CONTENT") << name;
        EXPECT_TRUE(control().requestsTo("/file/upload.api").empty()) << name;
        EXPECT_EQ(readLocal(kDrive + name), "IMPORTANT SERVER CONTENT") << name;
        EXPECT_NE(YVFileTypeManager::getTypeOfFile(full(kDrive + name)), 0) << name;
        const fs::path trashed = fs::path(platform::xdg::dataHome()) / "Trash/files" / name.substr(1);
        std::ifstream in(trashed, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), written) << name;
        EXPECT_EQ(node->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Success)) << name;
    }
    EXPECT_TRUE(failures().empty());
}

} // namespace
} // namespace filetasktest
