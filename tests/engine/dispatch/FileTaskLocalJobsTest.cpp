// The branches of the file task that work on the disk and the tree alone: each case runs one task on a
// real tree and compares the node lines, the rows, the badges, the failed items and the disk.
#include "tests/engine/dispatch/FileTaskFixture.h"
#include "tests/support/SparseFiles.h"

#include "app/localfolder/YVFileTypeManager.h"

#include "platform/files/XdgPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filetasktest {
namespace {

class FileTaskLocalJobs : public FileTask
{
protected:
    static struct stat statOf(const std::string& path)
    {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
    static fs::path trashed(const std::string& name)
    {
        return fs::path(platform::xdg::dataHome()) / "Trash/files" / name;
    }
};

TEST_F(FileTaskLocalJobs, UploadOfWhatBecameAFolderForgetsTheLocalSide)
{
    syncedFile(kDrive + "/a.txt");
    buildTree();
    const auto node = fileAt(kDrive + "/a.txt");
    fs::remove(full(kDrive + "/a.txt"));
    fs::create_directory(full(kDrive + "/a.txt"));
    setJob(node, YVSyncJob::Upload);
    control().clearRequests();
    runTask(node);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SD j0 s0 st2"});
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(control().requests().empty());
}

// A placeholder found where its row says it is has nothing to upload: no request, the node is done.
TEST_F(FileTaskLocalJobs, UploadOfAPlaceholderAtItsPlaceSendsNothing)
{
    syncedFile(kDrive + "/p.txt", "server", YVStoreState::Online);
    buildTree();
    const auto node = fileAt(kDrive + "/p.txt");
    ASSERT_TRUE(YVSharePropertyHelper::saveResourcekey(keys_.at(kDrive + "/p.txt"), full(kDrive + "/p.txt")));
    setJob(node, YVSyncJob::Upload);
    node->setIsAddIntoQueue(true);
    control().clearRequests();
    runTask(node);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/p.txt SLD j0 s1 st1"});
    EXPECT_FALSE(node->isAddIntoQueue());
    EXPECT_TRUE(control().requests().empty());
}

TEST_F(FileTaskLocalJobs, DownloadOfAnUnchangedFileTransfersNothing)
{
    syncedFile(kDrive + "/a.txt", "same");
    buildTree();
    const auto node = fileAt(kDrive + "/a.txt");
    setJob(node, YVSyncJob::Download);
    control().clearRequests();
    runTask(node);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s1 st2"});
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 2"});
    EXPECT_TRUE(control().requests().empty());
    EXPECT_EQ(readLocal(kDrive + "/a.txt"), "same");
}

// A placeholder follows the server's size and date without taking any data.
TEST_F(FileTaskLocalJobs, DownloadOfAPlaceholderUpdatesItsSizeAndDate)
{
    syncedFile(kDrive + "/p.txt", "server", YVStoreState::Online);
    buildTree();
    const auto node = fileAt(kDrive + "/p.txt");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(kSyncedSecond + 3600));
    node->setFileInfo(node->name(), 5000, date, static_cast<std::int64_t>(YVExistPosition::Server));
    setJob(node, YVSyncJob::Download);
    runTask(node);
    const auto info = statOf(full(kDrive + "/p.txt"));
    EXPECT_EQ(info.st_size, 5000);
    EXPECT_TRUE(yvtest::holdsNoData(full(kDrive + "/p.txt")));
    EXPECT_EQ(info.st_mtim.tv_sec, kSyncedSecond + 3600);
    EXPECT_EQ(node->getSize(YVExistPosition::Local), 5000);
    EXPECT_EQ(node->getSize(YVExistPosition::DB), 5000);
    EXPECT_EQ(node->fileNO(), static_cast<std::int64_t>(info.st_ino));
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/p.txt SLD j0 s1 st1"});
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/p.txt 4"});
}

TEST_F(FileTaskLocalJobs, FreeTurnsTheFileIntoAPlaceholderOfItsSize)
{
    syncedFile(kDrive + "/a.txt", std::string(20000, 'x'));
    buildTree();
    const auto node = fileAt(kDrive + "/a.txt");
    node->setUploadCount(2);
    node->setDate(std::chrono::system_clock::time_point(std::chrono::seconds(kSyncedSecond + 100)),
                  static_cast<std::int64_t>(YVExistPosition::Server));
    setJob(node, YVSyncJob::Free);
    runTask(node);
    const auto info = statOf(full(kDrive + "/a.txt"));
    EXPECT_EQ(info.st_size, 20000);
    EXPECT_TRUE(yvtest::holdsNoData(full(kDrive + "/a.txt")));
    EXPECT_EQ(info.st_mtim.tv_sec, kSyncedSecond + 100) << "the server's date";
    EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(full(kDrive + "/a.txt")), keys_.at(kDrive + "/a.txt"));
    EXPECT_EQ(node->priority(), 3u);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s1 st1"});
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 4"});
}

