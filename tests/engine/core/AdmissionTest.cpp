/*
 * Checks which jobs the sync engine lets into its high-priority and normal queues, and in what
 * form, given a fixed selection of synchronized folders. Jobs go in through addJob and are read
 * back from the queues as short text lines, so a job that is refused, rewritten, split in two or
 * merged shows up as a difference in those lines. The engine has to be started before it admits a
 * job, and stopping it empties both queues. Path rewriting by owner id is also tested on its own,
 * against the shared node tree, and the database is read for the retry marker that one kind of
 * folder move leaves.
 */
#include "tests/engine/core/EngineCoreFixture.h"

namespace {

using namespace enginetest;

// Fixture with a small selection shared by the tests. Expected results depend on it, so a changed
// row or folder here shifts the outcome of many table cases.
class AdmissionTest : public EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        // Proj itself is not selected, only Sub below it. That gives the cases a folder that lies
        // above a selected one without belonging to the selection.
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Proj/Sub");
        selectRow(YVSyncTarget::Group, "/Group Folder.localized/Sales");
        selectRow(YVSyncTarget::Share, "/Shared folder.localized/S");
        // The Sales folder carries group id g1, which is how an owner id can be turned into a
        // folder name when a path arrives without one.
        auto sales = addFolder(rootFolder(kGroup), "Sales");
        YVMergeExtension extension;
        extension.setGroupId(std::string("g1"));
        sales->setExtension(std::make_shared<const YVMergeExtension>(extension));
    }

    // The lines a job added to the queues (high-priority lines start with "high").
    std::vector<std::string> admit(const std::shared_ptr<YVJobInfo>& admitted)
    {
        // The sizes before the call mark where new entries begin. Comparing positions instead of
        // contents means a job equal to an earlier one is still reported, but it relies on nothing
        // leaving the queues between the two reads.
        const auto high = engine->highPriorityQueue().size();
        const auto normal = engine->normalQueue().size();
        engine->addJob(admitted);
        std::vector<std::string> added;
        const auto highNow = engine->highPriorityQueue();
        for (auto index = high; index < highNow.size(); ++index)
            added.push_back("high " + describeJob(*highNow[index]));
        // Normal lines follow the high ones, so a job split over both queues reads in a fixed
        // order whatever order the engine queued its halves in.
        const auto normalNow = engine->normalQueue();
        for (auto index = normal; index < normalNow.size(); ++index)
            added.push_back(describeJob(*normalNow[index]));
        return added;
    }
};

