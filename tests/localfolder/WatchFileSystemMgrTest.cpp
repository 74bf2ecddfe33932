// The sync-root watcher end to end: real folders on disk, the real database with configuration rows for
// a share, team folders and My Drive, a recording job sink and a scriptable delete confirmation.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVPathFacts.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/process/ProcessRunner.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/localfolder/LocalFolderTestSupport.h"
#include "tests/synctree/TreeTestSupport.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers deletions as the test says: YES, NO, or not at all (held).
class ScriptedConfirmation : public YVDeleteAlertManager
{
public:
    // Notes each question as "path#number" before any answer is given, so a held deletion can be
    // checked too. With no answer set the completion is simply dropped and the deletion stays
    // undecided.
    void deleteAlert(const std::string& path, std::int64_t fileNO, bool, bool, Completion complete) override
    {
        std::lock_guard lock(mutex);
        asked.push_back(path + "#" + std::to_string(fileNO));
        if (answer) {
            // Copied under the lock, because the posted call runs later, when the test may already
            // have set another answer. The completion runs when the main queue is pumped, not
            // inside this call.
            const bool value = *answer;
            platform::MainQueue::shared().post([complete, value] { complete(value); });
        }
    }
    void setIsEventDropped(bool value) override { dropped = value; }
    void setIsStopWatch(bool value) override { stopped = value; }
    size_t askedCount()
    {
        std::lock_guard lock(mutex);
        return asked.size();
    }

    // Guards the answer and the list of questions, which the watcher's thread and the test both
    // use. The two flags are atomic and need no lock.
    std::mutex mutex;
    std::optional<bool> answer;
    std::vector<std::string> asked;
    std::atomic<bool> dropped{false};
    std::atomic<bool> stopped{true};
};

