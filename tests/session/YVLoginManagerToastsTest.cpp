// The toasts of push changes, from a delivered job's message to the user notification, over the real
// database's sync-setting rows and a real sync root.
#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/engine/YVToastManager.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVLoginNeighbours.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/enums/YVSyncTarget.h"
#include "tests/foundation/TestHome.h"

#include "platform/time/Clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kUserTopic = "1001";
constexpr const char* kGroupTopic = "77";
constexpr const char* kShareTopic = "s12";
constexpr const char* kGroupFolder = "/Group Folder.localized/Team77.localized";
constexpr const char* kShareFolder = "/Shared folder.localized/Plans@12.localized";

// The notices as the desktop would get them: "title | text | auto" or "... | kept".
class RecordingNotices : public YVUserNotificationManager
{
public:
    // Registers itself by address, so the destructor has to take the registration back before the
    // memory goes.
    RecordingNotices() { YVUserNotificationManager::setDefaultCenter(this); }
    ~RecordingNotices() override { YVUserNotificationManager::setDefaultCenter(nullptr); }

    void deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                 bool autoDisappear) override
    {
        const std::lock_guard lock(mutex_);
        // Title, text and the autoDisappear choice become one string, so a single comparison
        // covers all three. A lock by Kim ends in "kept", a changed permission in "auto".
        delivered_.push_back(title.value_or("(none)") + " | " + infoText + (autoDisappear ? " | auto" : " | kept"));
    }
    // Wide enough that no name is shortened.
    double infotextOfUserNotificationAlertWidth() const override { return 1000; }

    // Hands the notices over and leaves the list empty, so each check sees only what came since
    // the last one.
    std::vector<std::string> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(delivered_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> delivered_;
};

// The expected words come from the app's own localized strings and formatter, so the tests do not
// depend on the language they run in.
std::string text(const char* key, const std::vector<std::string>& values)
{
    return YVSyncFileHandleHelper::formatted(YVSyncFileHandleHelper::localizedText(key), values);
}
std::string product()
{
    return YVDevice::sharedDevice().productName();
}

// The notice of each toast kind, worded as the user sees it.
std::string sharedWithYou(const std::string& user, const std::string& folder)
{
    return "(none) | " + text("IDS_SHARE_TOOLTIP_SHARED_PROPOSAL", {user, folder}) + " | auto";
}
std::string shareCancelled(const std::string& folder)
{
    return text("yorvi_shared_cancel_title", {folder}) + " | " + text("yorvi_shared_cancel_message", {}) + " | auto";
}
std::string permissionChanged(const std::string& folder)
{
    return product() + " | " + text("IDS_Folder_Permission_Change", {folder}) + " | auto";
}
std::string folderUpdated(const std::string& folder)
{
    return product() + " | " + text("IDS_FOLDER_CHANGE_TIPE", {folder}) + " | auto";
}
std::string locked(const std::string& user, const std::string& file)
{
    // The title comes from the toast manager's own localizedText, not from the helper that text()
    // uses, and autoDisappear is false for lock notices.
    return YVToastManager::localizedText("noti_lock") + " | By " + user + "\n\"" + file + "\" | kept";
}
std::string unlocked(const std::string& user, const std::string& file)
{
    return YVToastManager::localizedText("noti_unlock") + " | By " + user + "\n\"" + file + "\" | kept";
}

// One row of the table: a message under a topic, the job path it led to, the two switches and the
// notices it must give, in order. Rows are filled by position, so the switches stand last and
// default to on where a row leaves them out.
struct ToastCase
{
    const char* name;
    const char* topic;
    const char* action;
    json detail; // null: none
    std::vector<std::string> targetPath;
    // The server path of the job the message gave.
    const char* jobPath;
    std::vector<std::string> expected;
    bool lockNotifications = true;
    bool updateNotifications = true;
};