// One table covers the selection, hidden and temporary files, moves across the edge of the
// selection and the choice of queue. A new rule is best added as a row with the exact lines it
// should queue.
TEST_F(AdmissionTest, RulesOverTheSyncSettings)
{
    using E = YVChangeEvent;
    const auto file = false;
    const auto folder = true;
    const auto personal = YVSyncTarget::Personal;
    const auto group = YVSyncTarget::Group;
    const auto share = YVSyncTarget::Share;
    const std::string docs = "/My Drive.localized/Docs";
    const std::string other = "/My Drive.localized/Other";
    const std::string groupRoot = local("/Group Folder.localized");
    // Server events use server paths, while local events use paths built with local(). An empty
    // dest means the job has no destination.
    struct Case
    {
        const char* name;
        E event;
        std::string path;
        std::string dest;
        bool isFolder;
        YVSyncTarget target;
        bool isLocal;
        std::uint64_t priority;
        // Each line is the event number, the path and, if there is one, " > " and the destination.
        // An empty list means the job is refused.
        std::vector<std::string> queued;
    };
    // A move is judged by both of its ends. From Other/a.txt to Docs/a.txt it becomes event 5, an
    // add, with the destination as its path too, since the source was never synchronized. From
    // Docs to Other it becomes event 6, a delete, and between two unselected folders nothing is
    // queued. Proj, which holds the selected Sub, stays a move (10) when it goes into Docs,
    // whereas F from Other becomes an add. A local move between group folders A and B gives two
    // jobs, 120 and then 3 on the source; at priority 2 only the first goes to the high queue.
    const Case cases[] = {
        {"add inside a selected folder",
         E::ServerAdd,
         docs + "/a.txt",
         "",
         file,
         personal,
         false,
         1,
         {"5 " + docs + "/a.txt"}},
        {"add outside the selection", E::ServerAdd, other + "/a.txt", "", file, personal, false, 1, {}},
        {"add of a folder holding a selected one",
         E::ServerAdd,
         "/My Drive.localized/Proj",
         "",
         folder,
         personal,
         false,
         1,
         {}},
        {"rename inside",
         E::ServerRename,
         docs + "/a.txt",
         docs + "/b.txt",
         file,
         personal,
         false,
         1,
         {"9 " + docs + "/a.txt > " + docs + "/b.txt"}},
        {"share root deleted outside the selection",
         E::ServerDelete,
         "/Shared folder.localized/T",
         "",
         folder,
         share,
         false,
         1,
         {"6 /Shared folder.localized/T"}},
        {"share item deleted outside the selection",
         E::ServerDelete,
         "/Shared folder.localized/T/D",
         "",
         folder,
         share,
         false,
         1,
         {}},
        {"group folder deleted outside the selection",
         E::ServerDelete,
         "/Group Folder.localized/T",
         "",
         folder,
         group,
         false,
         1,
         {}},
        {"file moved into the selection",
         E::ServerMove,
         other + "/a.txt",
         docs + "/a.txt",
         file,
         personal,
         false,
         1,
         {"5 " + docs + "/a.txt > " + docs + "/a.txt"}},
        {"file moved out of the selection",
         E::ServerMove,
         docs + "/a.txt",
         other + "/a.txt",
         file,
         personal,
         false,
         1,
         {"6 " + docs + "/a.txt > " + other + "/a.txt"}},
        {"file moved between unselected folders",
         E::ServerMove,
         other + "/a.txt",
         "/My Drive.localized/X/a.txt",
         file,
         personal,
         false,
         1,
         {}},
        {"file moved beside a selected folder",
         E::ServerMove,
         other + "/a.txt",
         "/My Drive.localized/Proj/a.txt",
         file,
         personal,
         false,
         1,
         {}},
        {"folder moved into the selection",
         E::ServerMove,
         other + "/F",
         docs + "/F",
         folder,
         personal,
         false,
         1,
         {"5 " + docs + "/F > " + docs + "/F"}},
        {"folder moved from above a selected one into the selection",
         E::ServerMove,
         "/My Drive.localized/Proj",
         docs + "/Proj",
         folder,
         personal,
         false,
         1,
         {"10 /My Drive.localized/Proj > " + docs + "/Proj"}},
        {"folder moved from above a selected one out",
         E::ServerMove,
         "/My Drive.localized/Proj",
         other + "/Proj",
         folder,
         personal,
         false,
         1,
         {"6 /My Drive.localized/Proj > " + other + "/Proj"}},
        {"folder moved within the selection",
         E::ServerMove,
         docs + "/F",
         docs + "/G",
         folder,
         personal,
         false,
         1,
         {"10 " + docs + "/F > " + docs + "/G"}},
        {"move out of a hidden folder",
         E::LocalMove,
         local(docs + "/.hidden/x.txt"),
         local(docs + "/docs/x.txt"),
         file,
         personal,
         true,
         1,
         {"2 " + local(docs + "/docs/x.txt")}},
        {"move from one group folder to another",
         E::LocalMove,
         groupRoot + "/A/f.txt",
         groupRoot + "/B/f.txt",
         file,
         group,
         true,
         1,
         {"120 " + groupRoot + "/A/f.txt > " + groupRoot + "/B/f.txt", "3 " + groupRoot + "/A/f.txt"}},
        {"high-priority move split across group folders",
         E::LocalMove,
         groupRoot + "/A/f.txt",
         groupRoot + "/B/g.txt",
         file,
         group,
         true,
         2,
         {"high 120 " + groupRoot + "/A/f.txt > " + groupRoot + "/B/g.txt", "3 " + groupRoot + "/A/f.txt"}},
        {"move within one group folder",
         E::LocalMove,
         groupRoot + "/A/f.txt",
         groupRoot + "/A/g.txt",
         file,
         group,
         true,
         1,
         {"100 " + groupRoot + "/A/f.txt > " + groupRoot + "/A/g.txt"}},
        {"editor's temporary file",
         E::LocalAdd,
         local(docs + "/~$plan.docx"),
         local(docs + "/~$plan.docx"),
         file,
         personal,
         true,
         1,
         {}},
        {"file in a hidden folder",
         E::LocalAdd,
         local(docs + "/.git/x"),
         local(docs + "/.git/x"),
         file,
         personal,
         true,
         1,
         {}},
        {"move between hidden folders",
         E::LocalMove,
         local(docs + "/.a/x"),
         local(docs + "/.b/x"),
         file,
         personal,
         true,
         1,
         {}},
        {"user download outside the selection",
         E::LocalUserDownload,
         local(other + "/a.txt"),
         "",
         file,
         personal,
         true,
         2,
         {}},
        {"user download inside",
         E::LocalUserDownload,
         local(docs + "/a.txt"),
         "",
         file,
         personal,
         true,
         2,
         {"high 105 " + local(docs + "/a.txt")}},
        {"group path named by its owner",
         E::ServerAdd,
         "/Group Folder.localized//plan/a.txt",
         "",
         file,
         group,
         false,
         1,
         {"5 /Group Folder.localized/Sales//plan/a.txt"}},
        {"group path already named",
         E::ServerAdd,
         "/Group Folder.localized/Sales/a.txt",
         "",
         file,
         group,
         false,
         1,
         {"5 /Group Folder.localized/Sales/a.txt"}},
    };
    // All rows run in one pass, so queued jobs and database markers pile up from row to row. The
    // marker check after the loop therefore speaks for the whole table.
    startPass();
    for (const auto& testCase : cases) {
        auto admitted =
            job(testCase.event, testCase.path, testCase.dest, testCase.isFolder, testCase.target, testCase.isLocal);
        admitted->priority = testCase.priority;
        // Every row gets the owner id of Sales, yet only a group path with an empty folder name
        // changes: //plan/a.txt gains Sales, while a path already naming Sales is left alone.
        admitted->ownerid = "g1";
        EXPECT_EQ(admit(admitted), testCase.queued) << testCase.name;
    }

    // Only the folder moved from above a selected folder into the selection left a retry marker: hidden
    // from the user, on the Group target, at the destination.
    const auto failed = database->getFailItems().value_or(std::vector<YVFailItemInfo>{});
    // The assertion stops the test here if the count is wrong, because the lines below index the
    // first element.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].errCode, 100);
    EXPECT_EQ(failed[0].syncType, 2);
    EXPECT_EQ(failed[0].serverPath(), docs + "/Proj");
    EXPECT_EQ(failed[0].localPath(), local(docs + "/Proj"));
    EXPECT_TRUE(database->getVisiableItems().value_or(std::vector<YVFailItemInfo>{}).empty());
    stopPass();
}

