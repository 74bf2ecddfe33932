// The mass-delete confirmation's timeline on a hand-moved clock: deletions held in a real sync folder,
// the alert queue with a presenter that answers from the test, and the restore from a real Trash.
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVDeleteAlertQueue.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/files/Trash.h"
#include "platform/time/Clock.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The value present() returns for an alert that ended without a button. It differs from the two
// button constants, so the tests can tell an abort from an answer.
constexpr int kAbortedAlert = -1000;

// Uses lstat, so a symbolic link gives its own inode and not its target's. A path that can't be
// read gives 0, the same value deleteLive() passes when a test has no inode, so the inode must be
// taken before the item is moved or removed.
std::int64_t inodeOf(const fs::path& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_ino) : 0;
}

// A synced file: here, on the server and in the database.
void setExistEverywhere(YVMergeFile& node, const std::string& name)
{
    // One call for each position, so that a test can later check that a single one was cleared
    // while the others stayed.
    for (const auto position : {YVExistPosition::Local, YVExistPosition::Server, YVExistPosition::DB})
        node.setFileInfo(name, 1, std::nullopt, static_cast<std::int64_t>(position));
}

// Time moves only through advance(), and main-queue work runs only when a test pumps it. The
// callbacks handed to the queue record what they are told in the fields below, which the tests
// then compare.
class DeleteAlertQueueTest : public ::testing::Test
{
protected:
    // The members are initialised before this body runs, so alerts_ and manager_ already exist
    // when the manual clock and the pumped main queue become the shared ones.
    DeleteAlertQueueTest()
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied at once, because the setenv call below may invalidate the pointer from getenv. An
        // unset variable stays nullopt, so the destructor can unset it again instead of leaving an
        // empty one.
        savedDataHome_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // The local log keeps the clock that is shared when it is first written: the system clock, not this one.
        YVLogInfo(YVLogCategoryFileWatch, "delete alert test starts");
        platform::Clock::setShared(&clock_);
        platform::MainQueue::setShared(&main_);
        // Only the folders are made here. Most tests report paths of files that never existed,
        // since the question depends on the reported path; the restore tests write real files.
        fs::create_directories(root() + "/My Drive.localized/docs");
        fs::create_directories(root() + "/Shared folder.localized/Team/plans");
    }
    ~DeleteAlertQueueTest() override
    {
        // Pending work is drained first, while the fields its callbacks write to still exist. Then
        // the shared pointers are cleared, before main_ and clock_ are destroyed.
        manager_.flush();
        main_.runPending();
        platform::MainQueue::setShared(nullptr);
        platform::Clock::setShared(nullptr);
        if (savedDataHome_)
            ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    std::string root() const { return (dir_ / "root").string(); }
    std::string docs(const std::string& name) const { return root() + "/My Drive.localized/docs/" + name; }

    // Called from the initialiser of manager_, the last member, so every field these callbacks use
    // is already constructed. They capture this and must not outlive the fixture.
    YVDeleteAlertQueue::Neighbours neighbours()
    {
        YVDeleteAlertQueue::Neighbours given;
        given.syncRoot = [this] { return std::optional<std::string>(root()); };
        given.isLoggedIn = [] { return true; };
        given.restartSync = [this] { ++restarts_; };
        given.resynchronize = [this](const std::string& folder) { resynced_.push_back(folder); };
        // A path that no test registered in nodes_ gives null, so the tests about timing and
        // questions run without any tree nodes.
        given.treeNode = [this](const std::string& path, bool) -> std::shared_ptr<YVMergeBase> {
            const auto found = nodes_.find(path);
            return found == nodes_.end() ? nullptr : found->second;
        };
        given.trashFolders = [](const std::string& nearPath) { return platform::trash::trashFoldersFor(nearPath); };
        given.forgetSyncedRecord = [this](const std::shared_ptr<YVMergeBase>& node) {
            forgotten_.push_back(node->name());
        };
        given.setDeleteAlertEnable = [this](bool enabled) { deleteAlertEnabled_ = enabled; };
        return given;
    }

    // Keeps a copy of the alert, then reports the tick box before returning the button. The box is
    // reported only if the alert has a block for it and the scripted answer is not an abort.
    int present(const YVAlert& alert)
    {
        shown_.push_back(alert);
        if (alert.checkBoxBlock && answer_ != kAbortedAlert)
            alert.checkBoxBlock(tickBox_);
        return answer_;
    }

    // A deletion as the watcher reports it: live, with the item's inode; the node is marked as its caller does.
    void deleteLive(const std::string& path, std::int64_t fileNO = 0, bool isFolder = false)
    {
        // Each answer is appended under its path, so a path reported twice collects two entries in
        // the order they arrived. The fourth argument, false, marks a live deletion.
        manager_.deleteAlert(path, fileNO, isFolder, false, [this, path](bool yes) { answers_[path].push_back(yes); });
    }
    void deleteAfterLogout(const std::string& path)
    {
        // The same recording, but with the fourth argument true: a deletion found after a logout,
        // without an inode.
        manager_.deleteAlert(path, 0, false, true, [this, path](bool yes) { answers_[path].push_back(yes); });
    }

    // Moves the clock in small steps, letting every queue run what fell due after each: a timer set by
    // the serial queue starts from the time it was set at.
    void advance(std::chrono::milliseconds by)
    {
        constexpr auto kStep = 50ms;
        for (auto moved = 0ms; moved < by; moved += kStep) {
            // The flush comes before the clock moves, so that work queued by the calls just made
            // sets its timers at the present time and not one step late.
            manager_.flush();
            // The last step is cut to what remains: 120 ms moves as 50, 50 and 20, and 30 ms is a
            // single step.
            clock_.advance(std::min(kStep, by - moved));
            settle();
        }
    }
    void settle()
    {
        // The rounds are bounded, so settle() may return while a restore is still being processed.
        // Tests that restore therefore wait again with runUntil().
        for (int round = 0; round < 20; ++round) {
            manager_.flush();
            if (main_.runPending() == 0 && !manager_.isDeleteAlertProcessing())
                return;
            // The condition never holds, so the main queue is pumped for the given 5 ms while the
            // processing goes on.
            if (manager_.isDeleteAlertProcessing())
                main_.runUntil([] { return false; }, 5ms);
        }
    }

    // Looks up without inserting, because tests also check the size and emptiness of answers_. An
    // empty result means no answer yet, which is not the same as a no.
    std::vector<bool> answersOf(const std::string& path) const
    {
        const auto found = answers_.find(path);
        return found == answers_.end() ? std::vector<bool>{} : found->second;
    }

    std::shared_ptr<YVMergeFile> fileNode(const std::string& path)
    {
        auto node = std::make_shared<YVMergeFile>();
        setExistEverywhere(*node, fs::path(path).filename().string());
        // The state of a node whose deletion awaits an answer. The restore tests check that it is
        // cleared once the matter is decided.
        node->setIsIgnoreDeleteEvent(true);
        nodes_[path] = node;
        return node;
    }

    yvtest::TempDir dir_;
    std::optional<std::string> savedDataHome_;
    platform::ManualClock clock_;
    platform::PumpedMainQueue main_;
    std::vector<YVAlert> shown_;
    // The second button confirms the deletion and the callers hear yes; the first one restores the
    // items and the callers hear no.
    int answer_ = YVAlert::kSecondButton;
    bool tickBox_ = false;
    // Empty until the setting callback is called, so a test can tell a box that was never read
    // from one that turned the setting off.
    std::optional<bool> deleteAlertEnabled_;
    int restarts_ = 0;
    std::vector<std::string> resynced_;
    std::vector<std::string> forgotten_;
    std::map<std::string, std::shared_ptr<YVMergeBase>> nodes_;
    std::map<std::string, std::vector<bool>> answers_;
    YVAlertQueue alerts_{[this](const YVAlert& alert) { return present(alert); }};
    // Declared last, so it is destroyed before alerts_ and before the fields its callbacks write
    // to.
    YVDeleteAlertQueue manager_{alerts_, neighbours()};
};

