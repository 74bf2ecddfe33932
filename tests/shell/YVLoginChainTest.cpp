// The post-login chain from a finished login to sync, with recording engine, database and guard calls, the
// real sync root folder with its owner mark, and the manual clock.
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPreferences.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginManager.h"
#include "app/ui/model/YVSyncRootChange.h"
#include "tests/shell/LoginChainFixture.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using logintest::LoginChainHarness;
using yvshell::YVAppDelegate;

// Drives the application delegate from a finished login to the start of sync and checks the calls
// that the harness records, in order. SetUp prepares a user with a used drive and an existing sync
// root, so each test changes just the condition it is about. finish() delivers the notification
// and drains the main queue. The sync root is a real folder that carries its owner's id number as
// an attribute. Delayed steps move with the harness clock, while the silent-peer test at the end
// measures real time.
class LoginChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logintest::useLoginTestHome();
        YVPreferences::addUsername("u@corp.example");
        YVPreferences::setUserIDNum("1001");
        std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
        YVPreferences::setUsedHybrid(true);
        YVPreferences::setUsedDrive(true);
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        std::filesystem::create_directories(root_);
        YVLoginManager::defaultManager().setLoginInfo({{"loginID", "u@corp.example"}});
        // Made last, so the delegate starts with the preferences, the root folder and the login
        // info already in place.
        h_.make();
    }
    void TearDown() override
    {
        // The login info and the root path live in process-wide stores and would otherwise carry
        // over into later tests.
        YVLoginManager::defaultManager().setLoginInfo({});
        YVPreferences::removeUrlFormatRootDirectory();
    }

    // Calls the handler directly instead of posting the notification, then runs the main queue so
    // that steps the handler queued are done before the test looks.
    void finish()
    {
        platform::Notification note;
        note.name = YVCMSLoginDidFinishedNotification;
        h_.delegate->loginDidFinish(note);
        h_.main.runPending();
    }
    // Reads the mark from the folder itself, not from the preferences; the result is a null JSON
    // value when the folder has no mark.
    nlohmann::json ownerMark() const
    {
        return YVFileExtraPropertyHelper::getExtraProperty(root_.string(), YVSyncRootChange::kRootUserIdAttribute);
    }

    // Must stay declared before root_, whose initialiser asks it for the path.
    yvtest::TempDir dir_{"yvchainroot"};
    std::filesystem::path root_ = dir_.path() / "Kalto Pemra Drive";
    LoginChainHarness h_;
};

TEST_F(LoginChain, FinishedLoginOpensTheDatabaseMarksTheRootAndStartsSync)
{
    finish();
    EXPECT_EQ(h_.delegate->loginStatus(), 2);
    // The whole list is compared, so an extra, missing or moved step fails. The old sync task
    // stops before the database is opened for the login id and the id number.
    EXPECT_EQ(h_.calls,
              (std::vector<std::string>{"connectSystemExtensionIfNeed", "stopSyncTask", "setupDatabase u@corp.example 1001",
                                        "startMigrationFileTask", "makeActivation", "checkStorageSence",
                                        "checkRootFolderMissing",
                                        "processAfterLoginFinish", "loadDocumentViewerConfig", "getAdminConfig"}));
    // The folder had no mark before the login, so the chain itself wrote the user's id number.
    EXPECT_EQ(ownerMark(), "1001");
    EXPECT_EQ(h_.delegate->statusMenu().userName(), "u@corp.example");
}

TEST_F(LoginChain, NoLoginIdStopsAtStateTwo)
{
    // Overrides the login info from SetUp. The status still becomes 2, but the chain ends after
    // stopping the old sync and before opening a database.
    YVLoginManager::defaultManager().setLoginInfo({});
    finish();
    EXPECT_EQ(h_.delegate->loginStatus(), 2);
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"connectSystemExtensionIfNeed", "stopSyncTask"}));
}

