#include "tests/engine/TaskManagerFixture.h"

#include <thread>

using namespace std::chrono_literals;

namespace {

using yvtest::ScriptedTaskWork;

struct PlacementColumn
{
    const char* state;
    std::function<void(yvtest::TaskManagerFixture&, const std::string& suffix)> arrange;
};

} // namespace

class TaskManagerTest : public yvtest::TaskManagerFixture
{
protected:
    // Ends whatever a case left running and brings the manager back to zero.
    void resetManager()
    {
        manager.cancleAllOperation();
        work->releaseAll();
        ASSERT_TRUE(waitUntilIdle());
        manager.resetSyncCount();
    }

    bool waitStarted(int count)
    {
        return yvtest::waitFor([&] { return work->started() >= count; });
    }
};

// Where a task goes, for each state of the queues: transfers and other work never share the queues, both
// stand back while the high-priority queue holds two tasks, a queued node or an earlier waiting task keeps
// normal work waiting, and a queued node keeps high-priority work waiting in its own list.
TEST_F(TaskManagerTest, PlacementTable)
{
    const std::vector<PlacementColumn> columns = {
        {"all queues empty", [](auto&, const auto&) {}},
        {"common busy", [](auto& f, const auto& s) { f.handHeld(f.file("busyC" + s, YVSyncJob::RenameServer)); }},
        {"transfers busy", [](auto& f, const auto& s) { f.handHeld(f.file("busyT" + s, YVSyncJob::Upload)); }},
        {"high holds 1", [](auto& f, const auto& s) { f.handHeld(f.file("h1" + s, YVSyncJob::Upload, 3)); }},
        {"high holds 2",
         [](auto& f, const auto& s) {
             f.handHeld(f.file("h1" + s, YVSyncJob::Upload, 3));
             f.handHeld(f.file("h2" + s, YVSyncJob::Download, 2));
         }},
        {"node marked",
         [](auto& f, const auto& s) { f.drive->getFileByNameHash("cell" + s)->setIsAddIntoQueue(true); }},
        {"list not empty",
         [](auto& f, const auto& s) {
             auto marked = f.file("marked" + s, YVSyncJob::RenameServer);
             marked->setIsAddIntoQueue(true);
             f.manager.addSyncOperation(f.task(marked));
         }},
    };
    struct Row
    {
        const char* kind;
        YVSyncJob job;
        std::uint64_t priority;
        std::vector<std::string> expected; // one place per column
    };
    const std::vector<Row> rows = {
        {"upload",
         YVSyncJob::Upload,
         1,
         {"transfers", "waiting", "transfers", "transfers", "waiting", "waiting", "waiting"}},
        {"other normal",
         YVSyncJob::RenameServer,
         1,
         {"common", "common", "waiting", "common", "waiting", "waiting", "waiting"}},
        {"high priority", YVSyncJob::Upload, 3, {"high", "high", "high", "high", "high", "high waiting", "high"}},
    };

    int cell = 0;
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < columns.size(); ++column) {
            const std::string suffix = std::to_string(++cell);
            const std::string where = std::string(row.kind) + " / " + columns[column].state;
            auto node = file("cell" + suffix, row.job, row.priority);
            columns[column].arrange(*this, suffix);
            work->hold(node->name());
            auto operation = task(node);
            const std::int64_t totalBefore = manager.syncTotalCount();
            const int notesBefore = numberChanges;
            manager.addSyncOperation(operation);
            EXPECT_EQ(placeOf(operation), row.expected[column]) << where;
            EXPECT_EQ(numberChanges - notesBefore, 1) << where;
            EXPECT_EQ(manager.syncTotalCount(), totalBefore + 1) << where;
            resetManager();
        }
    }
}