// The folder name is inserted right after the root and the rest is kept as it was, so the doubled
// slash survives: /Group Folder.localized//plan/a.txt becomes /Group
// Folder.localized/Sales//plan/a.txt. An unknown owner, a path that already has a name and the
// Share target leave the path unchanged.
TEST_F(AdmissionTest, OwnerPathRewrites)
{
    struct Case
    {
        std::string path;
        YVSyncTarget target;
        std::string owner;
        std::string expected;
    };
    const Case cases[] = {
        {"/Group Folder.localized//plan/a.txt", YVSyncTarget::Group, "g1", "/Group Folder.localized/Sales//plan/a.txt"},
        {"/Group Folder.localized/", YVSyncTarget::Group, "g1", "/Group Folder.localized/Sales/"},
        {"/Group Folder.localized/Sales/a.txt", YVSyncTarget::Group, "g1", "/Group Folder.localized/Sales/a.txt"},
        {"/Group Folder.localized//a.txt", YVSyncTarget::Group, "nobody", "/Group Folder.localized//a.txt"},
        {"/Shared Drive.localized//a.txt", YVSyncTarget::Public, "g1", "/Shared Drive.localized/Sales//a.txt"},
        {"/Group Folder.localized//a.txt", YVSyncTarget::Share, "g1", "/Group Folder.localized//a.txt"},
    };
    // The rewrite is a static function that finds the owner's folder through the shared manager.
    // No pass is started in this test, so the tree is handed over first.
    YVTreeNodeManger::shareManager().setTree(root, rootPath);
    for (const auto& testCase : cases)
        EXPECT_EQ(YVCoreSyncEngine::refactorPathByOwnerid(testCase.owner, testCase.path, testCase.target),
                  testCase.expected)
            << testCase.path;
}