TEST_F(DeleteAlertQueueTest, ThirtyLiveDeletionsAskOnceAfterTwoQuietSecondsWithTheBox)
{
    std::vector<std::string> paths;
    for (int index = 0; index < 30; ++index) {
        paths.push_back(docs("sub/file" + std::to_string(index) + ".txt"));
        // Placed in the middle of the run, so that the title can name it only for its depth, not
        // for being first or last.
        if (index == 7)
            paths.back() = docs("shallow.txt");
        deleteLive(paths.back());
        advance(30ms);
    }
    // The last deletion is already 30 ms old: this makes 1930 ms of quiet, just under 2 s, and the
    // next 200 ms make 2130.
    advance(1900ms);
    EXPECT_TRUE(shown_.empty()) << "asked before 2 s of quiet";
    advance(200ms);
    ASSERT_EQ(shown_.size(), 1u);
    // The shallowest item is named, with the count of the others.
    EXPECT_EQ(shown_[0].title,
              YVUIText::format("hybrid_delete_checkpopup", std::vector<std::string>{"shallow.txt", "29"}));
    EXPECT_FALSE(shown_[0].checkBoxTitle.empty());
    for (const auto& path : paths)
        EXPECT_EQ(answersOf(path), std::vector<bool>{true}) << path;
    EXPECT_FALSE(manager_.isDeleteAlertProcessing());
    // The box was shown and left unticked, so the setting is written as on.
    EXPECT_EQ(deleteAlertEnabled_, std::optional<bool>(true));
}

