/*
 * Builds a real application delegate on a manual clock and a pumped main queue, so that a login
 * test can drive it and compare what it asked for. A test sets the answer fields, calls make(),
 * acts on the delegate, runs the main queue and reads calls, messages and waits. The neighbours'
 * lambdas hold a pointer to the harness and read its fields when they are called, so an answer can
 * still change after make(). The harness must therefore outlive the delegate, which its destructor
 * takes down before the shared clock and queue are given back.
 */
#pragma once

// The application delegate with recording neighbours for its login requests, login outcomes and post-login
// chain: every call is a line in calls(), answers come from the fields.
#include "app/shell/YVAppDelegate.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include "tests/shell/QuietMenuFacts.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/TempDir.h"

#include "platform/core/MainQueue.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace logintest {

// One home for the program: the preferences and the logs keep their first paths.
inline void useLoginTestHome()
{
    yvtest::programHome();
}

// Keeps the running state and drops the interval and the callback, so the menu model's icon timer
// never ticks during a test.
class StillTimer final : public YVIconTimer
{
public:
    void start(std::chrono::milliseconds, std::function<void()>) override { valid_ = true; }
    void stop() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    bool valid_ = false;
};

class LoginChainHarness
{
public:
    LoginChainHarness()
    {
        // Both are in place before make() builds a delegate, so time asked of the shared clock and
        // blocks posted to the shared queue meet these two.
        platform::Clock::setShared(&clock);
        platform::MainQueue::setShared(&main);
    }
    ~LoginChainHarness()
    {
        // The delegate goes first, while its clock and queue are still shared. The blocks it left
        // behind then run with the harness's fields still alive, as members are destroyed only
        // after this body.
        delegate.reset();
        main.runPending();
        // Without the reset the shared pointers would dangle once the members below are gone.
        platform::MainQueue::setShared(nullptr);
        platform::Clock::setShared(nullptr);
    }

    // A second call replaces the delegate, so a reference from an earlier call is invalid
    // afterwards.
    yvshell::YVAppDelegate& make()
    {
        // The menu model is built before delegate is first assigned, so a login status asked for
        // during that construction is 0 instead of a null dereference.
        auto facts = quietMenuFacts([this] { return delegate ? delegate->loginStatus() : 0; }, true, false);
        YVLaunchNeighbours launch;
        launch.isNetworkReachable = [this] { return reachable.load(); };
        // Records the same line as showLoginPageWith in chain(), so count("loginPage") covers both
        // ways to the page. The empty string keeps messages at one entry per page shown.
        launch.loginYorvi = [this] {
            calls.push_back("loginPage");
            messages.push_back("");
        };
        // No permission missing, a root on disk, settings present and nothing failed: a click on
        // the status row has nothing to do.
        yvshell::YVAppDelegate::RowClickFacts row;
        row.checkPermissionForHybrid = [] { return false; };
        row.syncRootExistsOnDisk = [] { return true; };
        row.isSyncSettingListEmpty = [] { return false; };
        row.isExistSyncFailedItem = [] { return false; };
        delegate = std::make_unique<yvshell::YVAppDelegate>(
            yvshell::YVShellSettings{}, std::move(launch),
            std::make_unique<YVMainMenuModel>(std::move(facts), std::make_unique<StillTimer>(), false),
            std::move(row));
        delegate->setLoginChainNeighbours(chain());
        delegate->awakeFromNib();
        return *delegate;
    }

    // The name is captured by value, because callers pass temporaries that are gone when the
    // returned function runs.
    std::function<void()> record(const std::string& name)
    {
        return [this, name] { calls.push_back(name); };
    }
    // Lines are compared whole, arguments included: after "setupDatabase ann 1001",
    // count("setupDatabase") is 0.
    size_t count(const std::string& name) const { return std::count(calls.begin(), calls.end(), name); }
    bool called(const std::string& name) const { return count(name) > 0; }
    // The recorded calls from the first of `name` on, empty when none.
    std::vector<std::string> from(const std::string& name) const
    {
        const auto at = std::find(calls.begin(), calls.end(), name);
        return {at, calls.end()};
    }