// The same engine is used before, during and after a pass, so the order of the steps is what is
// being tested.
TEST_F(AdmissionTest, RetryMarkerAndStoppedEngine)
{
    // A stopped engine admits nothing.
    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/a.txt"));
    EXPECT_TRUE(queued().empty());

    startPass();
    // Proj holds the selected Sub and moves into Docs, the one kind of move in the table above
    // that records a marker. The job itself is still queued, as event 10.
    engine->addJob(job(YVChangeEvent::ServerMove, "/My Drive.localized/Proj", "/My Drive.localized/Docs/Proj", true));
    EXPECT_EQ(database->getFailItems().value_or(std::vector<YVFailItemInfo>{}).size(), 1u);
    EXPECT_TRUE(database->getVisiableItems().value_or(std::vector<YVFailItemInfo>{}).empty())
        << "the retry marker is never shown";
    EXPECT_EQ(queued(), std::vector<std::string>{"10 /My Drive.localized/Proj > /My Drive.localized/Docs/Proj"});
    stopPass();
    EXPECT_TRUE(queued().empty()) << "a stop empties both queues";
}

// Refreshes of one server folder that wait behind the front job are one: a burst of changes in a folder
// asks for one listing. The front job may be in the middle of its listing, so one more may wait behind
// it; other folders, other keys and other events are kept, in their order.
TEST_F(AdmissionTest, WaitingRefreshesOfOneFolderAreMerged)
{
    using E = YVChangeEvent;
    const std::string docs = "/My Drive.localized/Docs";
    startPass();
    // Sets the key on the job it was given and returns that same job, so calls can be nested
    // inside addJob.
    auto withKey = [](std::shared_ptr<YVJobInfo> made, const std::string& key) {
        made->resourceKey = key;
        return made;
    };
    // Of these three equal refreshes the first is at the front, the second waits behind it and the
    // third is merged into the second.
    for (int i = 0; i < 3; ++i)
        engine->addJob(withKey(job(E::ServerFolderUpdate, docs, {}, true), "k1"));
    engine->addJob(withKey(job(E::ServerFolderUpdate, docs + "/Inner", {}, true), "k2"));
    // Same folder as before but another key, so it keeps a place of its own.
    engine->addJob(withKey(job(E::ServerFolderUpdate, docs, {}, true), "k9"));
    // Two identical adds both stay, which shows that merging is limited to folder refreshes.
    engine->addJob(withKey(job(E::ServerAdd, docs + "/a.txt"), "k3"));
    engine->addJob(withKey(job(E::ServerAdd, docs + "/a.txt"), "k3"));
    // Merges with the k1 refresh already waiting, even though other jobs have been queued in
    // between.
    engine->addJob(withKey(job(E::ServerFolderUpdate, docs, {}, true), "k1"));
    // Eight jobs went in and six remain. The first two Docs lines are the front and waiting k1
    // refreshes, and the later one is k9.
    EXPECT_EQ(queued(), (std::vector<std::string>{"18 " + docs, "18 " + docs, "18 " + docs + "/Inner", "18 " + docs,
                                                  "5 " + docs + "/a.txt", "5 " + docs + "/a.txt"}));
    stopPass();
}

} // namespace