// Content goes to the Trash; a placeholder, which holds none, is removed. A placeholder the user has filled
// since the decision holds content again and goes to the Trash too.
TEST_F(FileTaskLocalJobs, LocalDeleteTrashesContentAndRemovesPlaceholders)
{
    syncedFile(kDrive + "/real.txt", "content");
    syncedFile(kDrive + "/p.txt", "server", YVStoreState::Online);
    syncedFile(kDrive + "/filled.txt", "server", YVStoreState::Online);
    buildTree();
    recreateLocal(kDrive + "/filled.txt", "written by the user");
    for (const char* name : {"real.txt", "p.txt", "filled.txt"}) {
        const auto node = fileAt(kDrive + "/" + name);
        ASSERT_TRUE(node) << name;
        setJob(node, YVSyncJob::DeleteLocal);
        runTask(node);
    }
    EXPECT_EQ(changes(), (std::vector<std::string>{"-" + kDrive + "/filled.txt", "-" + kDrive + "/p.txt",
                                                   "-" + kDrive + "/real.txt"}));
    EXPECT_TRUE(rowPaths().empty());
    EXPECT_TRUE(failures().empty());
    EXPECT_FALSE(fs::exists(full(kDrive + "/real.txt")));
    EXPECT_FALSE(fs::exists(full(kDrive + "/p.txt")));
    EXPECT_FALSE(fs::exists(full(kDrive + "/filled.txt")));
    EXPECT_TRUE(fs::exists(trashed("real.txt")));
    EXPECT_FALSE(fs::exists(trashed("p.txt")));
    ASSERT_TRUE(fs::exists(trashed("filled.txt")));
    EXPECT_EQ(fs::file_size(trashed("filled.txt")), std::string("written by the user").size());
}

// A placeholder written into at its place (an append, an editor saving in place) keeps its marker and its
// file number: the server's delete takes it to the Trash with the user's bytes, never removes it for good.
TEST_F(FileTaskLocalJobs, LocalDeleteTrashesAPlaceholderWrittenInPlace)
{
    syncedFile(kDrive + "/appended.txt", "server", YVStoreState::Online);
    buildTree();
    const auto node = fileAt(kDrive + "/appended.txt");
    ASSERT_TRUE(node);
    const auto number = statOf(full(kDrive + "/appended.txt")).st_ino;
    std::ofstream(full(kDrive + "/appended.txt"), std::ios::app) << "my line\n";
    ASSERT_EQ(statOf(full(kDrive + "/appended.txt")).st_ino, number);
    ASSERT_EQ(YVFileTypeManager::getTypeOfFile(full(kDrive + "/appended.txt")), 0);
    setJob(node, YVSyncJob::DeleteLocal);
    runTask(node);
    EXPECT_FALSE(fs::exists(full(kDrive + "/appended.txt")));
    ASSERT_TRUE(fs::exists(trashed("appended.txt")));
    EXPECT_EQ(fs::file_size(trashed("appended.txt")), std::string("server").size() + std::string("my line\n").size());
    EXPECT_TRUE(rowPaths().empty());
    EXPECT_TRUE(failures().empty());
}

TEST_F(FileTaskLocalJobs, CacheEndsTheJobWithTheStoreBadge)
{
    syncedFile(kDrive + "/a.txt");
    buildTree();
    const auto node = fileAt(kDrive + "/a.txt");
    setJob(node, YVSyncJob::Cache);
    runTask(node);
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/a.txt SLD j0 s1 st2"});
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/a.txt 2"});
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/a.txt"});
}

} // namespace
} // namespace filetasktest