TEST_F(LoginChain, UserWithoutPersonalFolderLosesItsRowsAndAFailedMigrationStops)
{
    // Two conditions in one run: the missing personal folder leads to removePrivateFolder, and the
    // failed migration then ends the chain with the folder alert.
    h_.hasPrivateFolder = false;
    h_.migrationSucceeds = false;
    h_.syncFolderAlertAnswer = 1001;
    finish();
    EXPECT_TRUE(h_.called("removePrivateFolder"));
    EXPECT_EQ(h_.count("syncFolderChangedAlert"), 1u);
    EXPECT_FALSE(h_.called("processAfterLoginFinish"));
    EXPECT_FALSE(YVPreferences::getUrlFormatRootDirectory()) << "the path is forgotten";
}

TEST_F(LoginChain, SharedFolderMigrationKeepsItsWindowTenSecondsAndALogoutStopsIt)
{
    h_.shareFoldersToMigrate = true;
    finish();
    EXPECT_TRUE(h_.called("openMigrateWindow"));
    EXPECT_TRUE(h_.called("migrateProgress 2/2"));
    EXPECT_EQ(h_.delegate->statusMenu().syncStatusView().title(), "Moving shared folders...");
    EXPECT_FALSE(h_.called("closeMigrateWindow")) << "done at once, the window stays";
    // The clock stands at 9.9 seconds after this step and at 10 after the next, which brackets the
    // delay from both sides.
    h_.clock.advance(9900ms);
    h_.main.runPending();
    EXPECT_FALSE(h_.called("closeMigrateWindow"));
    h_.clock.advance(100ms);
    h_.main.runPending();
    // from() gives the recorded calls starting at the named one, so this checks what follows the
    // closing of the window and that nothing comes after the viewer configuration.
    EXPECT_EQ(h_.from("closeMigrateWindow"),
              (std::vector<std::string>{"closeMigrateWindow", "reloadSyncConfig", "checkStorageSence",
                                        "checkRootFolderMissing", "processAfterLoginFinish",
                                        "loadDocumentViewerConfig"}))
        << "no admin configuration on this path";

    // Logged out before the end: the chain stops.
    h_.calls.clear();
    finish();
    // The status drops while the ten-second step is still pending, so the chain has to look at it
    // again when the step comes due.
    h_.delegate->setLoginStatus(0);
    h_.clock.advance(10s);
    h_.main.runPending();
    EXPECT_FALSE(h_.called("processAfterLoginFinish"));
}

TEST_F(LoginChain, FirstUseShowsTheWelcomeAndAGuardStartWithoutARootShowsNoFolder)
{
    // A first use on this machine: both marks unset. The welcome counts as use of the drive, so the chain
    // goes on to the sync-root check.
    YVPreferences::setUsedDrive(false);
    YVPreferences::setUsedHybrid(false);
    finish();
    EXPECT_TRUE(h_.called("openWelcomeWindow"));
    EXPECT_FALSE(h_.delegate->statusMenu().item(YVMainMenuModel::kPreferences).enabled);
    EXPECT_TRUE(YVPreferences::isUsedDrive());
    EXPECT_TRUE(h_.called("checkStorageSence"));

    // The guard comes up for a user who never had a root: the no-folder row, no sync.
    YVPreferences::setUsedDrive(false);
    YVPreferences::setUsedHybrid(false);
    h_.calls.clear();
    // Called directly, without a login before it, and with both marks unset it makes no recorded
    // call at all.
    h_.delegate->startSync();
    EXPECT_TRUE(h_.calls.empty());
    EXPECT_EQ(h_.delegate->statusMenu().syncStatusView().title(), "No sync folder");
    EXPECT_EQ(h_.delegate->statusMenu().icon(), "sync failure");
    // The drive mark alone is enough to let sync start; the hybrid mark stays unset.
    YVPreferences::setUsedDrive(true);
    h_.delegate->startSync();
    EXPECT_TRUE(h_.called("processAfterLoginFinish"));
}

