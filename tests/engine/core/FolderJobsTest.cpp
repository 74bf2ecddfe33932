/*
 * Checks what the engine does with a folder that has a job of its own, and which queued items make
 * another job wait. The tests call the engine's methods directly from the test thread while the
 * pass started in SetUp stays held in its decision, so the job loop does not interfere. The
 * outcome is read from the tree-work calls, the recorded tasks, the job and state left on the
 * nodes, the failed items in the database and the badges sent to the bridge. Tree calls are
 * compared as soon as the engine's method returns, whereas tasks run on their own time and are
 * waited for.
 */
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "tests/engine/core/EngineCoreFixture.h"

#include <algorithm>
#include <fstream>

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

// Nodes hold their job as a plain 64-bit number, so the enum is converted here for both setting
// and comparing.
constexpr std::int64_t jobOf(YVSyncJob job)
{
    return static_cast<std::int64_t>(job);
}

class FolderJobsTest : public EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
        docs = addFolder(rootFolder(kMyDrive), "Docs");
        // The row and the Docs node are in place before the pass starts. No test here releases the
        // decision; TearDown ends the pass.
        startPass();
    }

    // The tasks once `count` of them have run, sorted.
    std::vector<std::string> tasksAfter(std::size_t count)
    {
        EXPECT_TRUE(yvtest::waitFor([&] { return tasks().size() >= count; })) << "tasks: " << tasks().size();
        // Gives a task too many the time to show up. With a count of 0 the wait above returns at
        // once, and this pause is the only window in which an unwanted task can be seen.
        std::this_thread::sleep_for(50ms);
        auto all = tasks();
        // The order in which tasks run is not part of the check. The sort is by text, so "13 ..."
        // comes before "2 ..." in the expected lists.
        std::sort(all.begin(), all.end());
        return all;
    }
    std::vector<std::string> treeCalls() const
    {
        std::vector<std::string> calls;
        // These two calls come from the pass that SetUp started, not from the method under test,
        // and would otherwise head the list in a test that does not clear the calls.
        for (const auto& call : work->calls())
            if (call != "build" && call != "determine all")
                calls.push_back(call);
        return calls;
    }
    std::vector<YVFailItemInfo> failedItems() const
    {
        // A read that fails gives an empty list as well, so tests that expect a failed item check
        // the size before they look at the first one.
        return database->getFailItems().value_or(std::vector<YVFailItemInfo>{});
    }

    std::shared_ptr<YVMergeFolder> docs;
};