class LoginManagerToasts : public ::testing::Test
{
protected:
    // Builds the state a toast is decided from: the user, the sync-setting rows, real folders
    // below the root, and the manager's topics and share names. The database must be open and
    // root_ set before addRow, which uses both.
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum(kUserTopic);
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        ASSERT_TRUE(database_->setupDatabaseWithUser("ann", kUserTopic));

        root_ = home_.home() / "Kalto Pemra Drive";
        for (const char* folder :
             {"My Drive.localized/Docs", "My Drive.localized/Docs2", "My Drive.localized/Loose",
              "Group Folder.localized/Team77.localized/Sub", "Shared folder.localized/Plans@12.localized"})
            fs::create_directories(root_ / folder);
        std::ofstream(root_ / "My Drive.localized/Loose/b.txt") << "b";
        YVPreferences::setUrlFormatRootDirectory(root_.string());

        addRow(YVSyncTarget::Personal, "/My Drive.localized/Docs", true);
        // The marker in the path stands where a folder would and tells that only b.txt was chosen.
        // A lock on Loose/b.txt gives a notice and one on Loose/c.txt none, since Loose itself has
        // no row.
        addRow(YVSyncTarget::Personal, "/My Drive.localized/Loose/<not in folder's files>/b.txt", false);
        addRow(YVSyncTarget::Group, kGroupFolder, true);
        addRow(YVSyncTarget::Share, kShareFolder, true);

        auto& manager = YVLoginManager::defaultManager();
        YVLogin login;
        login.setUserIDNo(std::string(kUserTopic));
        manager.setUserInfo(login);
        manager.setTopicMap(
            {{kGroupTopic, {kGroupTopic, kGroupFolder, 2, 1}}, {kShareTopic, {kShareTopic, kShareFolder, 1, 1}}});
        YVCommonData::sharedInstance().addShareDataWithDic({{"remoteName", "Plans"}, {"shareId", "12"}});
    }

    void TearDown() override
    {
        // The neighbours go back first: a test may have left functions there that refer to its
        // locals, which are gone by now.
        YVLoginManager::defaultManager().setNeighbours(YVLoginNeighbours::defaults());
        YVLoginManager::defaultManager().clear();
        // The shared pointer is withdrawn before the object it points to is destroyed, and the
        // underlying database is closed last.
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
    }

    // Adds one row whose local path is the root plus the server path, the layout the folders on
    // disk have. The assertion leaves only this helper, so SetUp goes on after a failed insert,
    // with the failure recorded.
    void addRow(YVSyncTarget target, const std::string& serverPath, bool isDir)
    {
        YVLocalSyncInfo row;
        row.isDir = isDir ? 1 : 0;
        row.syncInfoType = static_cast<std::int64_t>(target);
        row.setLocalPath(root_.string() + serverPath);
        row.setServerPath(serverPath);
        row.resourceKey = "conf" + serverPath;
        ASSERT_TRUE(database_->getDBMgr()->addConfigInfo(row));
    }

    // Turns a table row into the message the manager gets once a push has been parsed and its job
    // path is known. It reads the topic map and user that SetUp stored, so it needs a running
    // fixture although it is static.
    static YVDriveMqttMessage driveMessage(const ToastCase& toast)
    {
        json payload = {{"ownerId", "2002"}, {"action", toast.action}, {"targetPath", toast.targetPath}};
        // A missing detail is left out of the payload altogether, not sent as null.
        if (!toast.detail.is_null())
            payload["detail"] = toast.detail;
        auto message = YVMqttMessage::initWithJson(payload.dump());
        EXPECT_TRUE(message) << payload.dump();
        // The topic is not part of the JSON, so it is set by hand, and before the manager works
        // out the sync target from the message.
        message->setTopic(toast.topic);
        auto& manager = YVLoginManager::defaultManager();
        YVDriveMqttMessage drive{*message, manager.getSyncTargetByMessage(*message), std::nullopt, toast.jobPath};
        drive.childRootName = manager.getChildRootNodeName(toast.topic, drive.type);
        return drive;
    }

    // Members are destroyed in reverse order: the clock outlives the database built with it, and
    // the home goes last.
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    fs::path root_;
    RecordingNotices notices_;
};

