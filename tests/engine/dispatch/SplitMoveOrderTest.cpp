// A move split into a server copy and a delete of its source: the delete, even on the high-priority path,
// reaches the service only after the copy has ended (the service's request log).
#include "tests/engine/dispatch/ServerOpsFixture.h"

using namespace serveropstest;

namespace {

constexpr const char* kCopyPath = "/file/copy.api";
constexpr const char* kDeletePath = "/file/delete.api";

class SplitMoveOrder : public ServerOpsTest
{
};

TEST_F(SplitMoveOrder, DeleteOfTheSourceStartsAfterTheCopyEnded)
{
    YVCoreSyncManager::defaultManager().setDispatchActionMaker([] { return std::make_unique<YVDispatchSyncAction>(); });
    const auto from = serverFolder(myDrive, "A");
    const auto to = serverFolder(myDrive, "B");
    const auto source = serverFile(from, "s.txt", "moved content");
    source->setPriority(3);
    auto copy = addFile(to, "s.txt");
    copy->setFileInfo("s.txt", 13, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Local));
    copy->setOrgNode(source);
    copy->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::CopyServer),
                      static_cast<std::int32_t>(YVSyncState::Schedule));
    // The decider turns the delete job into the source's server delete.
    work->nodeFor = [source](const YVJobInfo&) -> std::shared_ptr<YVMergeBase> {
        source->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::DeleteServer),
                            static_cast<std::int32_t>(YVSyncState::Schedule));
        return source;
    };
    control().addFault({.path = kCopyPath, .delayMs = 400});
    startPass(false);

    engine->addOperationSyncTask(copy);
    ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(kCopyPath).empty(); }));
    const auto sourcePath = source->getFullPath(YVExistPosition::Local).value_or("");
    engine->enqueueForSyncJob(
        job(YVChangeEvent::LocalDelete, sourcePath, sourcePath, false, YVSyncTarget::Personal, true));
    ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(kDeletePath).empty(); }));

    const auto copied = control().requestsTo(kCopyPath).at(0);
    const auto deleted = control().requestsTo(kDeletePath).at(0);
    ASSERT_GT(copied.answeredAtMicros, 0);
    EXPECT_GE(deleted.receivedAtMicros, copied.answeredAtMicros) << "the delete waited for the copy";
    EXPECT_EQ(deleted.param("resourceKey").value_or(""), source->resourceKey());
}

} // namespace