TEST_F(DeleteAlertQueueTest, LogoutDeletionsPassSilentlyUpToNineAndAreAskedWithoutTheBoxFromTen)
{
    struct Case
    {
        int count;
        std::size_t alerts;
    };
    for (const auto& testCase : {Case{9, 0}, Case{10, 1}}) {
        SCOPED_TRACE(testCase.count);
        shown_.clear();
        answers_.clear();
        // The count is part of each name, so the paths of the second case differ from those of the
        // first: 9-0 and 10-0.
        for (int index = 0; index < testCase.count; ++index)
            deleteAfterLogout(docs(std::to_string(testCase.count) + "-" + std::to_string(index)));
        advance(2s);
        ASSERT_EQ(shown_.size(), testCase.alerts);
        if (testCase.alerts) {
            EXPECT_EQ(shown_[0].title, YVUIText::text("alert_logout_delete"));
            EXPECT_TRUE(shown_[0].checkBoxTitle.empty());
        }
        // Every path is answered in both cases: the nine without any alert, the ten by the second
        // button.
        EXPECT_EQ(answers_.size(), static_cast<std::size_t>(testCase.count));
        for (const auto& [path, answers] : answers_)
            EXPECT_EQ(answers, std::vector<bool>{true}) << path;
    }
}

// A pass and the watcher both report one removal. The pass first: it is asked about as a live deletion (once),
// not passed on silently as one made while the program was away. The watcher first: sync starts over before
// asking, as for any deletion made meanwhile behind a live one. Either way the second report hears no, and
// nothing is deleted without a question.
TEST_F(DeleteAlertQueueTest, AnItemReportedByAPassAndByTheWatcherIsNeverDeletedWithoutAQuestion)
{
    const std::string passFirst = docs("pass-first.txt");
    deleteAfterLogout(passFirst);
    advance(100ms);
    deleteLive(passFirst);
    advance(2s);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_FALSE(shown_[0].checkBoxTitle.empty()) << "not asked as a live deletion";
    // The no is the answer to the second report, which came while the first was held; the yes
    // follows from the alert.
    EXPECT_EQ(answersOf(passFirst), (std::vector<bool>{false, true}));
    EXPECT_EQ(restarts_, 0);

    shown_.clear();
    const std::string watcherFirst = docs("watcher-first.txt");
    deleteLive(watcherFirst);
    advance(100ms);
    deleteAfterLogout(watcherFirst);
    advance(2s);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(answersOf(watcherFirst), std::vector<bool>{false});
    // Only the second report was answered. The first one still waits, to be asked about after the
    // restart.
    EXPECT_EQ(manager_.waitingPaths(), std::vector<std::string>{watcherFirst});
}

