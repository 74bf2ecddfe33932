// Moves and deletions of files by the file task: a server move followed on disk, never over an item that
// stands at the target, and a local delete followed on the server.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/serverapi/YVAPIFactory.h"

namespace filetasktest {
namespace {

class FileTaskMoves : public FileTask
{
protected:
    void SetUp() override
    {
        FileTask::SetUp();
        YVAPIFactory::setupFactory(0);
    }
};

// m.txt moves into A on disk with its row; t.txt finds a file of the user's at its target: nothing is
// replaced, both files stay and a failed item (code 2) tells.
TEST_F(FileTaskMoves, ServerMoveFollowsOnDiskUnlessTheTargetIsTaken)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/m.txt", "moved");
    syncedFile(kDrive + "/t.txt", "synced");
    buildTree();
    writeLocal(kDrive + "/A/t.txt", "the user's own");
    const auto folderA = nodeAt(kDrive + "/A", true);
    for (const char* name : {"m.txt", "t.txt"}) {
        const auto node = fileAt(kDrive + "/" + name);
        ASSERT_TRUE(node) << name;
        node->setDestParent(folderA);
        setJob(node, YVSyncJob::MoveLocal);
        runTask(node);
    }
    EXPECT_EQ(changes(), (std::vector<std::string>{kDrive + "/A/m.txt SLD j0 s1 st2", kDrive + "/t.txt SLD j0 s2 st2",
                                                   "-" + kDrive + "/m.txt"}));
    EXPECT_EQ(readLocal(kDrive + "/A/m.txt"), "moved");
    EXPECT_FALSE(fs::exists(full(kDrive + "/m.txt")));
    EXPECT_EQ(readLocal(kDrive + "/t.txt"), "synced");
    EXPECT_EQ(readLocal(kDrive + "/A/t.txt"), "the user's own");
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/t.txt 11 2"});
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{kDrive + "/A", kDrive + "/A/m.txt", kDrive + "/t.txt"}));
}

// m.txt is moved into A under a new name while A holds another m.txt on the server: the move reaches the
// new name and the other file stays as it was.
TEST_F(FileTaskMoves, LocalMoveUnderANewNameLeavesTheDestinationsSameNameFile)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/m.txt", "moved");
    syncedFile(kDrive + "/A/m.txt", "other");
    buildTree();
    const auto movedKey = control().itemAtPath(rootKey_, "/m.txt")->at("resourceKey").get<std::string>();
    const auto otherKey = control().itemAtPath(rootKey_, "/A/m.txt")->at("resourceKey").get<std::string>();
    fs::rename(full(kDrive + "/m.txt"), full(kDrive + "/A/n.txt"));
    apply(job(YVChangeEvent::LocalMove, kDrive + "/m.txt", kDrive + "/A/n.txt"));
    settle();
    const auto node = fileAt(kDrive + "/m.txt");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::MoveServer));
    runTask(node);
    const auto moved = control().itemAtPath(rootKey_, "/A/n.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->at("resourceKey"), movedKey);
    const auto other = control().itemAtPath(rootKey_, "/A/m.txt");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->at("resourceKey"), otherKey);
    EXPECT_FALSE(control().itemAtPath(rootKey_, "/m.txt"));
    EXPECT_TRUE(failures().empty());
}

// e.txt is renamed and edited before its rename task runs: the rename reaches the server, and the row
// keeps the server's side as the last synced one, so the edit still counts as a local change.
TEST_F(FileTaskMoves, RenameThatCarriesAnEditLeavesTheEditUnsynced)
{
    syncedFile(kDrive + "/e.txt", "synced");
    buildTree();
    const auto key = control().itemAtPath(rootKey_, "/e.txt")->at("resourceKey").get<std::string>();
    fs::rename(full(kDrive + "/e.txt"), full(kDrive + "/f.txt"));
    apply(job(YVChangeEvent::LocalRename, kDrive + "/e.txt", kDrive + "/f.txt"));
    writeLocal(kDrive + "/f.txt", "edited while the rename waited", kSyncedSecond + 20);
    apply(job(YVChangeEvent::LocalModify, kDrive + "/f.txt"));
    settle();
    const auto node = fileAt(kDrive + "/f.txt");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::RenameServer));
    runTask(node);
    const auto renamed = control().itemAtPath(rootKey_, "/f.txt");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->at("resourceKey"), key);
    EXPECT_FALSE(control().itemAtPath(rootKey_, "/e.txt"));
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/f.txt"});
    EXPECT_EQ(node->getSize(YVExistPosition::DB), 6);
    EXPECT_FALSE(node->isSame(static_cast<std::int64_t>(YVExistPosition::Local),
                              static_cast<std::int64_t>(YVExistPosition::DB)));
}

TEST_F(FileTaskMoves, LocalDeleteRemovesTheServerItemAndTheRow)
{
    syncedFile(kDrive + "/gone.txt", "bye");
    buildTree();
    fs::remove(full(kDrive + "/gone.txt"));
    apply(job(YVChangeEvent::LocalDelete, kDrive + "/gone.txt"));
    settle();
    const auto node = fileAt(kDrive + "/gone.txt");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::DeleteServer));
    runTask(node);
    EXPECT_FALSE(control().itemAtPath(rootKey_, "/gone.txt"));
    EXPECT_EQ(changes(), std::vector<std::string>{"-" + kDrive + "/gone.txt"});
    EXPECT_TRUE(rowPaths().empty());
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/gone.txt 0"});
}

} // namespace
} // namespace filetasktest