TEST_F(FolderJobsTest, WorkByTheFolderJob)
{
    // One row sets the folder's job, state and name, then names the tree calls and the tasks that
    // a single applySubFiles has to lead to.
    struct Case
    {
        const char* name;
        YVSyncJob job;
        // Decides when there is no job: state 3 has the next level built and the folder
        // determined, while state 1 leaves an ordinary folder alone.
        std::int32_t state;
        std::string folderName;
        // Handed to applySubFiles. For an upload it makes the difference between "next F" then
        // "determine F" when true, and "determine F" alone when false.
        bool isNeedLoadLocal;
        std::vector<std::string> calls;
        std::vector<std::string> tasks;
    };
    // The two rows with no job and state 1 differ only in the name: "F" leads to nothing, while
    // "N.rtfd" is built and determined like a scheduled folder. The server delete is the one row
    // that leads to a task, with the number of its own job, 3, and to no tree call.
    const Case cases[] = {
        {"changed on the server",
         YVSyncJob::ServerFolderChange,
         0,
         "F",
         true,
         {"children F", "determine children F"},
         {}},
        {"retry", YVSyncJob::LocalRetrySync, 0, "F", true, {"local F", "list F", "determine F"}, {}},
        {"download of a local folder", YVSyncJob::Download, 0, "F", true, {"local F", "list F", "determine F"}, {}},
        {"scheduled folder", YVSyncJob::NoJob, 3, "F", true, {"next F", "determine F"}, {}},
        {"rich-text bundle", YVSyncJob::NoJob, 1, "N.rtfd", true, {"next N.rtfd", "determine N.rtfd"}, {}},
        {"nothing to do", YVSyncJob::NoJob, 1, "F", true, {}, {}},
        {"upload after a scan", YVSyncJob::Upload, 0, "F", true, {"next F", "determine F"}, {}},
        {"upload of a folder just added", YVSyncJob::Upload, 0, "F", false, {"determine F"}, {}},
        {"server delete", YVSyncJob::DeleteServer, 0, "F", true, {}, {"3 /My Drive.localized/Docs/F"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each row gets a new node, taken out of Docs at the end of the turn, so the name "F" can
        // be used again and no job or state is carried over.
        auto folder = addFolder(docs, testCase.folderName);
        folder->setSyncJob(jobOf(testCase.job));
        folder->setFileSyncState(testCase.state);
        // Drops what the row before recorded; the comparison is with the whole list, not with its
        // tail.
        work->clearCalls();
        clearTasks();
        engine->applySubFiles(folder, testCase.isNeedLoadLocal);
        EXPECT_EQ(treeCalls(), testCase.calls);
        EXPECT_EQ(tasksAfter(testCase.tasks.size()), testCase.tasks);
        docs->removeSubItem(folder);
    }
}

TEST_F(FolderJobsTest, StoreCacheAndFreeGiveEveryItemTheAction)
{
    auto folder = addFolder(docs, "F");
    folder->setPriority(2);
    auto online = addFile(folder, "online.txt");
    online->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
    auto cached = addFile(folder, "cached.txt");
    cached->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
    auto sub = addFolder(folder, "Sub");
    auto deep = addFile(sub, "deep.txt");
    deep->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
    // These three also exist on the server, which is what sets them apart from the new file below.
    for (const auto& file : {online, cached, deep})
        file->setExistPos(YVExistPosition::Server, true);
    // A new file whose upload waits: it is local already and its upload stands.
    auto fresh = addFile(folder, "fresh.txt");
    fresh->setSyncInfo(jobOf(YVSyncJob::Upload), static_cast<std::int32_t>(YVSyncState::Schedule));
    folder->setSyncJob(jobOf(YVSyncJob::Store));
    engine->applySubFiles(folder, true);
    EXPECT_EQ(fresh->syncJob(), jobOf(YVSyncJob::Upload));
    // The folder, its sub-folder and the two cached files get the store job itself, 13. The online
    // file gets job 2 instead, and the new file gets no task because its upload stands. "Sub"
    // sorts before "cached.txt" because capital letters come first.
    EXPECT_EQ(tasksAfter(5), (std::vector<std::string>{
                                 "13 /My Drive.localized/Docs/F",
                                 "13 /My Drive.localized/Docs/F/Sub",
                                 "13 /My Drive.localized/Docs/F/Sub/deep.txt",
                                 "13 /My Drive.localized/Docs/F/cached.txt",
                                 "2 /My Drive.localized/Docs/F/online.txt",
                             }));
    // The store state changes for all items at every depth, including the new file whose job was
    // left alone.
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{online, cached, sub, deep, fresh})
        EXPECT_EQ(node->storeState(), static_cast<std::int64_t>(YVStoreState::Local)) << node->name();
    EXPECT_EQ(online->priority(), 2u) << "a file never uploaded takes the folder's priority";

    // Free leaves out a file whose local copy differs from the server's and a folder only on disk.
    clearTasks();
    auto freeFolder = addFolder(docs, "Free");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    auto same = addFile(freeFolder, "same.txt");
    same->setExistPos(YVExistPosition::Server, true);
    same->setSize(4, 1);
    same->setSize(4, 2);
    same->setDate(date, 1);
    // The two sides differ by 300 ms and the file is still freed below, so dates this close count
    // as equal.
    same->setDate(date + 300ms, 2);
    auto changed = addFile(freeFolder, "changed.txt");
    changed->setExistPos(YVExistPosition::Server, true);
    changed->setSize(4, 1);
    // 4 bytes on one side and 5 on the other: the copies differ, and freeing the file would lose
    // the local one.
    changed->setSize(5, 2);
    // Has the local position alone, so there is nothing on the server to get it back from.
    addFolder(freeFolder, "OnlyLocal");
    auto onServer = addFolder(freeFolder, "OnServer");
    onServer->setExistPos(YVExistPosition::Server, true);
    freeFolder->setSyncJob(jobOf(YVSyncJob::Free));
    engine->applySubFiles(freeFolder, true);
    // Three tasks of job 12, for the folder itself, the sub-folder that is on the server and the
    // unchanged file; changed.txt and OnlyLocal are missing from the list.
    EXPECT_EQ(tasksAfter(3), (std::vector<std::string>{
                                 "12 /My Drive.localized/Docs/Free",
                                 "12 /My Drive.localized/Docs/Free/OnServer",
                                 "12 /My Drive.localized/Docs/Free/same.txt",
                             }));
}

TEST_F(FolderJobsTest, FileDownloadFolderQueuesItsItemsAndItselfOnce)
{
    auto folder = addFolder(docs, "F");
    const auto file = addFile(folder, "a.txt");
    file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
    file->setExistPos(YVExistPosition::Server, true);
    folder->setSyncJob(jobOf(YVSyncJob::FolderTypeFileDownload));
    engine->applySubFiles(folder, true);
    // The file is queued with job 2 and the folder with its own job, 31. The whole list is
    // compared after the extra pause in tasksAfter, so a second task for the folder would fail the
    // test.
    EXPECT_EQ(tasksAfter(2),
              (std::vector<std::string>{"2 /My Drive.localized/Docs/F/a.txt", "31 /My Drive.localized/Docs/F"}));
    EXPECT_EQ(folder->getFileByNameHash("a.txt")->storeState(), 0);
}

TEST_F(FolderJobsTest, GroupRootRefresh)
{
    auto groupRoot = rootFolder(kGroup);
    auto gone = addFolder(groupRoot, "Gone");
    // Both folders are on disk and known to the database. Kept has the server position as well,
    // and that is the one difference the engine has to go by.
    gone->setExistPos(YVExistPosition::DB, true);
    auto kept = addFolder(groupRoot, "Kept");
    kept->setExistPos(YVExistPosition::DB, true);
    kept->setExistPos(YVExistPosition::Server, true);

    // A failed refresh says nothing of the server: nothing is taken for deleted.
    work->rootRefreshFailure = YVError::errorWithDomain("test", 500, "refresh failed");
    groupRoot->setSyncJob(jobOf(YVSyncJob::ServerFolderChange));
    engine->applySubFiles(groupRoot, true);
    EXPECT_EQ(gone->syncJob(), jobOf(YVSyncJob::NoJob));
    EXPECT_EQ(groupRoot->syncJob(), jobOf(YVSyncJob::NoJob));
    // The failed refresh leaves one failed item behind, and the root's job is cleared, so it is
    // not run again by itself.
    auto failed = failedItems();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].syncNo, 23);
    EXPECT_EQ(failed[0].errCode, 14);

    work->rootRefreshFailure.reset();
    // Set again because the first attempt cleared it. This time the refresh succeeds, so a missing
    // server position now counts: Gone gets job 4 and Kept gets none.
    groupRoot->setSyncJob(jobOf(YVSyncJob::ServerFolderChange));
    engine->applySubFiles(groupRoot, true);
    EXPECT_EQ(tasksAfter(1), std::vector<std::string>{"4 /Group Folder.localized/Gone"});
    // The state stays at scheduled because the recording dispatcher notes the task without
    // carrying it out.
    EXPECT_EQ(gone->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Schedule));
    EXPECT_EQ(kept->syncJob(), jobOf(YVSyncJob::NoJob));
}