TEST_F(DeleteAlertQueueTest, DroppedEventsRestartSyncInsteadOfAskingAndTheItemsWait)
{
    deleteLive(docs("a.txt"));
    deleteLive(docs("b.txt"));
    manager_.setIsEventDropped(true);
    advance(2s);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(manager_.waitingPaths(), (std::vector<std::string>{docs("a.txt"), docs("b.txt")}));
    EXPECT_TRUE(answers_.empty());
    // The pass that follows reports the items again: they are asked about once, after its quiet.
    deleteLive(docs("a.txt"));
    advance(2s);
    // Still one restart: the dropped-events mark does not outlast the restart it caused, so this
    // check asks.
    EXPECT_EQ(restarts_, 1);
    ASSERT_EQ(shown_.size(), 1u);
    // a.txt was still held when it was reported again, so that report hears no at once. b.txt was
    // not reported again, yet the same alert covers it.
    EXPECT_EQ(answersOf(docs("a.txt")), (std::vector<bool>{false, true}));
    EXPECT_EQ(answersOf(docs("b.txt")), std::vector<bool>{true});
}

TEST_F(DeleteAlertQueueTest, AnAbortedAlertDeletesNothingAndAsksAgainAtTheNextCheck)
{
    answer_ = kAbortedAlert;
    deleteLive(docs("a.txt"));
    deleteLive(docs("b.txt"));
    advance(2s);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_TRUE(answers_.empty()) << "an abort is never an answer";
    EXPECT_FALSE(manager_.isDeleteAlertProcessing());
    EXPECT_EQ(manager_.waitingPaths(), (std::vector<std::string>{docs("a.txt"), docs("b.txt")}));
    EXPECT_FALSE(deleteAlertEnabled_.has_value()) << "the box of an aborted alert is not read";

    answer_ = YVAlert::kSecondButton;
    // No new deletion is reported here; the two waiting items alone bring the second alert.
    advance(2s);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].title, shown_[0].title);
    EXPECT_EQ(answersOf(docs("a.txt")), std::vector<bool>{true});
    EXPECT_EQ(answersOf(docs("b.txt")), std::vector<bool>{true});
}

TEST_F(DeleteAlertQueueTest, RootAndShareRootsAreNeverHeldAndTheirCallersHearNo)
{
    // The two top folders, a folder directly below the shared one, and a path outside the sync
    // root. One level deeper, Team/plans is held like any other item.
    const std::vector<std::string> ignored = {root() + "/My Drive.localized", root() + "/Shared folder.localized",
                                              root() + "/Shared folder.localized/Team", "/elsewhere/file.txt"};
    for (const auto& path : ignored)
        deleteLive(path);
    const std::string held = root() + "/Shared folder.localized/Team/plans";
    deleteLive(held);
    deleteLive(held);
    advance(2s);
    for (const auto& path : ignored)
        EXPECT_EQ(answersOf(path), std::vector<bool>{false}) << path;
    // The same path reported twice is held once; the second report hears no at once.
    EXPECT_EQ(answersOf(held), (std::vector<bool>{false, true}));
    ASSERT_EQ(shown_.size(), 1u);
    // A single item has a text of its own, with the name but no count of others.
    EXPECT_EQ(shown_[0].title, YVUIText::format("hybrid_delete_checkpopup_single", "plans"));
}

TEST_F(DeleteAlertQueueTest, TickedBoxTurnsTheSettingOff)
{
    tickBox_ = true;
    deleteLive(docs("a.txt"));
    advance(2s);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(deleteAlertEnabled_, std::optional<bool>(false));
}