TEST_F(LoginChain, OwnerMarkAbsentEqualOrOther)
{
    // Equal: used.
    ASSERT_TRUE(YVFileExtraPropertyHelper::pendingExraAttribute(root_.string(), "1001",
                                                                 YVSyncRootChange::kRootUserIdAttribute));
    finish();
    EXPECT_TRUE(h_.called("processAfterLoginFinish"));

    // Another user's root: alert, rows, failed items and the path cleared; the mark stays theirs.
    h_.calls.clear();
    // Replaces the 1001 used above while the login keeps that number, so the chain now compares
    // 2002 with 1001.
    ASSERT_TRUE(YVFileExtraPropertyHelper::pendingExraAttribute(root_.string(), "2002",
                                                                 YVSyncRootChange::kRootUserIdAttribute));
    finish();
    EXPECT_FALSE(h_.called("processAfterLoginFinish"));
    EXPECT_TRUE(h_.called("clearFileInfo"));
    EXPECT_TRUE(h_.called("removeAllFailedItems"));
    EXPECT_EQ(h_.count("syncFolderChangedAlert"), 1u);
    EXPECT_FALSE(YVPreferences::getUrlFormatRootDirectory());
    EXPECT_EQ(ownerMark(), "2002");
    EXPECT_FALSE(h_.delegate->haveShowAlert) << "cleared when the alert ends";
}

TEST_F(LoginChain, NoSyncRootPathWritesNoMarkAndGoesOn)
{
    // The folder stays on disk and only the preference goes, so the null mark below shows that
    // nothing was written to it.
    YVPreferences::removeUrlFormatRootDirectory();
    finish();
    EXPECT_TRUE(ownerMark().is_null());
    EXPECT_TRUE(h_.called("checkStorageSence"));
    EXPECT_TRUE(h_.called("checkRootFolderMissing"));
}

TEST_F(LoginChain, MissingRootFolderGoesToTheSharedRootQuestion)
{
    h_.missingRoot = YVSyncTarget::Share;
    h_.continueAnswer = 1000;
    finish();
    // More than one entry from this call on means that the chain did something after finding the
    // root missing.
    EXPECT_EQ(h_.from("checkRootFolderMissing").size() > 1, true);
    EXPECT_TRUE(h_.called("shareRootMissedAlert"));
    EXPECT_TRUE(h_.called("openPreferences"));
    // Exactly one: the chain stops at the question, and a second start would mean that it also
    // went on by itself.
    EXPECT_EQ(h_.count("processAfterLoginFinish"), 1u) << "started by the question's answer";
}

TEST_F(LoginChain, TwoMissingRootNoticesInARowShowOneAlert)
{
    platform::Notification note;
    note.name = "YVFirstLayerRootFolderChange";
    note.userInfo["sharedFolderName"] = std::string("/root/Shared");
    h_.delegate->dissmissedFirstLayerRootFolderLocation(note);
    // The queue has not run since the first notice, so work that one left there is still pending
    // when the second arrives.
    h_.delegate->dissmissedFirstLayerRootFolderLocation(note);
    h_.main.runPending();
    EXPECT_EQ(h_.count("shareRootMissedAlert"), 1u);
    EXPECT_EQ(h_.count("resetFinderStatus /root/Shared"), 1u);
    // The flag is down again once the queue has run, so it does not hold back a later notice.
    EXPECT_FALSE(h_.delegate->haveShowAlert);
}

// ---- The permission check

TEST_F(LoginChain, GuardNotRunningIsAProblemWithoutPrompt)
{
    h_.guardRunning = false;
    EXPECT_TRUE(h_.delegate->checkPermissionForHybrid(false));
    // A guard that is not running is reported without asking it anything.
    EXPECT_EQ(h_.guardQueries.load(), 0);
    EXPECT_FALSE(h_.called("securitySettingPrompt"));
    // The chain ends at the no-permission state.
    finish();
    EXPECT_FALSE(h_.called("processAfterLoginFinish"));
    EXPECT_EQ(h_.delegate->statusMenu().syncStatusView().title(), "Permission needed in the system settings");
}