TEST_F(FolderJobsTest, FailedServerListsDecideNothing)
{
    work->serverListLoads = [](const std::shared_ptr<YVMergeFolder>&) { return false; };

    // A folder download whose list failed decides nothing below it.
    auto download = addFolder(docs, "D");
    download->setSyncJob(jobOf(YVSyncJob::Download));
    engine->applySubFiles(download, true);
    // The download row of the table above with "determine D" missing: after a failed list the
    // engine stops short of the decision.
    EXPECT_EQ(treeCalls(), (std::vector<std::string>{"local D", "list D"}));
    auto failed = failedItems();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].syncNo, 2);
    EXPECT_EQ(failed[0].errCode, 44);

    // A retry whose list failed marks the folder failed with every visible item below it.
    ASSERT_TRUE(database->removeAllFailItems());
    auto retry = addFolder(docs, "R");
    const auto retryPath = local("/My Drive.localized/Docs/R");
    // These items are made on disk and have no nodes, so the badges expected below have to come
    // from a walk of the folder on disk.
    std::filesystem::create_directories(retryPath + "/sub");
    std::ofstream(retryPath + "/sub/a.txt") << "a";
    std::ofstream(retryPath + "/.hidden") << "h";
    // A link gets a badge of its own path, not a second one of its target's.
    std::filesystem::create_symlink("sub/a.txt", retryPath + "/link");
    retry->setSyncJob(jobOf(YVSyncJob::LocalRetrySync));
    // Empties the record, so that what is compared below comes from this retry alone.
    bridge.reset();
    engine->applySubFiles(retry, true);
    failed = failedItems();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].syncNo, 30);
    EXPECT_EQ(failed[0].errCode, 44);
    // The job is cleared while the state says failed: the folder is no longer at work, but it
    // still shows what happened.
    EXPECT_EQ(retry->syncJob(), jobOf(YVSyncJob::NoJob));
    EXPECT_EQ(retry->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail));
    auto badges = bridge.calls();
    std::sort(badges.begin(), badges.end());
    // Four badges: the folder, the link under its own path, the sub-folder and the file in it. The
    // hidden file gets none.
    EXPECT_EQ(badges,
              (std::vector<std::string>{"status 16 " + retryPath, "status 16 " + retryPath + "/link",
                                        "status 16 " + retryPath + "/sub", "status 16 " + retryPath + "/sub/a.txt"}));
}