TEST_F(DeleteAlertQueueTest, StoppedWatchingHoldsTheCheckUntilFourSecondsAfterItStartsAgain)
{
    deleteLive(docs("a.txt"));
    manager_.setIsStopWatch(true);
    // Five times the usual quiet period, yet nothing is asked while watching is stopped. After it
    // starts again, 3900 ms is too early and 4100 ms is enough.
    advance(10s);
    EXPECT_TRUE(shown_.empty());
    manager_.setIsStopWatch(false);
    advance(3900ms);
    EXPECT_TRUE(shown_.empty());
    advance(200ms);
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(DeleteAlertQueueTest, RestoreMovesTrashedItemsBackByInodeAndResyncsTheParentOfTheOthers)
{
    std::vector<std::string> trashed;
    std::map<std::string, std::int64_t> inodes;
    for (const auto* name : {"one.txt", "two.txt", "three.txt"}) {
        const auto path = docs(name);
        yvtest::writeFile(path, std::string("content of ") + name);
        // Taken before the move to the Trash, while the path still exists. The Trash lies in the
        // same temporary folder, so the file keeps this inode there.
        inodes[path] = inodeOf(path);
        fileNode(path);
        ASSERT_TRUE(platform::trash::moveToTrash(path).status);
        trashed.push_back(path);
    }
    const auto removed = root() + "/My Drive.localized/gone.txt";
    yvtest::writeFile(removed, "removed");
    inodes[removed] = inodeOf(removed);
    const auto removedNode = fileNode(removed);
    // Removed outright, so its inode can't be found in the Trash and the item has to come from the
    // server.
    fs::remove(removed);

    answer_ = YVAlert::kFirstButton;
    for (const auto& [path, inode] : inodes)
        deleteLive(path, inode);
    advance(2s);
    ASSERT_EQ(shown_.size(), 1u);
    ASSERT_TRUE(main_.runUntil([this] { return !manager_.isDeleteAlertProcessing(); }, 5000ms));
    // Runs what the restore may have posted to the main queue as it ended, before the results are
    // checked.
    main_.runPending();

    for (const auto& path : trashed) {
        EXPECT_EQ(yvtest::readFile(path), "content of " + fs::path(path).filename().string());
        EXPECT_FALSE(nodes_[path]->isIgnoreDeleteEvent());
        EXPECT_TRUE(nodes_[path]->isExist(YVExistPosition::Local));
        EXPECT_EQ(answersOf(path), std::vector<bool>{false});
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "data/Trash/files"));
    EXPECT_TRUE(fs::is_empty(dir_ / "data/Trash/info"));
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(answersOf(removed), std::vector<bool>{false});
    // The local and database marks are gone while the server's stays, which leaves the item as one
    // that exists only on the server.
    EXPECT_FALSE(removedNode->isExist(YVExistPosition::Local));
    EXPECT_FALSE(removedNode->isExist(YVExistPosition::DB));
    EXPECT_TRUE(removedNode->isExist(YVExistPosition::Server));
    EXPECT_FALSE(removedNode->isIgnoreDeleteEvent()) << "decided by the resync, not held for an answer";
    // Only the parent of the missing file is resynchronized; the three files moved back need
    // nothing from the server.
    EXPECT_EQ(resynced_, std::vector<std::string>{root() + "/My Drive.localized"});
    EXPECT_EQ(forgotten_, std::vector<std::string>{"gone.txt"}) << "only what comes back from the server";
}

TEST_F(DeleteAlertQueueTest, RestoredFolderKeepsItsChildrenAndOnesMissingFromItComeFromTheServer)
{
    const auto folder = docs("album");
    yvtest::writeFile(folder + "/kept.jpg", "kept");
    auto folderNode = std::make_shared<YVMergeFolder>();
    for (const auto position : {YVExistPosition::Local, YVExistPosition::Server, YVExistPosition::DB})
        folderNode->setFolderInfo("album", static_cast<std::int64_t>(position));
    folderNode->setIsIgnoreDeleteEvent(true);
    // lost.jpg is in the tree but was never written to disk, so the folder comes back from the
    // Trash without it.
    for (const auto* name : {"kept.jpg", "lost.jpg"}) {
        auto child = std::make_shared<YVMergeFile>();
        setExistEverywhere(*child, name);
        folderNode->addSubItem(child);
    }
    nodes_[folder] = folderNode;
    const auto inode = inodeOf(folder);
    ASSERT_TRUE(platform::trash::moveToTrash(folder).status);

    answer_ = YVAlert::kFirstButton;
    manager_.deleteAlert(folder, inode, true, false, [](bool) {});
    advance(2s);
    ASSERT_TRUE(main_.runUntil([this] { return !manager_.isDeleteAlertProcessing(); }, 5000ms));
    main_.runPending();

    EXPECT_EQ(yvtest::readFile(folder + "/kept.jpg"), "kept");
    EXPECT_TRUE(folderNode->getFileByNameHash("kept.jpg")->isExist(YVExistPosition::Local));
    EXPECT_FALSE(folderNode->getFileByNameHash("lost.jpg")->isExist(YVExistPosition::Local));
    EXPECT_FALSE(folderNode->isIgnoreDeleteEvent());
    // The restored folder itself is resynchronized, not its parent, because what is missing lies
    // inside it.
    EXPECT_EQ(resynced_, std::vector<std::string>{folder});
    EXPECT_EQ(forgotten_, std::vector<std::string>{"lost.jpg"});
}

} // namespace
