// A service that never answers an upload or a download: a stop of the engine ends the transfer's task at
// once (its requests are cancelled) and leaves no task behind.
#include "tests/engine/dispatch/ServerOpsFixture.h"

using namespace serveropstest;

namespace {

namespace fs = std::filesystem;

class StopDuringTransfer : public ServerOpsTest
{
protected:
    void SetUp() override
    {
        ServerOpsTest::SetUp();
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(
            [] { return std::make_unique<YVDispatchSyncAction>(); });
    }
    static std::size_t tasksLeft()
    {
        auto& tasks = YVCoreSyncManager::defaultManager();
        return tasks.uploadAndDownloadSyncQueue().operationCount() + tasks.commonSyncQueue().operationCount() +
               tasks.highPriorityQueue().operationCount();
    }
};

TEST_F(StopDuringTransfer, StopEndsAHangingUploadOrDownloadAtOnce)
{
    struct Case
    {
        const char* name;
        const char* path;
        YVSyncJob job;
    };
    const Case cases[] = {
        {"upload", "/file/upload.api", YVSyncJob::Upload},
        {"download", "/file/download.api", YVSyncJob::Download},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        control().clearFaults();
        control().addFault({.path = each.path, .delayMs = 120000});
        startPass(false);
        const std::string name = std::string(each.name) + ".txt";
        std::shared_ptr<YVMergeFile> file;
        if (each.job == YVSyncJob::Download) {
            file = serverFile(myDrive, name, "server bytes");
            // Not on disk yet: a file known on disk that left its path is not downloaded at all.
            file->setExistPos(YVExistPosition::Local, false);
            file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
        } else {
            file = addFile(myDrive, name);
            yvtest::writeFile(local("/My Drive.localized/" + name), "local bytes");
            file->setFileInfo(name, 11, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Local));
        }
        file->setSyncInfo(static_cast<std::int64_t>(each.job), static_cast<std::int32_t>(YVSyncState::Schedule));
        engine->addOperationSyncTask(file);
        ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(each.path).empty(); }));

        stopPass();
        EXPECT_TRUE(yvtest::waitFor([] { return tasksLeft() == 0; }, std::chrono::seconds(5)));
        if (each.job == YVSyncJob::Download) {
            EXPECT_FALSE(fs::exists(local("/My Drive.localized/" + name)));
        }
    }
}

} // namespace