// When the rename on the common queue ends, both waiting uploads enter the transfer queue in their order.
// The list is offered only once the rename no longer counts in its queue: offered earlier, the uploads
// would find the common queue busy and wait with nothing left to move them.
TEST_F(TaskManagerTest, WaitingTasksEnterWhenTheRunningTaskHasLeftItsQueue)
{
    manager.uploadAndDownloadSyncQueue().setSuspended(true); // keeps the uploads where they land
    auto rename = handHeld(file("rename", YVSyncJob::RenameServer));
    ASSERT_TRUE(waitStarted(1));
    auto first = task(file("first", YVSyncJob::Upload));
    auto second = task(file("second", YVSyncJob::Upload));
    manager.addSyncOperation(first);
    manager.addSyncOperation(second);
    ASSERT_EQ(manager.syncCacheList(), (std::vector<std::shared_ptr<YVCoreSyncOperation>>{first, second}));

    work->release("rename");
    using Tasks = std::vector<std::shared_ptr<YVCoreSyncOperation>>;
    EXPECT_TRUE(yvtest::waitFor([&] {
        return manager.uploadAndDownloadSyncQueue().syncOperations() == Tasks{first, second};
    }));
    EXPECT_TRUE(manager.syncCacheList().empty());

    manager.uploadAndDownloadSyncQueue().setSuspended(false);
    ASSERT_TRUE(waitUntilIdle());
    // The transfer queue runs both uploads side by side, so they may end in either order; their order is
    // the one they entered the queue in, checked above.
    auto names = work->runNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names.front(), "rename");
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rename", "first", "second"}));
    EXPECT_EQ(manager.syncTotalCount(), 3);
    EXPECT_TRUE(manager.isCompletedAllTasks());
    EXPECT_EQ(finishedNotes, 3);
}

