// The context menu's actions on a real tree, sync root and database against the local drive service: the
// service's request log, the engine's queues and the recording desktop are the witnesses.
#include "tests/finder/menu/FinderMenuFixture.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include "app/database/YVFileInformationDB.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/foundation/YVDevice.h"
#include "app/serverapi/YVMakeUrl.h"
#include "app/synctree/YVFileLinkShare.h"

using namespace finder_menu_test;

namespace {

using Paths = std::vector<std::string>;

// Each test runs an action with act() and then reads its traces: requests the service logged, jobs
// left in the engine's queues, badge calls on the bridge, and the lines of the recorded questions
// and desktop.
class FinderMenuActionTest : public FinderMenuTest
{
protected:
    // Runs one action and returns once the work it queued has run, so a test can read most results
    // directly. The first drain may put server calls on the actions' queue and those may post
    // alerts back, so a single drain would miss the last step. What comes later still, such as a
    // notice's removal, needs a wait of its own.
    void act(const Paths& paths, int action)
    {
        YVFinderMenuAction::doMenuActionWithPaths(paths, action);
        // Questions on the main queue, their server calls on the actions' queue, their alerts back.
        drainMainQueue();
        EXPECT_TRUE(YVFinderMenuAction::waitForQueuedActions(std::chrono::seconds(20)));
        drainMainQueue();
    }
    // Requests that reached the drive API (the transfer code of a page left out).
    std::vector<std::string> driveRequests()
    {
        // The log is filtered by path prefix and keeps its order, so a whole list can be compared
        // with the requests expected.
        std::vector<std::string> paths;
        for (const auto& request : control().requests())
            if (request.path.starts_with("/service/") || request.path.starts_with("/v1/"))
                paths.push_back(request.path);
        return paths;
    }
    // The engine's queued jobs: "event path" with "/" for a folder job.
    static std::vector<std::string> jobs()
    {
        // The high-priority queue is listed before the normal one, so the order across the two is
        // not the order in which the jobs were given. The event is printed as its enum number,
        // which is why the expected lines hold bare numbers.
        std::vector<std::string> lines;
        auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        for (const auto& queue : {engine.highPriorityQueue(), engine.normalQueue()})
            for (const auto& job : queue)
                lines.push_back(std::to_string(static_cast<int>(job->eventType)) + " " + job->localPath +
                                (job->isFolder ? "/" : ""));
        return lines;
    }
    std::vector<std::string> statusCalls() const
    {
        std::vector<std::string> lines;
        for (const auto& call : bridge.calls())
            if (call.starts_with("status "))
                lines.push_back(call);
        return lines;
    }
};

TEST_F(FinderMenuActionTest, CodesOutsideTheTableDoNothingAndSyncJobsNameFolders)
{
    // My Drive is selected for sync: the engine keeps keep-local and resynchronise jobs inside it.
    selectRow(YVSyncTarget::Personal, "/My Drive.localized");
    startControllerEngine();
    auto docs = folder(myDrive, "Docs");
    auto notes = file(myDrive, "notes.txt");
    auto free = folder(myDrive, "Free");
    auto cached = file(myDrive, "cached.txt");
    auto again = folder(myDrive, "Again");
    // Building the tree may itself leave requests in the log; from here on it holds only what the
    // actions send.
    control().clearRequests();
    for (const int code : {22, -1, 40})
        act({path(notes)}, code);
    EXPECT_TRUE(driveRequests().empty());
    EXPECT_TRUE(desktop.lines().empty());
    EXPECT_TRUE(jobs().empty());

    // Each path once: the engine merges later jobs of a path into its queued one.
    act({path(docs), path(notes)}, 0);
    // The folder is given with a trailing slash on purpose. jobs() adds a slash of its own for a
    // folder job, so the expected "104 <path>/" holds only if the action dropped the given one;
    // otherwise the line would end in two.
    act({path(free) + "/"}, 1);
    act({path(cached)}, 19);
    act({path(again)}, 20);
    // The queues are not emptied between the calls, so this one comparison covers all four: action
    // 0 gave two jobs, one for the folder and one for the file, and actions 1, 19 and 20 gave one
    // each.
    EXPECT_EQ(jobs(),
              (std::vector<std::string>{"106 " + path(docs) + "/", "106 " + path(notes), "104 " + path(free) + "/",
                                        "107 " + path(cached), "124 " + path(again) + "/"}));
    EXPECT_TRUE(driveRequests().empty());
}

TEST_F(FinderMenuActionTest, LocksUpToTenFilesOnTheServiceWithTheirBadgesAndRows)
{
    // Eleven files are made but only the first ten go into this list. The last, files[10], stays
    // unlocked until the mixed selection at the end.
    Paths ten;
    std::vector<std::shared_ptr<YVMergeFile>> files;
    for (int i = 0; i < 11; ++i) {
        files.push_back(remoteFile("f" + std::to_string(i) + ".txt"));
        if (i < 10)
            ten.push_back(path(files.back()));
    }
    Paths eleven = ten;
    eleven.push_back(path(files.back()));
    control().clearRequests();
    // One path over the limit refuses the whole selection: no request goes out, not even for the
    // first ten. The alert has an empty title, so its recorded line begins with " | ".
    act(eleven, 3);
    EXPECT_EQ(questions.shown(),
              (std::vector<std::string>{" | file lock fail limit 10 files"}));
    EXPECT_TRUE(driveRequests().empty());

    // The badges counted below should be those of the next selection alone.
    bridge.reset();
    act(ten, 3);
    EXPECT_EQ(driveRequests().size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // The lock has to show in each place that keeps it: the tree's node, the service's item
        // and the database row found by the relative path.
        EXPECT_TRUE(files[i]->isLocked());
        EXPECT_EQ(control().item(files[i]->resourceKey())->at("isLocked"), true);
        const auto row = database->queryItemRelativePathFromFileInformationDB(files[i]->getRelativePath());
        // An ASSERT, because the row is dereferenced next.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->isLocked, 1);
    }
    const auto badges = statusCalls();
    // The size is asserted first, since front() on an empty list would be undefined.
    ASSERT_EQ(badges.size(), 10u);
    EXPECT_EQ(badges.front(), "status 34 " + ten.front());

    // One of two already locked: told once, the other still locked.
    control().clearRequests();
    // files[0] was locked with the ten and files[10] was refused with the eleven. So just one lock
    // request is expected, for files[10], and the alert about the other does not stop it.
    act({path(files[0]), path(files[10])}, 3);
    EXPECT_EQ(questions.shown().back(), " | file lock fail already locked");
    EXPECT_EQ(driveRequests(), (std::vector<std::string>{"/service/file/lock"}));
    EXPECT_TRUE(files[10]->isLocked());
}

TEST_F(FinderMenuActionTest, MailLeavesVirusAndRestrictedFilesOutAndOpensTheTransferPage)
{
    auto plain = file(myDrive, "plain.txt");
    auto virus = file(myDrive, "virus.txt");
    virus->setVirusType(1);
    // The extension is what restricts this file: "exe" is the one entry in the admin filter that
    // SetUp installs.
    auto tool = file(myDrive, "tool.exe");
    auto docs = folder(myDrive, "Docs");
    const std::string web = YVMakeUrl::driveWebBaseUrl();

    act({path(plain), path(virus)}, 4);
    EXPECT_EQ(questions.shown(),
              (std::vector<std::string>{" | finder_menu_alert_maliciousfile4"}));
    ASSERT_TRUE(desktop.waitForLines(1));
    // The whole page address is encoded before "&code=", so this prefix fixes it to its end: a
    // second key for the virus file would change the encoded text and fail the match.
    EXPECT_TRUE(desktop.lines()[0].starts_with(transferPrefix(web + "/passToMail?key=key-plain.txt")))
        << desktop.lines()[0];

    // With both kinds of refused file in one selection the last alert is the one for restricted
    // files, and the page still opens for the plain file that is left.
    act({path(plain), path(tool), path(virus)}, 4);
    EXPECT_EQ(questions.shown().back(), " | finder_menu_alert_restricted2");
    ASSERT_TRUE(desktop.waitForLines(2));

    // Only folders: no file to send, nothing opens.
    act({path(docs)}, 4);
    // The limit counts paths as given, not distinct files: the same path eleven times is refused.
    Paths tooMany(11, path(plain));
    act(tooMany, 4);
    EXPECT_EQ(questions.shown().back(), " | IDS_NOTICE_10files");
    // Still the two pages from before, so neither the folder nor the oversized selection opened
    // one.
    EXPECT_EQ(desktop.lines().size(), 2u);
}

TEST_F(FinderMenuActionTest, PagesOfOneItemEncodeTheirKeys)
{
    auto docs = folder(myDrive, "Docs");
    // The key holds characters with a meaning in a URL. Unencoded, the "&" would end the page
    // parameter; the expected address has a%26b%3Fc instead.
    docs->setResourceKey("a&b?c");
    auto report = file(myDrive, "report.docx");
    auto locked = file(myDrive, "locked.docx");
    locked->setIsLocked(true);
    const std::string web = YVMakeUrl::driveWebBaseUrl();

    act({path(report), path(docs)}, 13); // two paths: nothing
    act({path(locked)}, 13);
    // Comparing the full list also shows that the call with two paths before it raised no alert.
    EXPECT_EQ(questions.shown(), (std::vector<std::string>{" | file lock fail revision"}));
    act({path(docs)}, 5);
    // Waiting for each page before the next action keeps lines[0] to lines[2] in the order of the
    // actions.
    ASSERT_TRUE(desktop.waitForLines(1));
    act({path(report)}, 13);
    ASSERT_TRUE(desktop.waitForLines(2));
    act({path(report)}, 14);
    ASSERT_TRUE(desktop.waitForLines(3));
    const auto lines = desktop.lines();
    EXPECT_TRUE(lines[0].starts_with(transferPrefix(web + "/forward?cmd=shortcut&page=permission/a%26b%3Fc")))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(transferPrefix(web + "/forward?cmd=shortcut&page=version/key-report.docx")))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with(transferPrefix(web + "/forward?cmd=shortcut&page=documentViewer/key-report.docx")))
        << lines[2];
    // Three pages for three accepted calls: the two refused ones opened nothing.
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(FinderMenuActionTest, AShareLinkIsCreatedCopiedAndItsNoticeTakenAway)
{
    auto report = remoteFile("report.txt");
    control().clearRequests();
    act({path(report)}, 15);
    const auto creates = control().requestsTo("/service/shareLink/owner/create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].param("linkType"), "A");
    ASSERT_TRUE(report->isLink());
    ASSERT_TRUE(desktop.waitForLines(2));
    const auto lines = desktop.lines();
    // The service makes up the link, so only its scheme can be checked here; the second round
    // compares the full line.
    EXPECT_TRUE(lines[0].starts_with("copy https://")) << lines[0];
    EXPECT_EQ(lines[1], "notice 1 mount_link_message_copy1 mount_link_message_copy2");
    EXPECT_EQ(statusCalls().back(), "status 130 " + path(report));
    // The notice goes 2.5 s later.
    ASSERT_TRUE(desktop.waitForLines(3, std::chrono::seconds(10)));
    // The id is the recorder's own count, which starts at 1 in each test.
    EXPECT_EQ(desktop.lines()[2], "remove 1");

    // Now that it has a link, the link is read, not made again.
    control().clearRequests();
    act({path(report)}, 15);
    // Three lines stand from the first round, and the second adds a copy and a notice, which makes
    // five. So index 3 is the second copy, and it must equal the first one.
    ASSERT_TRUE(desktop.waitForLines(5));
    EXPECT_EQ(desktop.lines()[3], lines[0]);
    EXPECT_TRUE(control().requestsTo("/service/shareLink/owner/create").empty());
    EXPECT_EQ(control().requestsTo("/service/shareLink/owner/get").size(), 1u);
    // Its notice goes too, before the next test's desktop could hear of it.
    ASSERT_TRUE(desktop.waitForLines(6, std::chrono::seconds(10)));
    EXPECT_EQ(desktop.lines()[5], "remove 2");
}

TEST_F(FinderMenuActionTest, AGroupFileWithoutItsGroupsSettingGetsNoLink)
{
    auto groupFolder = folder(rootFolder(enginetest::kGroup), "Team");
    // The group id is put on the folder, not on the file, and the test sets up no settings for
    // group g1.
    setExtension(groupFolder, "g1", "M");
    auto sheet = file(groupFolder, "sheet.xlsx");
    control().clearRequests();
    act({path(sheet)}, 15);
    // No request at all means the action stopped before asking the service for a link.
    EXPECT_TRUE(driveRequests().empty());
    EXPECT_TRUE(desktop.lines().empty());
}

TEST_F(FinderMenuActionTest, WindowsOpenThroughTheInstalledWindows)
{
    auto first = file(myDrive, "first.txt");
    auto second = file(myDrive, "second.txt");
    act({path(first)}, 16);
    act({path(second)}, 16);
    act({path(first), path(second)}, 16); // exactly one path
    // Unlike action 16, which does nothing with two paths, action 21 takes the first of them:
    // second.txt leads this list, so its history is the one shown.
    act({path(second), path(first)}, 21);
    EXPECT_EQ(desktop.lines(), (std::vector<std::string>{"share-link " + path(first) + " manage",
                                                         "share-link " + path(second) + " manage",
                                                         "history /My Drive.localized/second.txt"}));
}

TEST_F(FinderMenuActionTest, RefusedShareChangesAreToldAndChangeNothing)
{
    // Two shares for the two actions: one under the shared root, which action 9 leaves, and one of
    // the user's own in My Drive, which action 10 cancels.
    auto shared = folder(rootFolder(enginetest::kShared), "Team");
    setMemberShare(shared, "W", std::nullopt, true);
    auto mine = folder(myDrive, "Mine");
    mine->setIsMySharedRootFolder(true);
    setMemberShare(mine, "W", std::nullopt, true);

    const std::pair<int, const char*> refusals[] = {{4118, "error_foldershare_remove"},
                                                    {3111, "IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST"},
                                                    {9, "error_foldershare_instance"}};
    // Counts the lines expected so far. Each round adds a question and a refusal, so the waits are
    // for 2, 4 and 6 lines.
    std::size_t shown = 0;
    for (const auto& [code, message] : refusals) {
        SCOPED_TRACE(code);
        // The fault answers a single call, so each round meets its own code and none is left over
        // for the next.
        control().addFault({.path = "/service/shared/leave", .code = code, .times = 1});
        act({path(shared)}, 9);
        // The question, then (once the answer came) the refusal.
        shown += 2;
        ASSERT_TRUE(yvtest::waitFor([&] { return questions.shown().size() >= shown; }));
        EXPECT_EQ(questions.shown().back(), std::string("IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST_TITLE | ") + message);
        EXPECT_TRUE(questions.shown().front().starts_with(YVDevice::sharedDevice().productName() +
                                                          " | finder_menu_alert_removeshare | "));
    }

    control().addFault({.path = "/service/share/cancel", .code = 9, .times = 1});
    act({path(mine)}, 10);
    EXPECT_EQ(questions.shown().back(), "finder_menu_alert_cancelsharefail_title | finder_menu_alert_cancelsharefail");
    // The node's share state must outlive the refused cancel: the folder still counts as shared
    // and keeps its member share.
    EXPECT_TRUE(mine->isMySharedRootFolder());
    EXPECT_TRUE(mine->sharePropery()->memberShare());
}

TEST_F(FinderMenuActionTest, ClicksFromOutsideTheSyncRootRunNothing)
{
    auto target = remoteFile("target.txt");
    // A runtime folder of its own: no other process holds the service name.
    yvtest::ChannelTestEnvironment channel;
    YVFinderSyncChannelBridge::Settings settings;
    // No program is at this path, so no helper runs; the test hands its messages straight to the
    // bridge.
    settings.helperPath = "/nonexistent/yorvi-sync-helper";
    settings.observeBroadcasts = false;
    settings.isSyncEngineStopped = [] { return false; };
    // Declared after the channel environment, so it is destroyed first, while its runtime folder
    // still exists.
    YVFinderSyncChannelBridge bridgeOfClicks(settings);
    bridgeOfClicks.setMenuHandlers(
        {}, [](const Paths& paths, int action) { YVFinderMenuAction::doMenuActionWithPaths(paths, action); });
    bridgeOfClicks.setupSyncPath(rootPath);
    control().clearRequests();

    // The paths are encoded twice: a JSON array is dumped to text, and that text is a string value
    // within the outer object.
    const auto click = [](const std::string& pathText, int action) {
        return nlohmann::json(
                   {{"kFinderMenuItemActionKey", action}, {"kFinderPathKey", nlohmann::json::array({pathText}).dump()}})
            .dump();
    };
    const std::string inside = path(target);
    // Each message breaks one rule: a path that starts in the root but climbs out with "..", a
    // relative path, an absolute path elsewhere, and a sibling folder whose name merely begins
    // with the root's, which a plain prefix comparison would accept. The last two have a good path
    // but a code outside the table.
    for (const auto& message :
         {click(rootPath + "/My Drive.localized/../../etc/passwd", 3), click("My Drive.localized/target.txt", 3),
          click("/etc/passwd", 3), click(rootPath + "-other/My Drive.localized/target.txt", 3), click(inside, 40),
          click(inside, -1)}) {
        SCOPED_TRACE(message);
        bridgeOfClicks.menuItemClickedWithMessage(message);
    }
    EXPECT_TRUE(driveRequests().empty());
    EXPECT_FALSE(target->isLocked());

    // The counterpart of the loop: a good path with a good code does lock the file, so the silence
    // above came from the refusals and not from a handler that was never reached.
    bridgeOfClicks.menuItemClickedWithMessage(click(inside, 3));
    EXPECT_EQ(driveRequests(), (std::vector<std::string>{"/service/file/lock"}));
    EXPECT_TRUE(target->isLocked());
}

} // namespace