TEST_F(LoginChain, LinkAvailableAndArmedIsNoProblem)
{
    EXPECT_FALSE(h_.delegate->checkPermissionForHybrid(false));
    // One check makes two queries when both answers are good. The number is read before the second
    // check, which would add to it.
    EXPECT_EQ(h_.guardQueries.load(), 2);
    EXPECT_EQ(h_.count("makeActivation"), 1u) << "made once, with alert NO too";
    // The same delegate remembers its activation, so asking with the alert on does not make
    // another.
    EXPECT_FALSE(h_.delegate->checkPermissionForHybrid(true));
    EXPECT_EQ(h_.count("makeActivation"), 1u);
}

TEST_F(LoginChain, FirstProblemRetriesTheActivationOnceLaterOnesPrompt)
{
    h_.armed = false;
    h_.activationSucceeds = false;
    EXPECT_FALSE(h_.delegate->checkPermissionForHybrid(true)) << "activation made by the alert: no retry";
    EXPECT_EQ(h_.count("makeActivation"), 1u);
    // Prompts are queued, so the queue has to run before their absence proves anything.
    h_.main.runPending();
    EXPECT_FALSE(h_.called("fullDiskPrompt"));
}

TEST_F(LoginChain, FirstProblemWithoutActivationRetriesWithTheTenSecondBound)
{
    h_.linkAvailable = false;
    h_.activationAnswers = false;
    EXPECT_FALSE(h_.delegate->checkPermissionForHybrid(false)) << "no activation result in time answers NO";
    EXPECT_EQ(h_.count("makeActivation with block"), 1u);
    // The harness records the length of each wait, which lets the ten-second bound be checked by
    // value.
    EXPECT_EQ(std::count(h_.waits.begin(), h_.waits.end(), 10s), 1);
    // Later: YES, and with alert YES the security-settings prompt as a main-queue task.
    EXPECT_TRUE(h_.delegate->checkPermissionForHybrid(false));
    h_.main.runPending();
    EXPECT_FALSE(h_.called("securitySettingPrompt"));
    EXPECT_TRUE(h_.delegate->checkPermissionForHybrid(true));
    EXPECT_FALSE(h_.called("securitySettingPrompt"));
    h_.main.runPending();
    EXPECT_EQ(h_.count("securitySettingPrompt"), 1u);
}

TEST_F(LoginChain, SuccessfulActivationChecksAgain)
{
    h_.armed = false;
    EXPECT_TRUE(h_.delegate->checkPermissionForHybrid(true) == false);
    h_.calls.clear();
    // A fresh delegate: nothing made yet, the retry's activation succeeds, the check runs again.
    h_.make();
    h_.armed = false;
    // The activation succeeds and the check runs a second time, but the guard is still not armed,
    // so the answer is now YES; a failed activation would have ended with NO.
    EXPECT_TRUE(h_.delegate->checkPermissionForHybrid(false));
    EXPECT_EQ(h_.count("makeActivation with block"), 1u);
    h_.main.runPending();
    EXPECT_FALSE(h_.called("fullDiskPrompt")) << "alert NO prompts nothing";
}

TEST_F(LoginChain, SilentPeerEndsEachQueryAtOneSecondAndTheLoopTurns)
{
    auto& chain = h_;
    // Shared ownership, because the thread inside the query can outlive the check and even this
    // function's locals.
    auto stuck = std::make_shared<std::atomic<bool>>(true);
    auto neighbours = chain.chain();
    neighbours.getESExtensionStatus = [stuck] {
        while (stuck->load())
            std::this_thread::sleep_for(10ms);
        return true;
    };
    h_.delegate->setLoginChainNeighbours(neighbours);
    h_.activationSucceeds = false;
    bool turned = false;
    // Nothing in this test runs the queue, so the task can only run if the check does so while it
    // waits.
    platform::MainQueue::shared().post([&turned] { turned = true; });
    // Real time is measured because the query really blocks; the upper limit of five seconds
    // leaves room for a slow machine.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(h_.delegate->checkPermissionForHybrid(false)) << "retried: no activation answer";
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(turned) << "the main queue ran while the query waited";
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    // Lets the blocked thread leave its loop, which would otherwise go on sleeping and checking
    // for the rest of the process.
    stuck->store(false);
}

} // namespace