// A change on disk travels from the watcher to the job sink, which writes it down as text in
// `calls`; notifications end up in `notes`. A call reads "event type, sync type, path", with
// ">destination" added when that differs, such as "11 0 My Drive.localized/A/f>My
// Drive.localized/A/g". Tests change the disk, then drain both lists with take() and takeNotes().
class WatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main queue and the confirmation are shared objects the watcher reaches, so they are
        // in place before it starts.
        platform::MainQueue::setShared(&main);
        YVDeleteAlertManager::setShared(&confirmation);
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        YVPreferences::setDeleteAlertEnable(true);
        database = std::make_unique<YVSyncDataBaseMgr>(clock);
        YVSyncDataBaseMgr::setShared(database.get());
        ASSERT_TRUE(database->setupDatabaseWithUser("ann", "1001"));

        root = (home.root() / "Drive").string();
        // Made before the watch begins, so the starting folders do not show up as changes.
        for (const char* folder : {"My Drive.localized/A", "My Drive.localized/B", "Group Folder.localized/T1",
                                   "Group Folder.localized/T2", "Shared folder.localized/S"})
            fs::create_directories(fs::path(root) / folder);
        fs::create_directories(outside());
        YVPreferences::setUrlFormatRootDirectory(root);
        // The second argument is the sync type of the row; the same number comes back in the text
        // of a notification.
        addRow("My Drive.localized", 0);
        addRow("Group Folder.localized/T1", 2);
        addRow("Group Folder.localized/T2", 2);
        addRow("Shared folder.localized/S", 1);

        auto& controller = YVCoreSyncController::sharedInstance();
        // The sink is called on the watcher's thread while the test reads the list on its own,
        // hence the lock.
        controller.setJobSink([this](const std::shared_ptr<YVJobInfo>& shared) {
            const YVJobInfo& job = *shared;
            std::lock_guard lock(mutex);
            calls.push_back(std::to_string(static_cast<int>(job.eventType)) + " " +
                            std::to_string(static_cast<int>(job.syncType)) + " " + relative(job.localPath) +
                            (job.destPath != job.localPath ? ">" + relative(job.destPath) : ""));
        });
        controller.setSyncRestartHandler([this] { ++restarts; });
        for (const char* name : {YVWatchFileSystemMgr::kDissmissSyncLocationNotification,
                                 YVWatchFileSystemMgr::kFirstLayerRootFolderChange})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& note) {
                    // Builds a text such as "YVFirstLayerRootFolderChange Group Folder.localized
                    // 2"; path and type are added only when the notification carries them.
                    // any_cast needs exactly the stored type and throws on another one.
                    std::string text = note.name;
                    if (auto it = note.userInfo.find(YVWatchFileSystemMgr::kSharedFolderNameKey);
                        it != note.userInfo.end())
                        text += " " + relative(std::any_cast<std::string>(it->second));
                    if (auto it = note.userInfo.find(YVWatchFileSystemMgr::kSyncTypeKey); it != note.userInfo.end())
                        text += " " + std::to_string(std::any_cast<std::int64_t>(it->second));
                    notes.push_back(text);
                }));
        watcher = std::make_unique<YVWatchFileSystemMgr>(YVWatchFileSystemOperation::Settings{250ms, 30s});
        // Started last, when folders, rows, sink and observers are ready.
        watcher->startWatchPaths({root});
    }

    void TearDown() override
    {
        // The watcher goes first, since its thread calls the sink, the confirmation and the
        // database that are taken down below.
        watcher.reset();
        auto& controller = YVCoreSyncController::sharedInstance();
        controller.setJobSink(nullptr);
        controller.setSyncRestartHandler(nullptr);
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        // The tree manager outlives the test, so the tree from syncedFile() must not stay behind
        // for the next one.
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        tokens.clear();
        // Answers still waiting in the queue run now, while the shared objects they may use are
        // still set.
        main.runPending();
        YVDeleteAlertManager::setShared(nullptr);
        platform::MainQueue::setShared(nullptr);
        // The shared pointer is cleared before the database object is destroyed.
        YVSyncDataBaseMgr::setShared(nullptr);
        database.reset();
        YVDBManager::shareManager().closeDB();
    }

    // Stores one configuration row with its absolute local path and its server path, which starts
    // with a slash. The configuration is reloaded after each row, so a row added in the middle of
    // a test counts for the next change.
    void addRow(const std::string& relativePath, std::int64_t kind)
    {
        YVLocalSyncInfo info;
        info.isDir = 1;
        info.syncInfoType = kind;
        info.setLocalPath(root + "/" + relativePath);
        info.setServerPath("/" + relativePath);
        ASSERT_TRUE(database->getDBMgr()->addConfigInfo(info));
        database->reloadSyncConfig();
    }

    std::vector<std::string> rowPaths()
    {
        std::vector<std::string> paths;
        // A failed query reads as an empty list, so a test that expects rows still fails.
        for (const auto& row : database->getDBMgr()->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{}))
            paths.push_back(relative(row.localPath()));
        return paths;
    }

    fs::path at(const std::string& relativePath) const { return fs::path(root) / relativePath; }
    // Lies beside the root in the same test home, so a rename moves an item across the border of
    // the watched area in one step.
    fs::path outside() const { return home.root() / "outside"; }

    std::string relative(const std::string& path) const
    {
        // The slash after the root keeps a sibling such as "Drive2" from passing as a path inside
        // "Drive".
        if (path.rfind(root + "/", 0) == 0)
            return path.substr(root.size() + 1);
        // An empty path becomes "-" so that it stays visible in the expected text; a path outside
        // the root is given whole.
        return path.empty() ? "-" : path;
    }

    // Pumps the main queue until at least `atLeast` calls came and then none or no notification for 400 ms
    // (at most 5 s); the calls seen.
    std::vector<std::string> take(size_t atLeast = 0)
    {
        // Sum of calls and notifications at the last look; a change in it restarts the quiet
        // period.
        size_t seen = 0;
        auto quietSince = std::chrono::steady_clock::now();
        const auto end = quietSince + 5s;
        while (std::chrono::steady_clock::now() < end) {
            // The condition is never true, so the queue is pumped for the full 50 ms and the loop
            // does not spin.
            main.runUntil([] { return false; }, 50ms);
            std::lock_guard lock(mutex);
            // While too few calls have come the quiet period keeps restarting, so only the 5 s
            // limit can end the wait. The result may then be shorter than asked for.
            if (calls.size() < atLeast) {
                quietSince = std::chrono::steady_clock::now();
            } else if (calls.size() + notes.size() != seen) {
                seen = calls.size() + notes.size();
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince > 400ms) {
                break;
            }
        }
        std::lock_guard lock(mutex);
        // Leaves the list empty, so the next take() returns only what came after this one.
        return std::exchange(calls, {});
    }

    std::vector<std::string> takeNotes()
    {
        main.runPending();
        return std::exchange(notes, {});
    }

    // A tree holding `relativePath` as a synced file, the server's bit set.
    std::shared_ptr<YVMergeFile> syncedFile(const std::string& relativePath)
    {
        // Builds one folder node for each part of the parent path: "My Drive.localized/A/t"
        // becomes the folders "My Drive.localized" and "A" with the file "t" in the last.
        auto tree = std::make_shared<YVMergeRootFolder>();
        tree->setLocalPath(root);
        tree->setServerPath(std::string("/"));
        std::shared_ptr<YVMergeFolder> parent = tree;
        const fs::path path(relativePath);
        for (const auto& part : path.parent_path()) {
            auto folder = treetest::folder(part.string());
            parent->addSubItem(folder);
            parent = folder;
        }
        auto file = treetest::node(path.filename().string());
        file->setExistPos(YVExistPosition::Server, true);
        // This number shows up in the recorded question as "#77", which proves that the watcher
        // found the node in the tree.
        file->setFileNO(77);
        parent->addSubItem(file);
        // The shared manager receives the tree, so the nodes live on when the caller ignores the
        // returned file. Each call replaces the tree of the call before.
        YVTreeNodeManger::shareManager().setTree(tree, root);
        YVTreeNodeManger::shareManager().setDelegate(delegate);
        return file;
    }

    yvtest::TestHome home;
    platform::PumpedMainQueue main;
    platform::ManualClock clock;
    ScriptedConfirmation confirmation;
    std::unique_ptr<YVSyncDataBaseMgr> database;
    std::string root;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> notes;
    std::atomic<int> restarts{0};
    std::vector<platform::NotificationToken> tokens;
    std::shared_ptr<treetest::TreeDelegate> delegate = std::make_shared<treetest::TreeDelegate>();
    std::unique_ptr<YVWatchFileSystemMgr> watcher;
};