TEST_F(FolderJobsTest, QueueMembership)
{
    auto folder = addFolder(docs, "F");
    auto sub = addFolder(folder, "Sub");
    auto deep = addFolder(sub, "Deep");
    auto deepest = addFile(deep, "x.txt");
    auto file = addFile(folder, "a.txt");
    // Turns paths from the sync root into full ones. An empty destination has to stay empty, since
    // local("") would give the sync root itself and make the job look like a move there.
    const auto localJob = [&](YVChangeEvent event, const std::string& path, const std::string& dest, bool isFolder) {
        auto made =
            job(event, local(path), dest.empty() ? std::string() : local(dest), isFolder, YVSyncTarget::Personal, true);
        return made;
    };

    // A file job waits while its file or its folder is queued, even before the file is in the tree.
    auto newFile = localJob(YVChangeEvent::LocalModify, "/My Drive.localized/Docs/F/new.txt", "", false);
    EXPECT_FALSE(engine->isInSyncTaskQueue(*newFile, false));
    // The flag set by hand takes the place of a real task. It is put back after each check, so
    // that each answer is caused by one queued item.
    folder->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine->isInSyncTaskQueue(*newFile, false));
    folder->setIsAddIntoQueue(false);

    // A move waits while the destination folder, or the item at the destination name, is queued.
    auto move =
        localJob(YVChangeEvent::LocalMove, "/My Drive.localized/Docs/b.txt", "/My Drive.localized/Docs/F/a.txt", false);
    // With nothing queued the move need not wait; this is the starting point for the two checks
    // that follow.
    EXPECT_FALSE(engine->isInSyncTaskQueue(*move, false));
    file->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine->checkMoveItemIsInQueue(*move));
    file->setIsAddIntoQueue(false);
    folder->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine->checkMoveItemIsInQueue(*move));
    folder->setIsAddIntoQueue(false);

    // Queued items of a folder: a direct file counts even when a queued sub-folder holds nothing queued.
    sub->setIsAddIntoQueue(true);
    // Sub itself is queued, but neither it nor Deep holds a queued file, so the answer is no.
    EXPECT_FALSE(engine->isSubFilesInQueue(folder));
    file->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine->isSubFilesInQueue(folder));
    folder->setSyncJob(jobOf(YVSyncJob::Upload));
    EXPECT_FALSE(engine->isSubFilesInQueue(folder)) << "only a folder without a job of its own is asked";
    folder->setSyncJob(jobOf(YVSyncJob::NoJob));
    file->setIsAddIntoQueue(false);
    sub->setIsAddIntoQueue(false);

    // Anything queued below: a file three levels down.
    EXPECT_FALSE(engine->isExistTaskInQueueUnderNode(folder));
    // The file is F/Sub/Deep/x.txt; Sub and Deep are not queued at this point, so the search has
    // to go all the way down.
    deepest->setIsAddIntoQueue(true);
    EXPECT_TRUE(engine->isExistTaskInQueueUnderNode(folder));
    // A resync covers the whole folder, so it waits for anything queued below it, whereas the file
    // job at the top looked at its file and its folder.
    auto resync = localJob(YVChangeEvent::LocalResync, "/My Drive.localized/Docs/F", "", true);
    EXPECT_TRUE(engine->isInSyncTaskQueue(*resync, false));
    deepest->setIsAddIntoQueue(false);
    EXPECT_FALSE(engine->isInSyncTaskQueue(*resync, false));

    // The parent test: only adds and copies need their folder in the tree.
    EXPECT_FALSE(engine->isParentNodeEixst(*localJob(YVChangeEvent::LocalAdd, "/My Drive.localized/Docs/X/y.txt",
                                                     "/My Drive.localized/Docs/X/y.txt", false)));
    // The same missing folder X as in the check before, but a change to a file does not need it.
    EXPECT_TRUE(engine->isParentNodeEixst(
        *localJob(YVChangeEvent::LocalModify, "/My Drive.localized/Docs/X/y.txt", "", false)));
    EXPECT_TRUE(engine->isParentNodeEixst(*localJob(YVChangeEvent::LocalAdd, "/My Drive.localized/Docs/F/y.txt",
                                                    "/My Drive.localized/Docs/F/y.txt", false)));
    // 12 and 13 are the numbers recorded above for free and store tasks. They give the states 1
    // and 3, and 14 gives 2; a job such as 2 that asks for no such state gives 0.
    EXPECT_EQ(YVCoreSyncEngine::getShouldbeState(12), 1);
    EXPECT_EQ(YVCoreSyncEngine::getShouldbeState(13), 3);
    EXPECT_EQ(YVCoreSyncEngine::getShouldbeState(14), 2);
    EXPECT_EQ(YVCoreSyncEngine::getShouldbeState(2), 0);
}

