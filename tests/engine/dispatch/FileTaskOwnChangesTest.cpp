// The tasks' own local renames, moves and removals are announced to the file watch: a real watch on the
// sync root sees none of them as the user's change, and a change the user makes after them still counts.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/synctree/YVMergeFolder.h"

#include <mutex>

namespace filetasktest {
namespace {

using namespace std::chrono_literals;

class FileTaskOwnChanges : public FileTask
{
protected:
    void TearDown() override
    {
        watcher_.reset();
        YVCoreSyncController::sharedInstance().setJobSink(nullptr);
        FileTask::TearDown();
    }
    void watch()
    {
        YVCoreSyncController::sharedInstance().setJobSink([this](const std::shared_ptr<YVJobInfo>& job) {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::to_string(static_cast<int>(job->eventType)) + " " +
                            job->localPath.substr(root_.string().size()));
        });
        watcher_ = std::make_unique<YVWatchFileSystemMgr>(YVWatchFileSystemOperation::Settings{250ms, 30s});
        watcher_->startWatchPaths({root_.string()});
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::unique_ptr<YVWatchFileSystemMgr> watcher_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST_F(FileTaskOwnChanges, TheWatchDoesNotTakeATasksRenameMoveOrRemovalForTheUsers)
{
    syncedFolder(kDrive + "/D");
    syncedFile(kDrive + "/renamed.txt", "r");
    syncedFile(kDrive + "/moved.txt", "m");
    syncedFile(kDrive + "/removed.txt", "x");
    buildTree();
    watch();

    const auto renamed = fileAt(kDrive + "/renamed.txt");
    const auto moved = fileAt(kDrive + "/moved.txt");
    const auto removed = fileAt(kDrive + "/removed.txt");
    ASSERT_TRUE(renamed && moved && removed);
    renamed->setOrgName("renamed.txt");
    renamed->setName("r2.txt");
    setJob(renamed, YVSyncJob::RenameLocal);
    moved->setDestParent(std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(kDrive + "/D", true)));
    setJob(moved, YVSyncJob::MoveLocal);
    setJob(removed, YVSyncJob::DeleteLocal);
    for (const auto& node : {renamed, moved, removed})
        runTask(node);
    ASSERT_TRUE(fs::exists(full(kDrive + "/r2.txt")));
    ASSERT_TRUE(fs::exists(full(kDrive + "/D/moved.txt")));
    ASSERT_FALSE(fs::exists(full(kDrive + "/removed.txt")));

    // The user's file after them: once the watch hands it over, the tasks' changes are behind it.
    writeLocal(kDrive + "/fence.txt", "the user's");
    ASSERT_TRUE(yvtest::waitFor([&] { return !seen().empty(); }, 5s));
    const auto handed = seen();
    EXPECT_EQ(handed.front(), "1 " + kDrive + "/fence.txt");
    for (const auto& line : handed)
        EXPECT_TRUE(line.ends_with(" " + kDrive + "/fence.txt")) << line;
}

} // namespace
} // namespace filetasktest
