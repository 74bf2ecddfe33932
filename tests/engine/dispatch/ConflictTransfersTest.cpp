// A conflict answered "the newer copy wins", run by the real executor against the local drive service:
// the winning copy ends on both sides and the losing local copy is kept in the Trash.
#include "tests/engine/core/ConflictFixture.h"
#include "tests/engine/dispatch/ServerOpsFixture.h"

using namespace serveropstest;

namespace {

namespace fs = std::filesystem;
using enginetest::ScriptedConflictPrompter;

class ConflictTransfers : public ServerOpsTest
{
protected:
    void SetUp() override
    {
        platform::MainQueue::setShared(&main);
        ServerOpsTest::SetUp();
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(
            [] { return std::make_unique<YVDispatchSyncAction>(); });
    }
    void TearDown() override
    {
        ServerOpsTest::TearDown();
        main.runPending();
        platform::MainQueue::setShared(nullptr);
    }

    // A synced file whose copies were both changed: the local one at `localSecond`, the server's at
    // `serverSecond`.
    std::shared_ptr<YVMergeFile> conflict(const std::string& name, std::int64_t localSecond, std::int64_t serverSecond)
    {
        auto file = serverFile(myDrive, name, "server copy");
        file->setFileInfo(name, 11, at(serverSecond), static_cast<std::int64_t>(YVExistPosition::Server));
        yvtest::writeFile(local("/My Drive.localized/" + name), "local edit!!");
        file->setFileInfo(name, 12, at(localSecond), static_cast<std::int64_t>(YVExistPosition::Local));
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
        file->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::Conflict),
                          static_cast<std::int32_t>(YVSyncState::Schedule));
        return file;
    }
    static YVMergeFile::Date at(std::int64_t second) { return YVMergeFile::Date(std::chrono::seconds(second)); }
    // The service keeps each file's content in "<data>/content/<key>".
    std::string serverContent(const std::string& key)
    {
        const auto path = service_->dataFolder() / "content" / key;
        return fs::exists(path) ? yvtest::readFile(path) : std::string("(none)");
    }

    platform::PumpedMainQueue main;
    ScriptedConflictPrompter prompter{main};
};

TEST_F(ConflictTransfers, LocalNewerIsUploadedAndServerNewerIsDownloadedKeepingTheLocalCopy)
{
    startPass(false);
    const auto newerHere = conflict("here.txt", 5000, 4000);
    const auto key = newerHere->resourceKey();
    prompter.script({YVTipsAlert::kConflictAnswerUseRecent, false, false, std::chrono::milliseconds(10)});
    engine->addOperationSyncTask(newerHere);
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent(key) == "local edit!!"; }));

    const auto newerThere = conflict("there.txt", 4000, 5000);
    const auto path = local("/My Drive.localized/there.txt");
    prompter.script({YVTipsAlert::kConflictAnswerUseRecent, false, false, std::chrono::milliseconds(10)});
    engine->addOperationSyncTask(newerThere);
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(path) && yvtest::readFile(path) == "server copy"; }));
    EXPECT_EQ(yvtest::readFile(home.root() / "home/.local/share/Trash/files/there.txt"), "local edit!!");
    EXPECT_EQ(serverContent(newerThere->resourceKey()), "server copy");
    EXPECT_EQ(prompter.shown().size(), 2u);
}

} // namespace
