// Symbolic links in the sync root are never followed by a task: a folder of the sync root replaced by a
// link to a folder outside, or a file that is a link to a file outside, fails with 24 and nothing outside
// is written, moved, deleted or sent.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/serverapi/YVAPIFactory.h"

#include <unistd.h>

namespace filetasktest {
namespace {

class FileTaskLinks : public FileTask
{
protected:
    void SetUp() override
    {
        FileTask::SetUp();
        YVAPIFactory::setupFactory(0);
        outside_ = root_.parent_path() / ("outside-" + std::to_string(::getpid()));
        fs::create_directories(outside_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(outside_, ignored);
        FileTask::TearDown();
    }
    static std::string readPath(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The synced folder at the path becomes a link to the folder outside, which holds the same names.
    void replaceFolderByLink(const std::string& relative)
    {
        for (const auto& entry : fs::directory_iterator(full(relative)))
            std::ofstream(outside_ / entry.path().filename()) << "outside, not the sync root's";
        fs::remove_all(full(relative));
        fs::create_directory_symlink(outside_, full(relative));
    }

    fs::path outside_;
};

// Jobs on files below a folder that became a link: a download, a server delete followed locally, a
// placeholder and an upload all fail with 24; the outside files stay as they were and the service is
// not asked for anything.
TEST_F(FileTaskLinks, NoTaskActsBelowAFolderThatIsALink)
{
    syncedFolder(kDrive + "/Docs");
    const struct
    {
        const char* name;
        YVSyncJob job;
    } cases[] = {{"down.txt", YVSyncJob::Download},
                 {"gone.txt", YVSyncJob::DeleteLocal},
                 {"hollow.txt", YVSyncJob::CreatePlacheHolder},
                 {"up.txt", YVSyncJob::Upload}};
    for (const auto& each : cases)
        syncedFile(kDrive + "/Docs/" + each.name, "the server's content");
    buildTree();
    replaceFolderByLink(kDrive + "/Docs");
    control().clearRequests();
    for (const auto& each : cases) {
        const auto node = fileAt(kDrive + "/Docs/" + each.name);
        ASSERT_TRUE(node) << each.name;
        if (each.job == YVSyncJob::Download || each.job == YVSyncJob::CreatePlacheHolder)
            node->setExistPos(YVExistPosition::Local, false);
        setJob(node, each.job);
        runTask(node);
        EXPECT_EQ(readPath(outside_ / each.name), "outside, not the sync root's") << each.name;
        EXPECT_EQ(node->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail)) << each.name;
    }
    EXPECT_EQ(failures(), (std::vector<std::string>{kDrive + "/Docs/down.txt 2 24", kDrive + "/Docs/gone.txt 4 24",
                                                    kDrive + "/Docs/hollow.txt 22 24", kDrive + "/Docs/up.txt 1 24"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 4);
    EXPECT_TRUE(control().requests().empty());
}

// A link to a file outside, made at a name of the sync root while the program runs, is not uploaded: its
// upload fails with 24 and the service never sees the outside file's content.
TEST_F(FileTaskLinks, ALinkToAFileOutsideIsNeverUploaded)
{
    buildTree();
    std::ofstream(outside_ / "secret.txt") << "outside content";
    fs::create_symlink(outside_ / "secret.txt", full(kDrive + "/secret.txt"));
    const auto node = std::make_shared<YVMergeFile>();
    node->setFileInfo("secret.txt", 15, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Local));
    std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(kDrive, true))->addSubItem(node);
    setJob(node, YVSyncJob::Upload);
    control().clearRequests();
    runTask(node);
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/secret.txt 1 24"});
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(full(kDrive + "/secret.txt"))));
}

} // namespace
} // namespace filetasktest