using Calls = std::vector<std::string>;

TEST_F(WatcherTest, LocalChangesGiveTheControllerCallsInOrder)
{
    // The steps share one disk and build on each other: "renamed" needs the file that "written"
    // made, and "moved" needs the new name. Reordering or dropping a step breaks the ones after
    // it.
    struct Step
    {
        const char* name;
        std::function<void()> change;
        Calls expected;
    };
    const Step steps[] = {
        {"written", [&] { yvtest::writeFile(at("My Drive.localized/A/f"), "1"); }, {"1 0 My Drive.localized/A/f"}},
        {"appended",
         [&] { std::ofstream(at("My Drive.localized/A/f"), std::ios::app) << "2"; },
         {"4 0 My Drive.localized/A/f"}},
        {"renamed",
         [&] { fs::rename(at("My Drive.localized/A/f"), at("My Drive.localized/A/g")); },
         {"11 0 My Drive.localized/A/f>My Drive.localized/A/g"}},
        {"moved",
         [&] { fs::rename(at("My Drive.localized/A/g"), at("My Drive.localized/B/g")); },
         {"100 0 My Drive.localized/A/g>My Drive.localized/B/g"}},
        {"removed", [&] { fs::remove(at("My Drive.localized/B/g")); }, {"3 0 My Drive.localized/B/g"}},
        {"into a team folder",
         [&] {
             // The file is made and its add drained first, so the expected list holds the move
             // alone. Leaving the My Drive area gives two calls, the move and then the removal of
             // the old path.
             yvtest::writeFile(at("My Drive.localized/A/h"), "1");
             take();
             fs::rename(at("My Drive.localized/A/h"), at("Group Folder.localized/T1/h"));
         },
         {"120 0 My Drive.localized/A/h>Group Folder.localized/T1/h", "3 0 My Drive.localized/A/h"}},
        {"straight into the share root",
         [&] { fs::rename(at("Group Folder.localized/T1/h"), at("Shared folder.localized/h")); },
         {"120 2 Group Folder.localized/T1/h>Shared folder.localized/h"}},
        {"top level into My Drive",
         [&] {
             // Whatever the write at the top level gives is thrown away by take(). The move into
             // My Drive then counts like an arrival from outside, with no source path.
             yvtest::writeFile(at("top"), "1");
             take();
             fs::rename(at("top"), at("My Drive.localized/top"));
         },
         {"2 0 My Drive.localized/top"}},
        {"nested folders",
         [&] {
             // The inner folder and the file may exist before the watcher has got round to the new
             // outer folder. They must still be reported, once each and parents first.
             fs::create_directories(at("My Drive.localized/A/n/m"));
             yvtest::writeFile(at("My Drive.localized/A/n/m/f"), "1");
         },
         {"1 0 My Drive.localized/A/n", "1 0 My Drive.localized/A/n/m", "1 0 My Drive.localized/A/n/m/f"}},
        {"metadata only",
         [&] {
             // Mode, attribute and times change while the content stays the same, which must not
             // cause an upload.
             const auto file = at("My Drive.localized/A/n/m/f");
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
             ::setxattr(file.c_str(), "user.test", "1", 1, 0);
             ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
         },
         {}},
        {"editor save",
         [&] {
             // The hidden file is written and renamed within one step, so its own add must not
             // appear; the save arrives as a single rename onto the document.
             yvtest::writeFile(at("My Drive.localized/A/n/m/.f.swp"), "new");
             fs::rename(at("My Drive.localized/A/n/m/.f.swp"), at("My Drive.localized/A/n/m/f"));
         },
         {"11 0 My Drive.localized/A/n/m/.f.swp>My Drive.localized/A/n/m/f"}},
        {"a created file, then a rename onto its decomposed name",
         [&] {
             fs::create_directories(outside());
             // Drained beforehand, so the rename has a source that is already known.
             yvtest::writeFile(at("My Drive.localized/B/.tmp"), "x");
             take();
             // The first name holds the composed letter, bytes C3 A9, and the second a plain e
             // followed by the accent CC 81. They are different byte strings for the same text,
             // and the expected result is the rename without a separate add for the first file.
             yvtest::writeFile(at("My Drive.localized/B/R\xC3\xA9"), "1");
             fs::rename(at("My Drive.localized/B/.tmp"), at("My Drive.localized/B/Re\xCC\x81"));
         },
         {"11 0 My Drive.localized/B/.tmp>My Drive.localized/B/Re\xCC\x81"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Waits for quiet instead of a number of calls, so a surplus call is caught as well as a
        // missing one.
        EXPECT_EQ(take(), step.expected);
    }
    // The steps move files and ordinary folders, so no root folder notification may have come up.
    EXPECT_TRUE(takeNotes().empty());
}

TEST_F(WatcherTest, AFileWrittenOverSecondsIsOneAddAfterItsClose)
{
    // Twenty chunks of 10 MiB with a pause of 150 ms after each keep the file open for at least 3
    // s.
    const std::string chunk(10 << 20, 'x');
    {
        std::ofstream file(at("My Drive.localized/A/big"), std::ios::binary);
        for (int i = 0; i < 20; ++i) {
            file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // Sends each chunk to the file at once, so the watcher sees a long row of writes and
            // not one at the end.
            file.flush();
            std::this_thread::sleep_for(150ms);
        }
        // Checked while the stream is still open; the end of this block closes the file.
        main.runPending();
        std::lock_guard lock(mutex);
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(take(), (Calls{"1 0 My Drive.localized/A/big"}));
}

TEST_F(WatcherTest, AFolderFromOutsideIsOneMoveInThenWatchedAndFlagged)
{
    // The folder is filled outside the root, so the rename is the first the watcher can learn of
    // it.
    fs::create_directories(outside() / "full/sub");
    yvtest::writeFile(outside() / "full/sub/f", "1");
    fs::rename(outside() / "full", at("My Drive.localized/full"));
    // One call stands for the whole folder; its sub-folder and file get none of their own.
    EXPECT_EQ(take(), (Calls{"2 0 My Drive.localized/full"}));
    EXPECT_EQ(localtest::rawAttribute(at("My Drive.localized/full/sub"), SystemExtensionSupports::placeholderTargetKey),
              "1");
    // A later write two levels down shows that the watch was extended to the sub-folders of the
    // arrived folder.
    yvtest::writeFile(at("My Drive.localized/full/sub/g"), "1");
    EXPECT_EQ(take(), (Calls{"1 0 My Drive.localized/full/sub/g"}));
}

TEST_F(WatcherTest, SyncedFileMovedAwayWaitsForTheConfirmation)
{
    struct Case
    {
        const char* name;
        bool enabled;
        std::optional<bool> answer;
        Calls expected;
        // Number of questions expected; 0 shows that with the setting off the move goes through
        // without asking.
        size_t asked;
    };
    const Case cases[] = {
        {"confirmed", true, true, {"122 0 My Drive.localized/A/t"}, 1},
        {"refused", true, false, {}, 1},
        {"confirmation off", false, std::nullopt, {"122 0 My Drive.localized/A/t"}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        yvtest::writeFile(at("My Drive.localized/A/t"), "1");
        take();
        // A new tree for each case, so the mark a refusal leaves on the node does not reach the
        // next one.
        auto node = syncedFile("My Drive.localized/A/t");
        YVPreferences::setDeleteAlertEnable(test.enabled);
        {
            std::lock_guard lock(confirmation.mutex);
            confirmation.answer = test.answer;
            confirmation.asked.clear();
        }
        fs::rename(at("My Drive.localized/A/t"), outside() / "t");
        // The watcher asks on its own thread once the move has settled; a refusal then leaves no call to
        // wait for.
        if (test.asked) {
            EXPECT_TRUE(yvtest::waitFor([&] { return confirmation.askedCount() >= test.asked; }));
        }
        // For a refusal the expected size is 0, so this waits for quiet and would catch a call
        // sent in spite of the answer.
        EXPECT_EQ(take(test.expected.size()), test.expected);
        {
            std::lock_guard lock(confirmation.mutex);
            EXPECT_EQ(confirmation.asked.size(), test.asked);
            if (test.asked && !confirmation.asked.empty()) {
                EXPECT_EQ(confirmation.asked.front(), at("My Drive.localized/A/t").string() + "#77");
            }
        }
        // An empty optional does not equal false, so the mark is expected only for the refused
        // case and not when nothing was asked.
        EXPECT_EQ(node->isIgnoreDeleteEvent(), test.answer == false);
        // Clears the target for the next case, which moves a file of the same name here.
        fs::remove(outside() / "t");
    }
}

TEST_F(WatcherTest, MovedAwayBeforeTheTreeIsBuiltIsHeldByItsRow)
{
    // Two files without a tree: one gets a database row, the other stays unknown to the database.
    yvtest::writeFile(at("My Drive.localized/A/k"), "1");
    yvtest::writeFile(at("My Drive.localized/A/new"), "1");
    take();
    YVFileInformationDB row;
    row.resourceKey = "key-k";
    // With no node to supply a file number, this number from the row is what the question carries,
    // as "#12".
    row.systemFileNumber = 12;
    row.setRelativePath("/My Drive.localized/A/k");
    ASSERT_TRUE(database->getDBMgr()->insertFileInfomations({row}));
    fs::rename(at("My Drive.localized/A/k"), outside() / "k");
    fs::rename(at("My Drive.localized/A/new"), outside() / "new");
    // The unknown file is reported without a question. The one with a row is asked about, and as
    // no answer is set it stays held and gives no call.
    EXPECT_EQ(take(1), (Calls{"122 0 My Drive.localized/A/new"}));
    std::lock_guard lock(confirmation.mutex);
    EXPECT_EQ(confirmation.asked, (std::vector<std::string>{at("My Drive.localized/A/k").string() + "#12"}));
}

TEST_F(WatcherTest, RootFolderAndSyncedFolderChangesRemoveTheirRows)
{
    // Adds a folder P that has no row itself but holds two synced folders, and a synced "A" next
    // to which an unsynced "a" is made below.
    addRow("Shared folder.localized/P/X", 1);
    addRow("Shared folder.localized/P/Y", 1);
    addRow("Shared folder.localized/A", 1);
    fs::create_directories(at("Shared folder.localized/P/X"));
    fs::create_directories(at("Shared folder.localized/P/Y"));
    fs::create_directories(at("Shared folder.localized/A"));
    fs::create_directories(at("Shared folder.localized/a"));
    fs::create_directories(at("Shared Drive.localized"));
    take();

    // Moved to the Trash, so the whole folder goes in one event whatever the load of the machine.
    fs::rename(at("Group Folder.localized"), outside() / "Group Folder.localized");
    EXPECT_EQ(take(), Calls{});
    // One notification covers the whole folder with its two team folders, and no deletion goes to
    // the controller.
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"YVFirstLayerRootFolderChange Group Folder.localized 2"}));

    fs::rename(at("Shared folder.localized/S"), at("Shared folder.localized/S2"));
    EXPECT_EQ(take(), Calls{});
    // After a rename the notification names the new folder, S2, while the row that is removed is
    // the one for S.
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"YVFirstLayerRootFolderChange Shared folder.localized/S2 1"}));

    fs::rename(at("Shared folder.localized/P"), outside() / "P");
    EXPECT_EQ(take(), Calls{});
    // The folder above the synced ones is named, once, although two rows lie below it.
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"YVFirstLayerRootFolderChange Shared folder.localized/P 1"}));

    // Neither folder has a row, so both removals are ordinary deletions with the sync type of
    // their area, 3 and 1.
    fs::remove_all(at("Shared Drive.localized"));
    fs::remove_all(at("Shared folder.localized/a"));
    EXPECT_EQ(take(), (Calls{"3 3 Shared Drive.localized", "3 1 Shared folder.localized/a"}));
    EXPECT_TRUE(takeNotes().empty());
    // Of seven rows two are left. "A" is still there after "a" was removed, so paths must be
    // compared with regard to case.
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{"My Drive.localized", "Shared folder.localized/A"}));
}