TEST_F(FolderJobsTest, MoveIntoANewFolderAndTheOriginOfACopyWait)
{
    auto folder = addFolder(docs, "F");
    auto origin = addFile(folder, "a.txt");
    const auto localJob = [&](YVChangeEvent event, const std::string& path, const std::string& dest = {}) {
        return job(event, local(path), dest.empty() ? std::string() : local(dest), false, YVSyncTarget::Personal, true);
    };

    // A move into a folder made on disk whose node does not exist yet waits for it; a move into a folder
    // that is not on disk (the item left) does not.
    std::filesystem::create_directories(local("/My Drive.localized/Docs/New"));
    // New is on disk but has no node, so the parent test says no and the move has to wait.
    auto intoNew =
        localJob(YVChangeEvent::LocalMove, "/My Drive.localized/Docs/F/a.txt", "/My Drive.localized/Docs/New/a.txt");
    EXPECT_FALSE(engine->isParentNodeEixst(*intoNew));
    // Only the node is new here; creating a directory that already exists changes nothing on disk.
    addFolder(docs, "New");
    EXPECT_TRUE(engine->isParentNodeEixst(*intoNew));
    EXPECT_TRUE(engine->isParentNodeEixst(*localJob(YVChangeEvent::LocalMove, "/My Drive.localized/Docs/F/a.txt",
                                                    "/My Drive.localized/Docs/Gone/a.txt")));

    // The origin of a copy is deleted or moved out only once the copy's task has left the queue.
    auto copy = addFile(rootFolder(kGroup), "a.txt");
    // The copy lies under another root, so queuing it touches neither the origin nor its folder.
    // The link set here is the one thing that can hold the removal back.
    origin->setCopyNode(copy);
    for (const auto event : {YVChangeEvent::LocalDelete, YVChangeEvent::LocalMoveOut}) {
        const auto removal = localJob(event, "/My Drive.localized/Docs/F/a.txt");
        EXPECT_FALSE(engine->isInSyncTaskQueue(*removal, false)) << static_cast<int>(event);
        copy->setIsAddIntoQueue(true);
        EXPECT_TRUE(engine->isInSyncTaskQueue(*removal, false)) << static_cast<int>(event);
        // The same origin and the same queued copy, but a change to the file does not wait: the
        // rule is for jobs that take the origin away.
        EXPECT_FALSE(engine->isInSyncTaskQueue(
            *localJob(YVChangeEvent::LocalModify, "/My Drive.localized/Docs/F/a.txt"), false));
        copy->setIsAddIntoQueue(false);
    }
}

} // namespace