    // Neighbours that take a callback answer it before they return, except showNoticePopup, which
    // keeps it, and makeActivation, which may drop it.
    YVLoginChainNeighbours chain()
    {
        YVLoginChainNeighbours n;
        n.showLoginPageWith = [this](const std::optional<std::string>& message) {
            calls.push_back("loginPage");
            // A missing message and an empty one both read as "" here.
            messages.push_back(message.value_or(""));
        };
        n.ssoLoginOut = record("ssoLoginOut");
        n.logoutDidFinish = record("logoutDidFinish");
        n.handOverLogin = [this](const YVLogin& login) { calls.push_back("handOver " + login.userID()); };
        n.getAdminConfig = record("getAdminConfig");
        n.activate = record("activate");
        n.getSignInNotices = [this](std::function<void(const std::optional<YVNoticeInfo>&)> answer) {
            calls.push_back("getSignInNotices");
            answer(noticeInfo);
        };
        // Plain questions like this one leave no line in calls, so how often the delegate asks
        // does not change an expected sequence.
        n.shouldShowNoticePop = [this](const std::optional<YVNoticeModel>&) { return showNoticePop; };
        n.isNoticePopupOpen = [this] { return noticePopupOpen; };
        n.raiseNoticePopup = record("raiseNoticePopup");
        n.showNoticePopup = [this](const YVNoticeModel&, std::function<void()> cancelUpdate) {
            calls.push_back("showNoticePopup");
            // Stored, not run: the test decides when, or whether, the popup's block is called.
            cancelUpdateBlock = std::move(cancelUpdate);
        };
        n.reloadReadNoticeList = record("reloadReadNoticeList");
        n.showAlertOnLoginWindow = [this](const std::string& text) { calls.push_back("loginWindowAlert " + text); };
        n.showReadOnlySheet = [this](const std::string& title, const std::string&, const std::string&) {
            calls.push_back("readOnlySheet " + title);
        };
        n.openPolicyPage = record("openPolicyPage");
        n.connectSystemExtensionIfNeed = record("connectSystemExtensionIfNeed");
        n.stopSyncTask = record("stopSyncTask");
        n.setupDatabase = [this](const std::string& loginId, const std::string& idNo) {
            calls.push_back("setupDatabase " + loginId + " " + idNo);
            return true;
        };
        n.hasPrivateFolder = [this] { return hasPrivateFolder; };
        n.removePrivateFolder = record("removePrivateFolder");
        n.startMigrationFileTask = [this] {
            calls.push_back("startMigrationFileTask");
            return migrationSucceeds;
        };
        n.checkShareFolderNeedMigrate = [this] { return shareFoldersToMigrate; };
        n.startMigrateShareFolder = [this](std::function<void(std::int64_t, std::int64_t)> progress,
                                           std::function<void(bool)> complete) {
            calls.push_back("startMigrateShareFolder");
            // Equal numbers, so forwarding them unchanged gives "migrateProgress 2/2" whichever
            // comes first.
            progress(2, 2);
            complete(true);
        };
        n.openMigrateWindow = record("openMigrateWindow");
        // The total comes first as an argument but last in the line: total 5 and done 2 give
        // "migrateProgress 2/5".
        n.updateMigrateProgress = [this](std::int64_t total, std::int64_t done) {
            calls.push_back("migrateProgress " + std::to_string(done) + "/" + std::to_string(total));
        };
        n.closeMigrateWindow = record("closeMigrateWindow");
        n.reloadSyncConfig = record("reloadSyncConfig");
        n.clearFileInfo = record("clearFileInfo");
        n.removeAllFailedItems = record("removeAllFailedItems");
        n.checkStorageSence = record("checkStorageSence");
        n.checkRootFolderMissing = [this](std::function<void(YVSyncTarget, bool)> completion) {
            calls.push_back("checkRootFolderMissing");
            // An empty missingRoot answers (Unknown, false); a set one answers with its target and
            // true.
            completion(missingRoot.value_or(YVSyncTarget::Unknown), missingRoot.has_value());
        };
        n.processAfterLoginFinish = record("processAfterLoginFinish");
        n.turnOnFinderSyncExtension = record("turnOnFinderSyncExtension");
        n.clearFinderSyncStatus = record("clearFinderSyncStatus");
        n.resetFinderStatus = [this](const std::string& path) { calls.push_back("resetFinderStatus " + path); };
        n.loadDocumentViewerConfig = record("loadDocumentViewerConfig");
        n.openWelcomeWindow = record("openWelcomeWindow");
        n.openPreferences = record("openPreferences");
        n.showSyncFolderChangedAlert = [this](const std::string&, const std::string&, const std::string&,
                                              const std::string&) {
            calls.push_back("syncFolderChangedAlert");
            return syncFolderAlertAnswer;
        };
        n.showShareRootMissedAlert = record("shareRootMissedAlert");
        n.showContinueSetingAlert = [this] {
            calls.push_back("continueSetingAlert");
            return continueAnswer;
        };
        n.isSystemExtensionRunning = [this] { return guardRunning; };
        // Asked on a worker thread: counted, not recorded.
        n.getESExtensionStatus = [this] {
            ++guardQueries;
            return linkAvailable.load();
        };
        n.getFullDiskPermissionStatus = [this] {
            ++guardQueries;
            return armed.load();
        };
        // With a block and activationAnswers set, the answer comes at once. With activationAnswers
        // false the block is dropped, and a caller waiting for it runs into its bound.
        n.makeActivation = [this](std::function<void(bool)> block) {
            calls.push_back(block ? "makeActivation with block" : "makeActivation");
            if (block && activationAnswers)
                block(activationSucceeds);
        };
        n.showSecuritySettingPrompt = [this] {
            calls.push_back("securitySettingPrompt");
            return 0;
        };
        n.showFullDiskPrompt = [this] {
            calls.push_back("fullDiskPrompt");
            return 0;
        };
        // The bound is recorded as asked, then cut: 10 s waits at most 1500 ms, while 200 ms stays
        // 200. The queue runs meanwhile, so a block posted by a worker can make done() true.
        n.waitKeepingLoop = [this](const std::function<bool()>& done, std::chrono::milliseconds bound) {
            waits.push_back(bound);
            // The activation's 10 s are recorded, not waited for.
            return main.runUntil(done, std::min(bound, std::chrono::milliseconds(1500)));
        };
        return n;
    }

    platform::ManualClock clock;
    platform::PumpedMainQueue main;
    std::unique_ptr<yvshell::YVAppDelegate> delegate;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::vector<std::chrono::milliseconds> waits;

    std::optional<YVNoticeInfo> noticeInfo;
    bool showNoticePop = false;
    bool noticePopupOpen = false;
    // Empty until showNoticePopup has run; calling it before that throws std::bad_function_call.
    std::function<void()> cancelUpdateBlock;
    bool hasPrivateFolder = true;
    bool migrationSucceeds = true;
    bool shareFoldersToMigrate = false;
    // Empty means that no root is missing.
    std::optional<YVSyncTarget> missingRoot;
    int syncFolderAlertAnswer = 1001;
    int continueAnswer = 1001;
    bool guardRunning = true;
    // Atomic, since a worker may read the answer while the test changes it.
    std::atomic<bool> linkAvailable{true};
    std::atomic<bool> armed{true};
    std::atomic<int> guardQueries{0};
    // When false, activationSucceeds is never read.
    bool activationAnswers = true;
    std::atomic<bool> reachable{true};
    bool activationSucceeds = true;
};

} // namespace logintest
