/*
 * Prepares the process-wide managers for a test of a logged-in user and puts them back afterwards.
 * Set-up runs from the outside in: transport and login, then the database, the folders on disk,
 * and last the controller with its clock and tree work. The tests seed setting rows, file records
 * and files through the helpers, and read the outcome as sorted text lines from disk, Trash and
 * database. Since the managers outlive each test, tear-down first waits for the running work to
 * end and only then withdraws what the fixture owns.
 */
#pragma once

// A logged-in controller over a real sync root ("<home>/Kalto Pemra Drive" with its root folders), the
// real encrypted database, the freedesktop Trash of a temporary HOME and the local drive service. The
// restart timer runs on a clock the test moves, the engine's passes on a scripted tree work; push
// subscriptions and user notifications are recorded.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/engine/RootFolderNames.h"
#include "tests/engine/core/EngineCoreFixture.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/RecordingEngineHosts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selectiontest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using enginetest::kGroup;
using enginetest::kMyDrive;
using enginetest::kPublic;
using enginetest::kShared;

// The notices as the windows would get them, measured one unit per character.
class RecordingNotices : public YVUserNotificationManager
{
public:
    // Takes the place of the default notification centre for its lifetime, so only one may exist
    // at a time. The width is the room the code under test is told it has for the text.
    explicit RecordingNotices(double width) : width_(width) { YVUserNotificationManager::setDefaultCenter(this); }
    ~RecordingNotices() override { YVUserNotificationManager::setDefaultCenter(nullptr); }

    void deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                 bool autoDisappear) override
    {
        std::lock_guard lock(mutex_);
        // A notice without a title that stays on screen reads "(none) | text | kept".
        delivered_.push_back(title.value_or("(none)") + " | " + infoText + (autoDisappear ? " | auto" : " | kept"));
    }
    double infotextOfUserNotificationAlertWidth() const override { return width_; }

    std::vector<std::string> delivered() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can compare it while further notices
        // arrive.
        return delivered_;
    }

private:
    double width_;
    mutable std::mutex mutex_;
    std::vector<std::string> delivered_;
};

// The topic groups the session's push client was asked to subscribe and unsubscribe.
struct RecordingTopics
{
    // Public along with the lists: a test that reads them while topics may still change must take
    // it itself.
    std::mutex mutex;
    std::vector<std::vector<std::string>> subscribed;
    std::vector<std::vector<std::string>> unsubscribed;

    void install()
    {
        // The first callback subscribes, the second unsubscribes. Both hold a pointer to this
        // recorder, which must therefore live as long as the client can be called.
        YVLoginManager::defaultManager().setTopicClient({[this](const std::vector<std::string>& topics) {
                                                             std::lock_guard lock(mutex);
                                                             subscribed.push_back(topics);
                                                         },
                                                         [this](const std::vector<std::string>& topics) {
                                                             std::lock_guard lock(mutex);
                                                             unsubscribed.push_back(topics);
                                                         }});
    }
};

class SelectionFixture : public ::testing::Test
{
protected:
    // The service keeps its data below data_, so data_ must be declared before service_.
    SelectionFixture() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"}) {}