TEST_F(WatcherTest, TheSyncRootRenamedIsNotifiedOnce)
{
    // The root itself is renamed, not something in it: the notification comes once, without path
    // or type, and nothing is reported as deleted.
    fs::rename(root, home.root() / "Elsewhere");
    EXPECT_EQ(take(), Calls{});
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{"YVDissmissSyncLocationNotification"}));
}

TEST_F(WatcherTest, DroppedEventsRestartSyncWithoutInventingDeletions)
{
    // The watch thread may still be in the sink when the test body ends: the sink owns what it touches.
    struct SinkState
    {
        // While this is set the sink does not return, which holds up the thread that should be
        // reading events.
        std::atomic<bool> blocked{true};
        std::atomic<int> adds{0};
        std::atomic<int> others{0};
    };
    const auto state = std::make_shared<SinkState>();
    // Replaces the recording sink of the fixture; the state is captured by value as a shared
    // pointer, so it lives as long as the sink does.
    YVCoreSyncController::sharedInstance().setJobSink([state](const std::shared_ptr<YVJobInfo>& shared) {
        const YVJobInfo& job = *shared;
        while (state->blocked.load())
            std::this_thread::sleep_for(10ms);
        if (job.eventType == YVChangeEvent::LocalAdd)
            ++state->adds;
        else
            ++state->others;
    });
    yvtest::writeFile(at("My Drive.localized/A/first"), "1");
    std::this_thread::sleep_for(300ms); // the watch thread now waits in the sink
    // So many new files while the reader stands still are more than the waiting events can hold,
    // which is how the loss is brought about.
    for (int i = 0; i < 20000; ++i)
        std::ofstream(at("My Drive.localized/B/f" + std::to_string(i)));
    state->blocked = false;
    EXPECT_TRUE(yvtest::waitFor([&] { return restarts.load() > 0; }, 20s));
    // Keeps pumping until it is quiet, so that a second restart would be counted before the check
    // for exactly one.
    take();
    EXPECT_TRUE(confirmation.dropped.load());
    EXPECT_EQ(restarts.load(), 1);
    // Files whose events were lost may lack an add, but no deletion or other change may be made up
    // for them.
    EXPECT_EQ(state->others.load(), 0);
}