// An offer moves tasks from the front of the waiting list while they can start and stops at the first that
// cannot: later tasks that could start keep waiting behind it, in their order. A front task held back by
// its node's mark holds back the rest as well, until a later release finds the mark gone.
TEST_F(TaskManagerTest, AnOfferStopsAtTheFirstTaskThatCannotStart)
{
    using Tasks = std::vector<std::shared_ptr<YVCoreSyncOperation>>;
    manager.uploadAndDownloadSyncQueue().setSuspended(true); // keeps an upload counted in its queue
    handHeld(file("rename", YVSyncJob::RenameServer));
    ASSERT_TRUE(waitStarted(1));
    auto a = task(file("a", YVSyncJob::Upload));
    work->hold("b");
    auto b = task(file("b", YVSyncJob::RenameServer));
    auto c = task(file("c", YVSyncJob::Upload));
    auto d = task(file("d", YVSyncJob::Upload));
    for (const auto& operation : {a, b, c, d})
        manager.addSyncOperation(operation);
    ASSERT_EQ(manager.syncCacheList(), (Tasks{a, b, c, d}));

    // The rename ends: the upload a enters; the rename b cannot while a is queued, and the uploads c and d,
    // which could, stay behind it.
    work->release("rename");
    ASSERT_TRUE(yvtest::waitFor([&] { return manager.uploadAndDownloadSyncQueue().syncOperations() == Tasks{a}; }));
    EXPECT_EQ(manager.syncCacheList(), (Tasks{b, c, d}));

    // a ends: b enters the common queue, and c and d wait for it.
    manager.uploadAndDownloadSyncQueue().setSuspended(false);
    ASSERT_TRUE(yvtest::waitFor([&] { return placeOf(b) == "common"; }));
    EXPECT_EQ(manager.syncCacheList(), (Tasks{c, d}));

    // b ends: c and d enter together.
    work->release("b");
    ASSERT_TRUE(waitUntilIdle());
    auto names = work->runNames();
    ASSERT_EQ(names.size(), 5u);
    std::sort(names.begin() + 3, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rename", "a", "b", "c", "d"}));

    // A marked front node: the free upload behind it waits too, until a release after the mark is gone.
    handHeld(file("rename2", YVSyncJob::RenameServer));
    ASSERT_TRUE(waitStarted(6));
    auto marked = file("marked", YVSyncJob::Upload);
    marked->setIsAddIntoQueue(true);
    auto m = task(marked);
    auto free = task(file("free", YVSyncJob::Upload));
    manager.addSyncOperation(m);
    manager.addSyncOperation(free);
    work->release("rename2");
    ASSERT_TRUE(yvtest::waitFor([&] { return work->runs().size() == 6u; }));
    ASSERT_TRUE(yvtest::waitFor([&] { return manager.commonSyncQueue().operationCount() == 0; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(manager.syncCacheList(), (Tasks{m, free}));
    marked->setIsAddIntoQueue(false);
    manager.addSyncOperation(task(file("nudge", YVSyncJob::Upload, 3)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(work->runs().size(), 9u);
    EXPECT_TRUE(manager.isCompletedAllTasks());
}

// Two uploads of one file, at priority 1 and 3 in either order: the second waits until the first has
// ended, in the waiting list of its own priority.
TEST_F(TaskManagerTest, TwoTasksOfOneNodeNeverOverlap)
{
    struct Case
    {
        std::uint64_t first;
        std::uint64_t second;
        const char* secondWaitsIn;
    };
    for (const auto& c : {Case{1, 3, "high waiting"}, Case{3, 1, "waiting"}}) {
        const std::string name = "same" + std::to_string(c.first);
        auto node = file(name, YVSyncJob::Upload, c.first);
        handHeld(node);
        ASSERT_TRUE(yvtest::waitFor([&] { return work->runs().empty() && work->started() > 0; }));
        node->setPriority(c.second); // a finished upload raises the priority to 3
        auto second = task(node);
        manager.addSyncOperation(second);
        EXPECT_EQ(placeOf(second), c.secondWaitsIn) << name;
        std::this_thread::sleep_for(20ms);
        work->release(name);
        ASSERT_TRUE(waitUntilIdle()) << name;
        const auto runs = work->runs();
        ASSERT_EQ(runs.size(), 2u) << name;
        EXPECT_GE(runs[1].start, runs[0].end) << name;
        EXPECT_EQ(work->overlaps(), 0) << name;
        EXPECT_TRUE(manager.isCompletedAllTasks()) << name;
        resetManager();
        work = std::make_shared<ScriptedTaskWork>();
        manager.setDispatchActionMaker([w = work] { return std::make_unique<yvtest::ScriptedDispatchAction>(w); });
    }
}

// The queued marks a task sets when it enters a queue and clears when it has run.
TEST_F(TaskManagerTest, QueuedMarks)
{
    struct Case
    {
        const char* what;
        YVSyncJob job;
        ScriptedTaskWork::Plan plan;
        bool withRelated; // a destination parent (move) or an origin node (copy and delete)
        bool markedAfter; // the node
        bool relatedMarkedAfter;
    };
    const std::vector<Case> cases = {
        {"an upload that failed is unmarked at once",
         YVSyncJob::Upload,
         {YVSyncState::Fail, false},
         false,
         false,
         false},
        {"a successful upload stays marked until its completion",
         YVSyncJob::Upload,
         {YVSyncState::Success, false},
         false,
         true,
         false},
        {"a forced upload the same", YVSyncJob::ForceUpload, {YVSyncState::Success, false}, false, true, false},
        {"a download is unmarked when it has run", YVSyncJob::Download, {}, false, false, false},
        {"a server move unmarks its destination parent", YVSyncJob::MoveServer, {}, true, false, false},
        {"a copy and delete leaves its origin to the dispatcher",
         YVSyncJob::CopyAndDeleteServer,
         {},
         true,
         false,
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "mark" + std::to_string(++n);
        auto node = file(name, c.job);
        auto related = folder("related" + std::to_string(n), YVSyncJob::NoJob);
        if (c.withRelated) {
            node->setDestParent(related);
            node->setOrgNode(related);
        }
        work->plan(name, c.plan);
        handHeld(node);
        ASSERT_TRUE(waitStarted(n)) << c.what;
        EXPECT_TRUE(node->isAddIntoQueue()) << c.what;
        EXPECT_EQ(related->isAddIntoQueue(), c.withRelated) << c.what;
        work->release(name);
        ASSERT_TRUE(waitUntilIdle()) << c.what;
        EXPECT_EQ(node->isAddIntoQueue(), c.markedAfter) << c.what;
        EXPECT_EQ(related->isAddIntoQueue(), c.relatedMarkedAfter) << c.what;
    }
}

// A cancel of everything while tasks run and others wait: nothing waiting or queued runs afterwards, the
// counts are 0 and stay so as the cancelled tasks end, the queues are resumed, and the next run counts
// again from 0.
TEST_F(TaskManagerTest, CancelAllWhileTasksRunAndWait)
{
    auto runningRename = handHeld(file("r1", YVSyncJob::RenameServer));
    auto runningHigh = handHeld(file("h1", YVSyncJob::RenameServer, 3));
    ASSERT_TRUE(waitStarted(2));
    auto queuedNode = file("r2", YVSyncJob::RenameServer);
    auto queuedRename = task(queuedNode);
    manager.addSyncOperation(queuedRename);
    auto waitingUpload = task(file("u1", YVSyncJob::Upload));
    manager.addSyncOperation(waitingUpload);
    auto markedHigh = file("h2", YVSyncJob::Download, 2);
    markedHigh->setIsAddIntoQueue(true);
    manager.addSyncOperation(task(markedHigh));
    ASSERT_EQ(placeOf(queuedRename), "common");
    ASSERT_EQ(placeOf(waitingUpload), "waiting");
    ASSERT_EQ(manager.highPrioritySyncCacheList().size(), 1u);
    ASSERT_EQ(manager.syncTotalCount(), 5);
    manager.setOperationQueueSuspended(true);

    manager.cancleAllOperation();
    EXPECT_TRUE(manager.syncCacheList().empty());
    EXPECT_TRUE(manager.highPrioritySyncCacheList().empty());
    EXPECT_EQ(manager.syncTotalCount(), 0);
    EXPECT_EQ(manager.syncFinishCount(), 0);
    EXPECT_FALSE(manager.operationQueueSuspended());
    EXPECT_TRUE(manager.isCancelTask());

    work->releaseAll();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(work->started(), 2);
    EXPECT_EQ(manager.syncTotalCount(), 0);
    EXPECT_EQ(manager.syncFinishCount(), 0);
    EXPECT_TRUE(manager.isCompletedAllTasks());
    // The queued rename that never ran no longer marks its node.
    EXPECT_FALSE(queuedNode->isAddIntoQueue());

    for (const char* name : {"n1", "n2", "n3"})
        manager.addSyncOperation(task(file(name, YVSyncJob::Download)));
    EXPECT_FALSE(manager.isCancelTask());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(manager.syncTotalCount(), 3);
    EXPECT_EQ(manager.syncFinishCount(), 3);
    EXPECT_TRUE(manager.isCompletedAllTasks());
}

// Paused: the transfer and common queues hold their tasks while the high-priority queue goes on.
TEST_F(TaskManagerTest, SuspendedQueuesHoldTheirTasksWhileHighPriorityGoesOn)
{
    EXPECT_TRUE(manager.isCompletedAllTasks()); // 0 = 0
    manager.setOperationQueueSuspended(true);
    EXPECT_TRUE(manager.operationQueueSuspended());
    EXPECT_FALSE(manager.highPriorityQueue().isSuspended());
    auto upload = task(file("up", YVSyncJob::Upload));
    manager.addSyncOperation(upload);
    manager.addSyncOperation(task(file("high", YVSyncJob::Download, 3)));
    ASSERT_TRUE(yvtest::waitFor([&] { return work->runs().size() == 1; }));
    EXPECT_EQ(work->runNames(), std::vector<std::string>{"high"});
    EXPECT_EQ(placeOf(upload), "transfers");
    EXPECT_FALSE(upload->isExecuting());

    manager.setOperationQueueSuspended(false);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(work->runNames(), (std::vector<std::string>{"high", "up"}));
    EXPECT_TRUE(manager.isCompletedAllTasks());
}

// The unfinished server paths leave out a queued download of a file on the server and list a queued
// upload of one, and anything not on the server.
TEST_F(TaskManagerTest, UnsynchronizedFiles)
{
    EXPECT_TRUE(manager.unsynchronizedFiles().empty());
    manager.setOperationQueueSuspended(true);
    auto download = file("down.txt", YVSyncJob::Download);
    auto upload = file("up.txt", YVSyncJob::Upload);
    auto localOnly = file("new.txt", YVSyncJob::RenameServer);
    download->setExistPos(YVExistPosition::Server, true);
    upload->setExistPos(YVExistPosition::Server, true);
    for (const auto& node : {download, upload, localOnly})
        manager.addSyncOperation(task(node));
    ASSERT_EQ(manager.syncCacheList().size(), 1u); // the rename waits for the transfers
    EXPECT_EQ(manager.unsynchronizedFiles(),
              (std::set<std::string>{"/My Drive.localized/up.txt", "/My Drive.localized/new.txt"}));
}

// A task handed over while the engine is stopped is dropped; a task whose node has gone runs nothing and
// still counts as finished.
TEST_F(TaskManagerTest, StoppedEngineAndGoneNode)
{
    auto& controller = YVCoreSyncController::sharedInstance();
    controller.setSyncEngineStoped(true);
    auto dropped = task(file("dropped", YVSyncJob::Upload));
    manager.addSyncOperation(dropped);
    controller.setSyncEngineStoped(false);
    EXPECT_EQ(placeOf(dropped), "");
    EXPECT_EQ(manager.syncTotalCount(), 0);

    auto orphan = task(std::make_shared<YVMergeFile>());
    manager.addSyncOperation(orphan);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(work->started(), 0);
    EXPECT_EQ(manager.syncTotalCount(), 1);
    EXPECT_TRUE(manager.isCompletedAllTasks());
}