// Checks for each row whether a notice appears, for which name and in which wording. The message
// goes straight to the toast handler; the way from the push to the job has its own test.
TEST_F(LoginManagerToasts, ToastsFollowTheSyncedFoldersTheRootKindAndThePreferences)
{
    const json lockByKim = {{"actionName", "fileLock"}, {"userName", "Kim"}};
    const json unlockByKim = {{"actionName", "fileUnLock"}, {"userName", "Kim"}};
    const std::vector<ToastCase> cases = {
        // Whether the job's path concerns a synced folder.
        {"in a synced folder",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/Docs/a.txt"},
         "/My Drive.localized/Docs/a.txt",
         {locked("Kim", "a.txt")}},
        {"the synced folder itself",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         unlockByKim,
         {"/Docs/"},
         "/My Drive.localized/Docs",
         {unlocked("Kim", "Docs")}},
        {"the synced folder's parent",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/My Drive.localized/"},
         "/My Drive.localized",
         {locked("Kim", "My Drive.localized")}},
        {"only the same prefix text",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/Docs2/a.txt"},
         "/My Drive.localized/Docs2/a.txt",
         {}},
        {"a file chosen without its folder",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/Loose/b.txt"},
         "/My Drive.localized/Loose/b.txt",
         {locked("Kim", "b.txt")}},
        {"no such file beside the chosen one",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/Loose/c.txt"},
         "/My Drive.localized/Loose/c.txt",
         {}},

        // The personal root: only locks and unlocks of resource syncs, and those while switched on.
        {"personal rename",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         {{"actionName", "rename"}, {"userName", "Kim"}},
         {"/Docs/a.txt"},
         "/My Drive.localized/Docs/a.txt",
         {}},
        {"personal lock, notifications off",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         lockByKim,
         {"/Docs/a.txt"},
         "/My Drive.localized/Docs/a.txt",
         {},
         false},
        {"personal update sync",
         kUserTopic,
         "ADDON_NOTI_update_sync",
         nullptr,
         {"/Docs/a.txt"},
         "/My Drive.localized/Docs/a.txt",
         {}},
        {"no detail",
         kUserTopic,
         "ADDON_NOTI_resource_sync",
         nullptr,
         {"/Docs/a.txt"},
         "/My Drive.localized/Docs/a.txt",
         {}},

        // Group roots: shared and cancelled read as a changed permission.
        {"group sharedFolder",
         kGroupTopic,
         "ADDON_NOTI_resource_sync",
         {{"actionName", "sharedFolder"}, {"userName", "Kim"}},
         {"/Team77.localized/Sub/"},
         "/Group Folder.localized/Team77.localized/Sub",
         {permissionChanged("Sub")}},
        {"group cancelShared outside the synced folders",
         kGroupTopic,
         "ADDON_NOTI_resource_sync",
         {{"actionName", "cancelShared"}, {"userName", "Kim"}},
         {"/Other/"},
         "/Group Folder.localized/Other",
         {permissionChanged("Other")}},
        {"group rename outside the synced folders",
         kGroupTopic,
         "ADDON_NOTI_resource_sync",
         {{"actionName", "rename"}, {"userName", "Kim"}},
         {"/Other/"},
         "/Group Folder.localized/Other",
         {}},

        // Shares: outside the synced folders only share updates and removals.
        {"a share added",
         kUserTopic,
         "ADDON_NOTI_update_share_folder",
         {{"actionName", "sharedFolder"}, {"userName", "Kim"}},
         {"/Roadmap/"},
         "/Shared folder.localized/Roadmap",
         {sharedWithYou("Kim", "Roadmap")}},
        {"a share removed, named once by its resource name",
         kUserTopic,
         "ADDON_NOTI_remove_share_folder",
         {{"actionName", "cancelShared"}, {"userName", "Kim"}, {"resourceName", "Plans"}},
         {"/a/", "/b/"},
         "/Shared folder.localized/Plans",
         {shareCancelled("Plans")}},
        {"a share's permission, named after its folder",
         kShareTopic,
         "ADDON_NOTI_update_share_folder",
         {{"actionName", "changeAuth"}, {"userName", "Kim"}},
         {"/"},
         kShareFolder,
         {permissionChanged("Plans")}},

        // Update syncs outside the personal root, while switched on.
        {"share update sync",
         kShareTopic,
         "ADDON_NOTI_update_sync",
         nullptr,
         {"/Plans@12.localized/x/", "/"},
         "/Shared folder.localized/Plans@12.localized/x",
         {folderUpdated("x"), folderUpdated("Plans")}},
        {"share update sync, notifications off",
         kShareTopic,
         "ADDON_NOTI_update_sync",
         nullptr,
         {"/Plans@12.localized/x/"},
         "/Shared folder.localized/Plans@12.localized/x",
         {},
         true,
         false},
        {"group move to its root",
         kGroupTopic,
         "ADDON_NOTI_update_sync",
         {{"actionName", "move"}, {"targetDst", "/"}},
         {"/Team77.localized/Sub/"},
         "/Group Folder.localized/Team77.localized/Sub",
         {folderUpdated("Team")}},
        {"share move to its root",
         kShareTopic,
         "ADDON_NOTI_update_sync",
         {{"actionName", "move"}, {"targetDst", "/"}},
         {"/x/"},
         "/Shared folder.localized/Plans@12.localized/x",
         {folderUpdated("Plans")}},
        {"group move into a folder",
         kGroupTopic,
         "ADDON_NOTI_update_sync",
         {{"actionName", "move"}, {"targetDst", "/Team77.localized/Sub/Deep/"}},
         {"/Team77.localized/x"},
         "/Group Folder.localized/Team77.localized/Sub/Deep/x",
         {folderUpdated("Deep")}},
        {"group move without a destination",
         kGroupTopic,
         "ADDON_NOTI_update_sync",
         {{"actionName", "move"}},
         {"/Team77.localized/x"},
         "/Group Folder.localized/Team77.localized/x",
         {}},
    };

    auto& manager = YVLoginManager::defaultManager();
    for (const auto& toast : cases) {
        SCOPED_TRACE(toast.name);
        YVPreferences::setLockNotificationEnable(toast.lockNotifications);
        YVPreferences::setUpdateSyncNotificationEnable(toast.updateNotifications);
        manager.tooltipsHandleWithDriveMessage(driveMessage(toast));
        // EXPECT lets the rest of the table run after a mismatch, and take() has emptied the
        // recorder for the next row.
        EXPECT_EQ(notices_.take(), toast.expected);
    }
}