    void SetUp() override
    {
        // Comes first, so that requests made from here on go to the local service.
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("selection-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "files.kaltopemra.example"}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
        // Drops cached server settings and locations that an earlier test in the same process may
        // have left.
        YVResourceConfig::clearConfig();
        YVNetworkConfig::clearResourceLocation();
        topics.install();

        // The stored name and number are the same pair the database is opened with below.
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        // The database manager gets a clock of its own: tick() moves only clock_, so restarts do
        // not shift this one.
        databaseManager_ = std::make_unique<YVSyncDataBaseMgr>(databaseClock_);
        // Only a plain pointer is handed over; the fixture stays the owner and must withdraw it
        // before destroying the manager.
        YVSyncDataBaseMgr::setShared(databaseManager_.get());
        ASSERT_TRUE(databaseManager_->setupDatabaseWithUser("ann", "1001"));
        database = databaseManager_->getDBMgr();

        root = home_.home() / "Kalto Pemra Drive";
        for (const char* name : {kMyDrive, kShared, kGroup, kPublic})
            fs::create_directories(root / name);
        YVPreferences::setUrlFormatRootDirectory(root.string());

        // The test's clock is in place before the controller is set up, so its timer counts
        // seconds the test controls.
        platform::Clock::setShared(&clock_);
        auto& control = controller();
        control.syncEngine().setTreeWork(work);
        control.syncEngine().setRootPath(root.string());
        control.setSyncEngineStoped(false);
        control.setLoginStatus(YVCoreSyncController::kLoginStatusLoggedIn);
        treeRoot_->setLocalPath(root.string());
        treeRoot_->setServerPath(std::string("/"));
        treeRoot_->setIsRoot(true);
        // The node manager is given the tree when a pass builds it, not during set-up. It is the
        // same root object each time, so nodes a test has added to treeRoot_ are kept from one
        // pass to the next.
        work->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(treeRoot_, root.string()); };
    }

    void TearDown() override
    {
        auto& control = controller();
        control.stopSyncTask();
        // Stopping does not mean finished: a running operation may still use the tree work and the
        // database, which are taken away below.
        EXPECT_TRUE(yvtest::waitFor([&] { return control.isOperationDealloc(); }));
        control.stopOperationQueueAndaddNewOp(0, 0, std::nullopt);
        // Needs clock_ as the shared clock, so it has to run before the clock is withdrawn.
        tick();
        control.syncEngine().setTreeWork(nullptr);
        control.setLoginStatus(YVCoreSyncController::kLoginStatusLoggedOut);
        // The controller is shared by later tests, which must not start with a stopped engine.
        control.setSyncEngineStoped(false);
        // The clock is a member of this fixture; the shared pointer to it must not outlast the
        // object.
        platform::Clock::setShared(nullptr);
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        YVTreeNodeManger::shareManager().clean();
        YVUserInfo::singleUserInfo().setRemoveURL(std::nullopt);
        // Withdrawn before the manager is destroyed, so the shared pointer never refers to a dead
        // object.
        YVSyncDataBaseMgr::setShared(nullptr);
        databaseManager_.reset();
        YVDBManager::shareManager().closeDB();
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        YVNetworkConfig::clearResourceLocation();
        // The service ends after the users of the transport have been cleared; then the transport
        // gets its default settings back.
        service_.stop();
        platform::HttpTransport::shared().setSettings({});
    }

    static YVCoreSyncController& controller() { return YVCoreSyncController::sharedInstance(); }
    yvtest::DriveServiceControl& control() { return service_.control(); }

    // One second of the restart timer; its tick runs on the timer's queue.
    void tick()
    {
        clock_.advance(1s);
        // Advancing the clock only makes the tick due. The short real pause gives the timer's
        // queue time to run it, so a test that needs three seconds calls this three times.
        std::this_thread::sleep_for(20ms);
    }

