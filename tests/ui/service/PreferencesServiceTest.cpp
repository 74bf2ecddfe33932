// The preferences window of a signed-in program against the local drive service: it opens on the sync
// pane; applying a new root location moves the root with its contents and the next pass runs there; the
// devices list shows the service's other clients and logs one out there; "Send logs" stores the archive in
// the service's log storage.
#include "tests/e2e/E2EFixture.h"
#include "tests/ui/widgets/QtTestApplication.h"

#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVToastManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVToolTipsDetail.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/session/YVLoginNeighbours.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVHeadlessStart.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/model/YVPreferenceSwitches.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/widgets/YVDriveInfoView.h"
#include "app/ui/widgets/YVPreferenceWindow.h"
#include "app/ui/widgets/YVSetAlreadyLoginCell.h"
#include "app/ui/widgets/YVSetSelectView.h"
#include "app/ui/widgets/YVSyncSettingView.h"
#include "platform/process/UrlOpener.h"
#include "tests/foundation/TestHome.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

namespace {

using namespace e2etest;

// Runs the preferences window inside a signed-in, syncing program and checks its effects on disk,
// in the preferences and on the service. SetUp installs a Qt main queue and a recording URL
// opener; a test then calls signInAndSync() and, once that is through, openWindow(). Work finishes
// asynchronously, so tests pump Qt events until a condition holds instead of blocking. The
// program's managers are shared by the whole process, which is why TearDown puts their hooks back.
class PreferencesService : public E2E
{
protected:
    PreferencesService() : E2E(true) {}

    void SetUp() override
    {
        E2E::SetUp();
        platform::MainQueue::setShared(&mainQueue_);
        // Opened locations are recorded instead of launched; the test reads the list under the
        // same mutex.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return true;
        });
        YVHeadlessPush::installNeighbours();
    }
    void TearDown() override
    {
        // The window goes first, while the services it uses still run; push and sync end after it.
        window_.reset();
        YVHeadlessPush::end();
        // Sync is stopped only if it started, as a failed start leaves signInAndSync() early.
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
        YVLoginManager::defaultManager().setNeighbours(YVLoginNeighbours::defaults());
        YVLoginManager::defaultManager().setPushBroker(std::nullopt, std::nullopt);
        platform::UrlOpener::setOpener({});
        settleProgramWork();
        // The condition is never true, so this just runs the event loop for 100 ms and lets queued
        // work finish while the main queue is still installed.
        pump([] { return false; }, 100);
        // The queue is a member of this fixture, so the shared pointer must be cleared before the
        // fixture is destroyed.
        platform::MainQueue::setShared(nullptr);
    }

    static bool pump(const std::function<bool()>& done, int milliseconds = 20000)
    {
        return yvuitest::processEventsUntil(done, milliseconds);
    }

    // Signs in with push, as the login window's success does, and starts sync.
    void signInAndSync()
    {
        // The local variable hides the inherited method of the same name, hence the explicit this.
        auto options = this->options();
        options.mqtt = YVHeadlessOptions::ConnectTo{"localhost", static_cast<unsigned>(service_.brokerPort())};
        std::string error;
        YVHeadlessStart::installTaskExecutor();
        ASSERT_TRUE(YVHeadlessStart::start(options, session_, error)) << error;
        // Set right after the start succeeds, so TearDown stops the program even when a later step
        // here fails.
        started_ = true;
        push_ = std::make_unique<YVHeadlessPush>();
        push_->start(*options.mqtt, session_);
        // Waits for any result, not just for success, so a failed push is reported at once with
        // its detail instead of as a timeout.
        ASSERT_TRUE(pump([&] { return push_->outcome() != YVHeadlessPush::Outcome::Waiting; }));
        ASSERT_EQ(push_->outcome(), YVHeadlessPush::Outcome::Finished) << push_->detail();
        ASSERT_TRUE(YVHeadlessStart::beginSync(options.select, error)) << error;
        ASSERT_TRUE(pump([] { return YVHeadlessStart::isReadyForRequests(); }));
    }

    // The window with the program's services; the guard runs its rules here.
    void openWindow()
    {
        auto services = YVPreferenceServices::live();
        // Answers the permission question with a fixed yes, so the result does not depend on the
        // machine.
        services.fullDiskPermission = [] { return true; };
        window_ = std::make_unique<YVPreferenceWindow>(std::move(services));
        window_->setClosedHandler([this] { closed_ = true; });
        window_->show();
        ASSERT_NE(window_->settingView(), nullptr);
        // The model is changed and applied right after this, so its tabs have to be loaded first.
        ASSERT_TRUE(pump([&] { return window_->settingView()->model().allTabsLoaded(); }));
    }

    std::vector<std::string> linesBelow(const fs::path& root) { return e2etest::localTreeLines(root / kMyDriveName); }

    // Declared before push_ and window_, so it is destroyed after them.
    YVQtMainQueue mainQueue_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::unique_ptr<YVHeadlessPush> push_;
    std::unique_ptr<YVPreferenceWindow> window_;
    bool started_ = false;
    bool closed_ = false;
};