// Follows a push through notifyEventHandle: the manager asks a neighbour for jobs, and each job
// that comes back leads to a toast decision with its own path.
TEST_F(LoginManagerToasts, EachDeliveredJobToastsByItsOwnPath)
{
    auto& manager = YVLoginManager::defaultManager();
    std::vector<std::string> jobPaths;
    auto neighbours = YVLoginNeighbours::defaults();
    // Stands in for the push-to-job adapter: one job for each given path.
    neighbours.getMqttMessageJob = [&](const YVDriveMqttMessage&,
                                       std::function<void(std::shared_ptr<YVJobInfo>)> done) {
        // Calls done in place, once for each path, so the test can read the notices as soon as
        // notifyEventHandle returns.
        for (const auto& path : jobPaths) {
            auto job = std::make_shared<YVJobInfo>();
            job->serverPath = path;
            done(job);
        }
    };
    neighbours.addJobToSyncEngine = [](const std::shared_ptr<YVJobInfo>&) {};
    // Leads back into the same manager, so the decision and the notice are the real ones.
    neighbours.tooltipsHandleWithDriveMessage = [&](const YVDriveMqttMessage& message) {
        manager.tooltipsHandleWithDriveMessage(message);
    };
    manager.setNeighbours(neighbours);
    YVPreferences::setLockNotificationEnable(true);
    const auto lock = driveMessage({"lock",
                                    kUserTopic,
                                    "ADDON_NOTI_resource_sync",
                                    {{"actionName", "fileLock"}, {"userName", "Kim"}},
                                    {"/Docs/a.txt"},
                                    "",
                                    {}});

    // Docs/a.txt and Docs/b lie in the synced folder; Docs2/a.txt only begins with the same text
    // and gives nothing.
    jobPaths = {"/My Drive.localized/Docs/a.txt", "/My Drive.localized/Docs2/a.txt", "/My Drive.localized/Docs/b"};
    manager.notifyEventHandle(lock.mqttNotifyMessage);
    // Two notices for three jobs, and both name a.txt: the name is taken from the message's target
    // path, even for the job at Docs/b.
    EXPECT_EQ(notices_.take(), (std::vector<std::string>{locked("Kim", "a.txt"), locked("Kim", "a.txt")}));
}