TEST_F(WatcherTest, OwnChangesGiveNothingAndAUsersEditRightAfterGivesOne)
{
    // These calls change the disk from inside the program: a placeholder made, then resized, a
    // nested folder made, and the placeholder replaced by its download. None may come back as a
    // local change.
    ASSERT_TRUE(YVSparseFileManager::createSparseFileWith(at("My Drive.localized/A/ph").string(), 4096));
    ASSERT_TRUE(YVSparseFileManager::updateSparseFileWith(at("My Drive.localized/A/ph").string(), 8192));
    ASSERT_TRUE(YVPathFacts::createFolder(at("My Drive.localized/A/server/inner").string(), nullptr));
    yvtest::writeFile(outside() / "download", "content");
    ASSERT_FALSE(YVDownloadedFile::replaceFile((outside() / "download").string(),
                                               at("My Drive.localized/A/ph").string(), std::nullopt)
                     .error);
    EXPECT_EQ(take(), Calls{});

    yvtest::writeFile(outside() / "download", "second");
    ASSERT_FALSE(YVDownloadedFile::replaceFile((outside() / "download").string(),
                                               at("My Drive.localized/B/file").string(), std::nullopt)
                     .error);
    // A short pause, so the edit follows closely on the program's own replacement of the same
    // file. One modify call is expected: the download must not hide the edit, nor turn it into an
    // add.
    std::this_thread::sleep_for(200ms);
    yvtest::writeFile(at("My Drive.localized/B/file"), "the user's edit");
    EXPECT_EQ(take(), (Calls{"4 0 My Drive.localized/B/file"}));

    // A user's removal of a downloaded file is seen.
    fs::remove(at("My Drive.localized/A/ph"));
    // The file was never reported when it came, yet its removal is.
    EXPECT_EQ(take(), (Calls{"3 0 My Drive.localized/A/ph"}));

    // So are a rename and a move of a file right after its download: the item keeps its identity.
    for (const char* name : {"renamed", "moved"}) {
        yvtest::writeFile(outside() / "download", name);
        ASSERT_FALSE(YVDownloadedFile::replaceFile((outside() / "download").string(),
                                                   at("My Drive.localized/A/" + std::string(name)).string(),
                                                   std::nullopt)
                         .error);
    }
    EXPECT_EQ(take(), Calls{});
    fs::rename(at("My Drive.localized/A/renamed"), at("My Drive.localized/A/r2"));
    fs::rename(at("My Drive.localized/A/moved"), at("My Drive.localized/B/m2"));
    // A rename inside the folder and a move to another one are told apart, 11 and 100, and neither
    // turns into a removal with an add.
    EXPECT_EQ(take(), (Calls{"11 0 My Drive.localized/A/renamed>My Drive.localized/A/r2",
                             "100 0 My Drive.localized/A/moved>My Drive.localized/B/m2"}));

    // So is the user's rename of a folder this process has just made: the item is the same, its name is not.
    fs::rename(at("My Drive.localized/A/server"), at("My Drive.localized/A/renamed"));
    // The name is free again because the file that had it became r2 above.
    EXPECT_EQ(take(), (Calls{"11 0 My Drive.localized/A/server>My Drive.localized/A/renamed"}));
}