TEST_F(PreferencesService, ANewRootKeepsItsContentsAndTheNextPassRunsThere)
{
    const auto rootKey = control().personalRootKey();
    // Fifteen characters and the newline make the 16 bytes expected of the placeholder after the
    // move.
    control().makeFile(rootKey, "before.txt", "before the move\n");
    signInAndSync();
    ASSERT_TRUE(pump([&] { return localTreeLines() == serverTreeLines(); }))
        << ::testing::PrintToString(localTreeLines()) << "\n"
        << ::testing::PrintToString(serverTreeLines());

    openWindow();
    EXPECT_EQ(window_->currentIdentifier(), "syncSetting");
    EXPECT_EQ(window_->settingView()->syncPath(), syncRoot().string());

    const auto newRoot = home_.home() / "Elsewhere" / kRootName;
    // This only edits the window's model; the move itself starts with the OK click.
    window_->settingView()->model().setSyncPath(newRoot.string());
    // Must exist before the OK click, since a modal box would otherwise wait for a user. Dialogs
    // other than message boxes are declined with false.
    yvuitest::ModalAnswerer answerer([](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (!box)
            return false;
        box->buttons().front()->click();
        return true;
    });
    window_->okButttonClick();
    ASSERT_TRUE(pump([&] { return closed_; }));
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), newRoot.string());
    EXPECT_FALSE(fs::exists(syncRoot()));
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(newRoot.string()));
    // The placeholder of the old root moved along (online-only: its size, no data).
    EXPECT_EQ(fs::file_size(newRoot / kMyDriveName / "before.txt"), 16u);
    EXPECT_TRUE(holdsNoData(newRoot / kMyDriveName / "before.txt"));
    // Sync goes on at the new place: a file added on the service comes down there.
    control().makeFile(rootKey, "after.txt", "after the move\n");
    EXPECT_TRUE(pump([&] { return linesBelow(newRoot) == serverTreeLines(); }))
        << ::testing::PrintToString(linesBelow(newRoot));
    EXPECT_TRUE(fs::exists(newRoot / kMyDriveName / "after.txt"));
    // Checked again after the pass, because sync still using the old location could have created
    // it anew.
    EXPECT_FALSE(fs::exists(syncRoot()));

    // An unchanged apply opens the root and closes.
    closed_ = false;
    // Replaces the earlier window. closed_ was reset before it, or the wait below would end at
    // once on the first window's close.
    openWindow();
    window_->okButttonClick();
    ASSERT_TRUE(pump([&] { return closed_; }));
    std::lock_guard lock(mutex_);
    EXPECT_NE(std::find(opened_.begin(), opened_.end(), newRoot.string()), opened_.end());
}