// Goes past the manager's decisions and hands the toast manager one finished detail at a time, to
// fix which kind number gives which notice.
TEST_F(LoginManagerToasts, TheToastManagerShowsEachKindOnce)
{
    struct KindCase
    {
        // 10 to 15 are the kinds that show something; 0 and 16, the number just past them, must
        // show nothing.
        std::int32_t kind;
        std::vector<std::string> expected;
    };
    const std::vector<KindCase> cases = {
        {10, {locked("Kim", "a.txt")}},
        {11, {unlocked("Kim", "a.txt")}},
        {12, {sharedWithYou("Kim", "a.txt")}},
        {13, {shareCancelled("a.txt")}},
        {14, {permissionChanged("a.txt")}},
        {15, {folderUpdated("a.txt")}},
        {0, {}},
        {16, {}},
    };
    YVPreferences::setLockNotificationEnable(true);
    for (const auto& toast : cases) {
        SCOPED_TRACE(toast.kind);
        YVToastManager::sharedManager().toastTooltips(YVToolTipsDetail::tooltipsWithUser("Kim", "a.txt", toast.kind));
        EXPECT_EQ(notices_.take(), toast.expected);
    }
    // Lock notices only while switched on; the others regardless.
    YVPreferences::setLockNotificationEnable(false);
    for (const std::int32_t kind : {10, 11, 12}) {
        YVToastManager::sharedManager().toastTooltips(YVToolTipsDetail::tooltipsWithUser("Kim", "a.txt", kind));
    }
    // Kinds 10 and 11 leave no trace, so the list holds the notice of 12 alone.
    EXPECT_EQ(notices_.take(), std::vector<std::string>{sharedWithYou("Kim", "a.txt")});
}

TEST_F(LoginManagerToasts, TheTopicsFolderIsNamedAsTheUserKnowsIt)
{
    auto& manager = YVLoginManager::defaultManager();
    // Team77.localized loses its ending and the 77 that is also its topic.
    EXPECT_EQ(manager.getChildRootNodeDisplayName(kGroupTopic, YVSyncTarget::Group), "Team");
    EXPECT_EQ(manager.getChildRootNodeDisplayName(kShareTopic, YVSyncTarget::Share), "Plans");
    // SetUp put only 77 and s12 into the map, so the user's own topic and an unheard one give no
    // name.
    EXPECT_EQ(manager.getChildRootNodeDisplayName(kUserTopic, YVSyncTarget::Personal), std::nullopt);
    EXPECT_EQ(manager.getChildRootNodeDisplayName("unknown", YVSyncTarget::Group), std::nullopt);
    // A share the name map does not know keeps its folder name.
    manager.updateTopicMap([](YVLoginManager::TopicMap& topics) {
        topics["s13"] = {"s13", "/Shared folder.localized/Roadmap@13.localized", 1, 1};
    });
    // SetUp named only share 12. For 13 there is no plain name to show, so the id and the ending
    // stay.
    EXPECT_EQ(manager.getChildRootNodeDisplayName("s13", YVSyncTarget::Share), "Roadmap@13.localized");
}

} // namespace