TEST_F(WatcherTest, StartAndStopLeaveNothingBehind)
{
    // Stops the watch begun by the fixture, so the counts below are taken with no watch running.
    watcher->stopWatch();
    // Counts the entries of a folder. Listing the descriptors opens one itself, but it does so in
    // each count, so the comparison holds.
    const auto count = [](const char* folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator{});
    };
    const auto fds = count("/proc/self/fd");
    const auto threads = count("/proc/self/task");
    // Two hundred rounds make even one descriptor or thread left by each start stand out clearly.
    for (int i = 0; i < 200; ++i) {
        watcher->startWatchPaths({root});
        watcher->stopWatch();
    }
    EXPECT_EQ(count("/proc/self/fd"), fds);
    // A worker the shared pool started meanwhile ends by itself once idle (after 10 s); a thread left by
    // each start would not.
    EXPECT_TRUE(yvtest::waitFor([&] { return count("/proc/self/task") <= threads; }, 15s))
        << count("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(confirmation.stopped.load());
    // After the last stop a write into the former root must not reach the sink any more.
    yvtest::writeFile(at("My Drive.localized/A/late"), "1");
    EXPECT_EQ(take(), Calls{});
}

} // namespace

// A synced placeholder sent to the Trash by the desktop's own tool: the watcher holds the move for the
// confirmation (answered no here, so nothing reaches the server) and the Trash is cleared of it within
// a second; a file the user named "x.Trash" beside it is untouched.
TEST_F(WatcherTest, APlaceholderSentToTheTrashIsClearedFromIt)
{
    if (::access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "gio is not installed";
    // An empty file stretched to 8192 bytes and given the placeholder mark below: it has a size
    // but no data.
    const fs::path placeholder = at("My Drive.localized/A/ph");
    {
        const int fd = ::open(placeholder.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 8192), 0);
        ::close(fd);
    }
    ASSERT_TRUE(platform::xattr::set(placeholder.string(), SystemExtensionSupports::placeholderKey, "1"));
    // Carries the same mark as the placeholder, so its name and mark alone would make it look like
    // something to clear.
    yvtest::writeFile(outside() / "x.Trash", "");
    ASSERT_TRUE(platform::xattr::set((outside() / "x.Trash").string(), SystemExtensionSupports::placeholderKey, "1"));
    // Drains the calls from making the file, so the list compared at the end starts empty.
    take();
    // Puts the file into the tree as synced, without which the watcher would have no node to ask
    // about.
    syncedFile("My Drive.localized/A/ph");
    {
        std::lock_guard lock(confirmation.mutex);
        confirmation.answer = false;
        confirmation.asked.clear();
    }
    const platform::ProcessResult trashed = platform::runProcess({"/usr/bin/gio", "trash", placeholder.string()});
    ASSERT_TRUE(trashed.succeeded()) << trashed.describe();
    const fs::path trash = home.root() / "home/.local/share/Trash";
    ASSERT_TRUE(fs::exists(trash / "files/ph"));
    // Both parts must go: the item and the record that tells where it came from. A record left
    // alone would show a Trash entry with nothing behind it.
    EXPECT_TRUE(yvtest::waitFor(
        [&] { return !fs::exists(trash / "files/ph") && !fs::exists(trash / "info/ph.trashinfo"); }, 1500ms));
    EXPECT_TRUE(yvtest::waitFor([&] { return confirmation.askedCount() == 1; }));
    // The refusal holds for the server only; the clearing of the Trash above did not wait for a
    // yes.
    EXPECT_EQ(take(), Calls{});
    EXPECT_TRUE(fs::exists(outside() / "x.Trash"));
}