    // A sync-setting row by its path below the sync root.
    void addRow(YVSyncTarget target, const std::string& relative, bool isDir = true)
    {
        YVLocalSyncInfo row;
        row.isDir = isDir ? 1 : 0;
        row.syncInfoType = static_cast<std::int64_t>(target);
        // The path is appended without a separator, so it must begin with a slash: "/A" gives the
        // root followed by /A, the server path "/A" and the key "conf/A".
        row.setLocalPath(root.string() + relative);
        row.setServerPath(relative);
        row.resourceKey = "conf" + relative;
        ASSERT_TRUE(database->addConfigInfo(row));
        // The row was written straight to the database; the manager has to read the settings again
        // to take it into account.
        YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
    }
    // A file record by its path below the sync root; a file's size and date are those on disk when it
    // exists there.
    void addRecord(const std::string& relative, bool isFolder)
    {
        YVFileInformationDB record;
        record.setRelativePath(relative);
        record.setParentPath(YVPathText::deletingLastPathComponent(relative));
        record.isFolder = isFolder ? 1 : 0;
        record.resourceKey = "key" + relative;
        const fs::path local = root.string() + relative;
        std::error_code error;
        // For a folder, or a file that is not on disk, size and date stay unset. The error code
        // keeps a failed check from throwing.
        if (!isFolder && fs::is_regular_file(local, error)) {
            record.fileSize = static_cast<std::int64_t>(fs::file_size(local));
            struct stat status
            {
            };
            ::stat(local.c_str(), &status);
            // Only whole seconds go into the record; the fraction of the modification time is
            // dropped.
            record.fileTime = YVCommonTool::dateToString(
                std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec)));
        }
        ASSERT_TRUE(database->insertFileInfomations({record}));
    }
    bool hasRecord(const std::string& relative) const
    {
        return database->queryItemRelativePathFromFileInformationDB(relative).has_value();
    }
    // Writes a file (and its folders) below the sync root.
    void writeFile(const std::string& relative, const std::string& content = "data")
    {
        const fs::path path = root.string() + relative;
        fs::create_directories(path.parent_path());
        // Replaces any earlier content. The stream is a temporary, so the data is written out and
        // the file closed before the helper returns.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Sorted "path/" and "path size" lines of everything below `top` (bookkeeping entries left out).
    static std::vector<std::string> treeLines(const fs::path& top)
    {
        std::vector<std::string> lines;
        std::error_code error;
        // With the error code, a top folder that does not exist gives an empty list instead of an
        // exception, as with a Trash nothing was moved to yet.
        for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            const auto name = it->path().filename().string();
            if (name == ".localized" || name == ".DS_Store" || name.starts_with(".yorvi")) {
                // Skipping the entry alone would still list what lies inside it, so descending
                // into a skipped folder is switched off too.
                if (it->is_directory())
                    it.disable_recursion_pending();
                continue;
            }
            // A file /A/a.txt written with the default content gives "/A/a.txt 4", its folder
            // "/A/".
            std::string line = "/" + fs::relative(it->path(), top).string();
            if (it->is_directory())
                line += "/";
            else
                line += " " + std::to_string(it->file_size());
            lines.push_back(line);
        }
        // Directory iteration has no defined order; sorting makes the lines comparable.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::vector<std::string> localLines() const { return treeLines(root); }
    // What the Trash holds, as local lines below its "files" folder.
    std::vector<std::string> trashLines() const { return treeLines(home_.home() / ".local/share/Trash/files"); }

    // "serverPath kind topic" of every sync-setting row in the database.
    std::vector<std::string> rowLines() const
    {
        std::vector<std::string> lines;
        for (const auto& row : database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{}))
            lines.push_back(row.serverPath() + " " + std::to_string(row.syncInfoType) + " " + row.topic);
        // Sorted, so the result does not depend on the order in which rows were added.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Declared first, so the temporary home exists before the other members are built and goes
    // after them.
    yvtest::TestHome home_;
    yvtest::TempDir data_{"selection-service"};
    yvtest::LocalDriveService service_;
    platform::ManualClock databaseClock_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> databaseManager_;
    std::shared_ptr<YVDBMgr> database;
    fs::path root;
    RecordingTopics topics;
    yvtest::RecordingFinderSyncBridge bridge_;
    yvtest::RecordingESConnector connector_;
    yvtest::RecordingAppDelegate app_;
    treetest::RecordingServices nodeServices_;
    // Exists before SetUp runs, which gives it its paths and marks it as the root; tests hang
    // their nodes below it.
    std::shared_ptr<YVMergeRootFolder> treeRoot_ = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<enginetest::EngineTreeWork> work = std::make_shared<enginetest::EngineTreeWork>();
};

} // namespace selectiontest