TEST_F(PreferencesService, DevicesQuotaAndLogs)
{
    signInAndSync();
    // The program's own key goes into the list posted below; without it, the check that this
    // client is left out would prove nothing.
    const auto mine = YVLoginManager::defaultManager().getMqttClientkey().value_or("");
    ASSERT_FALSE(mine.empty());
    control().post("/logins", {{"list",
                                {{{"clientKey", mine}, {"clientIp", "10.0.0.5"}, {"loginDate", 1765789200000}},
                                 {{"clientKey", "other-1"}, {"clientIp", "10.0.0.6"}, {"loginDate", 1765789300000}},
                                 {{"clientKey", "other-2"}, {"clientIp", "10.0.0.7"}, {"loginDate", 1765789400000}}}}});
    openWindow();

    // The list shows the others, not this client; one is logged out on the service.
    window_->selectView().clickRow(0);
    // Three logins were posted and this client's own is left out, which leaves two.
    ASSERT_TRUE(pump([&] { return window_->loginArr().size() == 2; }));
    pump([] { return false; }, 50);
    auto cells = window_->loginCells();
    ASSERT_EQ(cells.size(), 2u);
    // With the own entry gone, the first cell is other-1, the login with address 10.0.0.6.
    EXPECT_TRUE(cells[0]->loginIPLabel()->text().startsWith(QStringLiteral("10.0.0.6")));
    cells[0]->logoutButton()->click();
    ASSERT_TRUE(pump([&] { return window_->loginArr().size() == 1; }));
    const auto left = control().get("/logins")["list"];
    // The service still counts this client: three logins less other-1 leaves two, while the window
    // shows one.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["clientKey"], mine);
    EXPECT_EQ(left[1]["clientKey"], "other-2");

    // The quota came from the service, off the GUI thread.
    window_->selectView().clickRow(3);
    ASSERT_TRUE(pump([&] { return window_->capacityLoaded(); }));
    auto& info = *window_->driveView();
    EXPECT_EQ(info.quotaDetails().text().contains(QStringLiteral("???")), false)
        << info.quotaDetails().text().toStdString();

    // "Send logs" stores the archive in the service's log storage.
    info.sendLogButtonClicked();
    // The button is disabled while sending, so its return to enabled marks the end. Checking this
    // first keeps the wait below from passing before anything was sent.
    EXPECT_FALSE(info.sendLogButton().isEnabled());
    ASSERT_TRUE(pump([&] { return info.sendLogButton().isEnabled(); }, 40000));
    std::vector<std::string> stored;
    // With the error_code overloads a missing directory ends the loop without throwing, and the
    // size check then reports it.
    std::error_code error;
    for (fs::recursive_directory_iterator it(data_.path() / "service/logs", error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file())
            stored.push_back(it->path().filename().string());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find("DriveLogs.zip"), std::string::npos) << stored[0];
    window_->closeWindow();
}

// Records the lock notices the engine's toasts post.
class RecordingNoticeCenter final : public YVUserNotificationManager
{
public:
    bool sendUserNotification(const YVCacheUserNotificationObject&) override
    {
        // Counts calls only; the notice's content plays no part.
        ++locks;
        return true;
    }
    int locks = 0;
};

TEST(PreferenceLockSwitch, LockNoticesOffSilenceTheEnginesLockToasts)
{
    yvtest::TestHome home;
    RecordingNoticeCenter center;
    // The center lives on the stack, so it has to be unregistered before the test returns.
    YVUserNotificationManager::setDefaultCenter(&center);
    const auto lock = YVToolTipsDetail::tooltipsWithUser("ann", "plan.txt", YVToastManager::kFileLock);
    YVToastManager::sharedManager().toastTooltips(lock);
    EXPECT_EQ(center.locks, 1);
    YVPreferenceSwitches::store(YVPreferenceSwitches::kLockNotification, false);
    // The same toast is sent three times and only the switch changes, so the count goes 1, 1, 2.
    YVToastManager::sharedManager().toastTooltips(lock);
    EXPECT_EQ(center.locks, 1);
    YVPreferenceSwitches::store(YVPreferenceSwitches::kLockNotification, true);
    YVToastManager::sharedManager().toastTooltips(lock);
    EXPECT_EQ(center.locks, 2);
    YVUserNotificationManager::setDefaultCenter(nullptr);
}

} // namespace
