// The preferences window offscreen: what it offers by variant, leaving the sync pane with changes, the
// apply flows over real folders (the root made, moved and stored; the engine's start recorded), the
// switches and their settings, the logged-in devices, the information pane's figures and a screenshot of
// each pane.
#include "QtTestApplication.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/rest/YVLoginDevice.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/model/YVPreferenceSwitches.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVDriveInfoView.h"
#include "app/ui/widgets/YVFAQView.h"
#include "app/ui/widgets/YVFoodter.h"
#include "app/ui/widgets/YVPreferenceWindow.h"
#include "app/ui/widgets/YVSetAlreadyLoginCell.h"
#include "app/ui/widgets/YVSetSelectCell.h"
#include "app/ui/widgets/YVSetSelectView.h"
#include "app/ui/widgets/YVSyncSettingView.h"
#include "platform/channel/PortListener.h"
#include "platform/core/NotificationCenter.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/BackgroundWork.h"
#include "tests/support/TempDir.h"
#include "tests/ui/model/SyncTreeFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace yvsynctreetest;

// 1,073,741,824 bytes. The LL suffix makes the whole product 64 bits wide, so multiples such as 10
// * kGiB do not overflow an int.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// Every device gets the same login date, so tests tell devices apart by key and address alone. An
// empty key is accepted too, and the fixture uses one for the device that cannot be logged out.
YVLoginDevice device(const std::string& key, const std::string& ip)
{
    return YVLoginDevice::decode({{"clientKey", key}, {"clientIp", ip}, {"loginDate", 1765789200000}}).value();
}

// Everything the window did outside itself.
struct Recorded
{
    // Taken by add, copy and the startSync service. It is not recursive, so a test that holds it
    // to read syncStarts must not call copy meanwhile. The kickouts are written under the
    // fixture's devicesMutex_ instead.
    std::mutex mutex;
    std::vector<std::string> urls;
    int rootsOpened = 0;
    std::vector<std::string> engine;
    std::vector<nlohmann::json> syncStarts;
    // The key and the option of each kick-out. The option is empty when one device is logged out
    // and "A" when the automatic log-out sends the others away.
    std::vector<std::pair<std::string, std::optional<std::string>>> kickouts;
    std::vector<std::string> notices;
    std::string clipboard;
    int guardActivations = 0;
    int logUploads = 0;

    // The list must be one of this object's own vectors, because the lock taken here protects
    // nothing else.
    void add(std::vector<std::string>& list, std::string entry)
    {
        std::lock_guard lock(mutex);
        list.push_back(std::move(entry));
    }
    // Returns a copy, so the caller can compare it after the lock has been released while other
    // threads go on adding.
    std::vector<std::string> copy(const std::vector<std::string>& list)
    {
        std::lock_guard lock(mutex);
        return list;
    }
};

// Each test gets a home folder, main queue and guard socket of its own. A test sets the members it
// cares about, calls open() to build a window over services(), acts on it, and then reads
// recorded_, asked_ and closed_ to see what the window did. Folder moves and preferences are real
// inside the test home, while the engine, the browser and the session are lambdas that only record
// or answer.
class PreferenceWindow : public ::testing::Test
{
protected:
    PreferenceWindow()
    {
        platform::MainQueue::setShared(&mainQueue_);
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
        root_ = home_.root() / "Downloads/Kalto Pemra Drive";
        // The folder matches the one row that syncSettingList returns, so the stored selection
        // names a folder that exists on disk.
        fs::create_directories(root_ / "My Drive.localized/a");
        // Its presence under the new or the old root later shows whether a move carried the
        // contents along. The temporary stream closes the file at the end of the statement.
        std::ofstream(root_ / "My Drive.localized/a/f.txt") << "kept";
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        // From here on the guard questions go to the test's own socket, which answers only while
        // syncGuardPeer keeps a listener on it.
        YVESConnector::setShared(&guardConnector_);
    }
    ~PreferenceWindow() override
    {
        // The click statistics' work and requests post to the main queue: they end before it goes.
        EXPECT_TRUE(yvtest::settleBackgroundWork(std::chrono::milliseconds(0)));
        EXPECT_TRUE(yvtest::settleRequests());
        // The shared pointers are cleared in the body because the members they point to are
        // destroyed right after it. The connector is withdrawn before the peer it talks to goes.
        YVESConnector::setShared(nullptr);
        guardPeer_.reset();
        platform::MainQueue::setShared(nullptr);
    }

    // Most of the lambdas capture the fixture and read its members when they are called, so a test
    // can change a flag, the quota or the devices even after the window has been built. It also
    // means that the window must not outlive the fixture.
    YVPreferenceServices services()
    {
        YVPreferenceServices s;
        s.facts.isLoggedIn = [this] { return loggedIn_; };
        s.facts.isForceUpdateOn = [this] { return forceUpdate_; };
        s.facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
        // One stored row, folder "a". It is the selection that the window compares with, so
        // ticking "b" counts as a change and discarding the change leads back to "a".
        s.facts.syncSettingList = [] {
            std::vector<YVLocalSyncInfo> rows(1);
            rows[0].setServerPath("/My Drive.localized/a");
            return rows;
        };
        s.facts.now = [] { return std::string("12/15 09:00"); };
        s.info.facts = [this] {
            YVDriveInfoModel::Facts facts;
            // Logged out, the account stays unset rather than becoming an empty text.
            if (loggedIn_)
                facts.account = "user@example.com";
            facts.osVersion = "Linux 6.8";
            facts.releaseVersion = "3.2.0";
            facts.buildVersion = "57";
            facts.diskSize = 500'000'000'000;
            facts.diskFree = 125'000'000'000;
            facts.language = language_;
            return facts;
        };
        s.info.isLoggedIn = [this] { return loggedIn_; };
        // The success callback runs on a thread of its own, so the window has to bring the answer
        // back to the main thread before it touches a widget. The failure callback is left unnamed
        // and is not called.
        s.info.uploadLogs = [this](std::function<void()> success, std::function<void()>) {
            ++recorded_.logUploads;
            std::thread(success).detach();
        };
        s.info.notify = [this](const std::string& text) { recorded_.add(recorded_.notices, text); };
        s.info.copyToClipboard = [this](const std::string& text) { recorded_.clipboard = text; };
        s.info.checkUpdate = [this](std::function<void(std::optional<YVNoticeModel>)> answer) {
            // Posted rather than called, so the answer arrives after the asking code has returned.
            // The notice is copied into the closure at the moment of asking, and a later change of
            // updateNotice_ does not reach this answer.
            platform::MainQueue::shared().post([answer, notice = updateNotice_] { answer(notice); });
        };
        s.info.showUpdateNotice = [this](const YVNoticeModel& notice, QWidget& window) {
            shownUpdates_.push_back(notice.noticeUuid());
            EXPECT_TRUE(window.isWindow());
        };
        s.makeSyncPane = [](const std::string& root, const std::vector<YVLocalSyncInfo>& rows) {
            YVSyncSettingFacts facts;
            facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
            facts.hasPersonalStorage = [] { return true; };
            facts.unsyncedFiles = [] { return std::set<std::string>{}; };
            facts.failItems = [] { return std::vector<YVFailItemInfo>{}; };
            // My Drive gets "a" ticked and "b" without a status of its own, whatever rows are
            // passed in; the other targets get an empty tree. The ticks here must agree with the
            // row from syncSettingList, or an untouched window would already differ from its
            // stored selection.
            facts.loadRoot = [](YVSyncTarget target, const std::vector<YVLocalSyncInfo>&) {
                if (target != YVSyncTarget::Personal)
                    return YVSyncTree::makeRoot(target, {});
                return YVSyncTree::makeRoot(target, list(record(YVTreeRecordType::Folder, "a", "/a", YVCheckStatus::On),
                                                         record(YVTreeRecordType::Folder, "b", "/b")));
            };
            // No folder has children, so "a" and "b" are the whole tree and ticking both covers
            // all of My Drive.
            facts.loadLevel = [](YVSyncTarget, const std::string&, const std::string&, const std::string&,
                                 YVCheckStatus, const std::vector<YVLocalSyncInfo>&) {
                return std::make_pair(std::vector<std::unique_ptr<TreeRecord>>{}, false);
            };
            // Every path reports the same volume type and none counts as a special folder, so
            // these two facts do not tell a new root from the old one. The stored root is read
            // from the preferences on each call, so it follows a move.
            YVSyncRootLocationFacts location;
            location.volumeType = [](const std::string&) { return std::int64_t{0}; };
            location.isSpecialFolder = [](std::string_view) { return false; };
            location.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
            location.locationRootName = [] { return std::string("Kalto Pemra Drive"); };
            location.fixedName = "Kalto Pemra Drive";
            return std::make_unique<YVSyncSettingView>(
                std::make_unique<YVSyncSettingModel>(root, rows, std::move(facts)), std::move(location));
        };
        s.loadCapacityInfo = [this] { return quota_; };
        // The list is copied under the lock and handed over by value. The thread therefore holds
        // no lock while it runs done, and later changes to devices_ do not reach an answer already
        // on its way.
        s.loginList = [this](std::function<void(std::vector<YVLoginDevice>)> done) {
            std::vector<YVLoginDevice> list;
            {
                std::lock_guard lock(devicesMutex_);
                list = devices_;
            }
            // As the session answers: on another thread.
            std::thread([done, list] { done(list); }).detach();
        };
        // With an option every device goes, without one only those with the given key. From the
        // default list, key "k-1" without an option leaves the device that has no key. The done
        // callback runs after the lock is released, because it may fetch the list again and
        // loginList takes the same mutex.
        s.kickout = [this](const std::string& key, const std::optional<std::string>& option,
                           std::function<void()> done) {
            {
                std::lock_guard lock(devicesMutex_);
                recorded_.kickouts.emplace_back(key, option);
                std::erase_if(devices_, [&](const YVLoginDevice& d) { return option || d.clientKey() == key; });
            }
            done();
        };
        // The guard questions as the program asks them, answered by the stand-in guard peer.
        s.fullDiskPermission = [] { return YVCoreSyncController::sharedInstance().getFullDiskPermissionStatus(); };
        s.extensionStatus = [] { return YVCoreSyncController::sharedInstance().getESExtensionStatus(); };
        // Answers with 1000 at once and shows no sheet. The entry goes into the engine list, so a
        // test can see in one place that the question came and whether a stop or start followed
        // it.
        s.askSystemExtensionConfig = [this] {
            recorded_.add(recorded_.engine, "guard question");
            return 1000;
        };
        s.activateGuard = [this] { ++recorded_.guardActivations; };
        s.openFullDiskAccessSetting = [this] { recorded_.add(recorded_.urls, "full disk pane"); };
        s.openSecurityPrivacySetting = [this] { recorded_.add(recorded_.urls, "security pane"); };
        s.openUrl = [this](const std::string& url) {
            recorded_.add(recorded_.urls, url);
            return true;
        };
        s.openGuide = [this] { recorded_.add(recorded_.urls, "guide"); };
        s.openRoot = [this] { ++recorded_.rootsOpened; };
        // The live facts do the real work on folders and preferences. The two engine calls are
        // replaced afterwards, since assigning live() later would overwrite them and reach the
        // real engine.
        s.rootChange = YVSyncRootChange::Facts::live();
        s.rootChange.stopSync = [this] { recorded_.add(recorded_.engine, "stop"); };
        s.rootChange.restartSync = [this] { recorded_.add(recorded_.engine, "restart"); };
        // Takes the mutex itself because two lists change in one step, so a reader who sees
        // "start" also finds its selection. Calling add here would lock the same mutex twice.
        s.startSync = [this](const nlohmann::json& selection, const std::vector<std::string>&) {
            std::lock_guard lock(recorded_.mutex);
            recorded_.syncStarts.push_back(selection);
            recorded_.engine.push_back("start");
        };
        return s;
    }

    // The stand-in guard on a socket of the test's own: it listens while `guardAnswers_` is set and answers
    // the full-disk question with `guardRuns_`.
    void syncGuardPeer()
    {
        // Without a listener the question finds nobody on the socket, which differs from a guard
        // that answers "0". The test of the apply flow without the guard relies on telling the two
        // apart.
        if (!guardAnswers_) {
            guardPeer_.reset();
            return;
        }
        // A listener that already runs is kept. Its handler reads guardRuns_ anew for each
        // message, so changing that flag needs no new socket.
        if (guardPeer_)
            return;
        platform::ListenerOptions options;
        options.socketPath = guardSocket_.string();
        auto listener = platform::PortListener::listenWithSource(
            SystemExtensionSupports::XPC_CONNECTION_KEY,
            [this](const platform::PeerMessageSource&, const std::optional<std::string>&, std::int32_t message) {
                // "1" says that the guard has full disk access and "0" that it has not. Other
                // messages get an empty answer.
                if (message == SystemExtensionSupports::GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS)
                    return std::string(guardRuns_ ? "1" : "0");
                return std::string();
            },
            options);
        // A failed ASSERT leaves only this function, so open() would go on without a peer and the
        // test is marked as failed.
        ASSERT_TRUE(listener) << listener.error().message;
        guardPeer_ = std::move(listener.value());
    }

    // Returns a window that has finished loading, so tests can act without waiting first. The peer
    // is brought in line with guardAnswers_ before the window is built, since the window may put
    // its guard questions early. A test must therefore set its flags before it calls this.
    std::unique_ptr<YVPreferenceWindow> open()
    {
        syncGuardPeer();
        auto window = std::make_unique<YVPreferenceWindow>(services());
        // Only ever sets the flag. A test that opens several windows and looks at closed_ has to
        // reset it in between.
        window->setClosedHandler([this] { closed_ = true; });
        window->show();
        QApplication::processEvents();
        // Without a sync pane, as when logged out, there are no trees to wait for. Ticking a
        // folder before its tree has loaded would have nothing to act on.
        if (auto* pane = window->settingView()) {
            EXPECT_TRUE(yvuitest::processEventsUntil([&] { return pane->model().allTabsLoaded(); }));
        }
        EXPECT_TRUE(yvuitest::processEventsUntil([&] { return window->capacityLoaded(); }));
        // One more pass, so that whatever the finished loading has queued for the widgets is done
        // before the test looks at them.
        QApplication::processEvents();
        return window;
    }

    // Answers the next sheet with the button of `buttonKey`; the sheet's informative text is kept.
    std::unique_ptr<yvuitest::ModalAnswerer> answerWith(const std::string& buttonText)
    {
        // The handler returns false for a modal that is no message box or lacks the button, which
        // leaves it unanswered, and true once it has clicked. Buttons are matched by their exact
        // visible text. The caller must keep the returned object alive for as long as sheets are
        // expected; while it lives it answers more than one.
        return std::make_unique<yvuitest::ModalAnswerer>([this, buttonText](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            if (!box)
                return false;
            for (auto* button : box->buttons()) {
                if (button->text().toStdString() == buttonText) {
                    // Stored before the click, because the click ends the sheet and lets the
                    // window carry on. A test waiting on asked_ then finds the text in place.
                    asked_.push_back(box->informativeText().toStdString());
                    button->click();
                    return true;
                }
            }
            return false;
        });
    }

    // Ticks "b" in My Drive: the selection differs from the stored one.
    static void tickB(YVPreferenceWindow& window)
    {
        // Needs a window with a sync pane, so one that is logged in and not held back by a forced
        // update.
        auto& model = window.settingView()->model();
        auto& tree = *model.tree(YVSyncTarget::Personal);
        model.click(YVSyncTarget::Personal, at(tree, "b"));
        // The selection is worked out apart from the click, so reading it without this wait could
        // still give the old one. If the wait fails, the ASSERT leaves only this helper.
        ASSERT_TRUE(model.waitForSelection(std::chrono::seconds(5)));
    }

    static void screenshot(QWidget& window, const char* name)
    {
        // Lets pending layout and painting finish, so the picture shows the state just reached.
        QApplication::processEvents();
        const auto image = window.grab().toImage();
        fs::create_directories(YV_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QString::fromStdString(std::string(YV_SCREENSHOT_DIR "/") + name)));
        EXPECT_TRUE(yvuitest::rendered(image));
    }

    // Declared first and so destroyed last, which keeps the test's folders in place while the
    // other members go.
    yvtest::TestHome home_;
    YVQtMainQueue mainQueue_;
    fs::path root_;
    bool loggedIn_ = true;
    bool forceUpdate_ = false;
    std::string language_ = "ja_JP";
    // The whole and the used part: 10,737,418,240 and 2,684,354,560 bytes, a quarter used. In
    // decimal units that reads 10.7 GB with 8.1 GB left. An empty optional means that the quota is
    // unknown.
    std::optional<YVDriveInfoModel::Quota> quota_ = YVDriveInfoModel::Quota{10 * kGiB, 10 * kGiB / 4};
    // Atomic, as is the next flag, so the listener's handler may read it on another thread while
    // the test changes it.
    std::atomic<bool> guardRuns_{true};
    std::atomic<bool> guardAnswers_{true};
    // The next two members are initialised from this one, the socket path from the folder and the
    // connector from the path, so their order must stay as it is.
    yvtest::TempDir guardFolder_{"yvguardpeer"};
    fs::path guardSocket_ = guardFolder_ / "guard.sock";
    // The check accepts every peer, because the one at the other end is the listener this fixture
    // opens.
    YVESConnector guardConnector_{guardSocket_.string(), [](const platform::PeerCredentials&) { return true; }};
    std::unique_ptr<platform::PortListener> guardPeer_;
    std::mutex devicesMutex_;
    // One device with a key and one without, so the list shows both an enabled and a disabled
    // log-out button.
    std::vector<YVLoginDevice> devices_{device("k-1", "10.0.0.7"), device("", "10.0.0.8")};
    Recorded recorded_;
    std::vector<std::string> asked_;
    bool closed_ = false;
    std::optional<YVNoticeModel> updateNotice_;
    std::vector<std::string> shownUpdates_;
};

TEST_F(PreferenceWindow, WhatItOffersByVariant)
{
    struct Case
    {
        const char* name;
        bool loggedIn;
        bool forceUpdate;
        int rows;
        bool footer;
        int listHeight;
        std::string firstPane;
    };
    // A row takes 47 pixels, so 188 is the height of four. With a forced update the list keeps
    // that height although it offers a single row.
    const Case cases[] = {
        {"logged out", false, false, 1, false, 47, "info"},
        {"forced update", true, true, 1, false, 188, "info"},
        {"logged in", true, false, 4, true, 188, "syncSetting"},
    };
    for (const auto& c : cases) {
        // Both flags are set before the window is built, since they decide which rows, footer and
        // first pane it offers.
        loggedIn_ = c.loggedIn;
        forceUpdate_ = c.forceUpdate;
        auto window = open();
        auto& sidebar = window->selectView();
        EXPECT_EQ(sidebar.tableView().count(), c.rows) << c.name;
        EXPECT_EQ(sidebar.footerView() != nullptr, c.footer) << c.name;
        EXPECT_EQ(sidebar.tableView().height(), c.listHeight) << c.name;
        EXPECT_EQ(window->currentIdentifier(), c.firstPane) << c.name;
        // When only the information row is offered it is row 0. Logged in, the first pane is the
        // sync pane, which sits at row 1 below the general one.
        const int highlighted = c.firstPane == "info" ? 0 : 1;
        EXPECT_TRUE(sidebar.cell(highlighted)->isHighlighted()) << c.name;
        // Each row is named as it reads, for those who cannot see it.
        for (int row = 0; row < sidebar.tableView().count(); ++row)
            EXPECT_EQ(sidebar.tableView().item(row)->data(Qt::AccessibleTextRole).toString().toStdString(),
                      sidebar.options()[static_cast<std::size_t>(row)].title)
                << c.name;
        // Only the offered panes can be shown.
        EXPECT_EQ(window->contentViewForIdentifier("general") != nullptr, c.footer) << c.name;
        window->closeWindow();
    }
}

TEST_F(PreferenceWindow, LeavingTheSyncPaneWithChangesAsks)
{
    auto window = open();
    // The ticked folder is the unsaved change that makes the window ask. The last part of the test
    // moves without one and gets no question.
    tickB(*window);
    auto& sidebar = window->selectView();
    // "Cancel" keeps the sync pane and its changes.
    {
        // The inner scope ends this answerer before the next one is made, so the two with
        // different buttons are not active together.
        const auto answerer = answerWith("Cancel");
        sidebar.clickRow(3);
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !asked_.empty(); }));
    }
    EXPECT_EQ(asked_.back(), YVPreferenceText::text("Setting_save_tabmoving"));
    // The click on row 3 had already been made, so the sidebar has to return to row 1 along with
    // the pane.
    EXPECT_EQ(window->currentIdentifier(), "syncSetting");
    EXPECT_EQ(sidebar.selectRow(), 1);
    EXPECT_EQ(sidebar.style(), 1);
    // Both folders ticked: the selection is My Drive as a whole.
    EXPECT_EQ(window->settingView()->model().selectedFolders().front().fullPath, "/My Drive.localized");

    // "OK" discards them and moves on.
    {
        const auto answerer = answerWith("OK");
        sidebar.clickRow(3);
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return asked_.size() == 2; }));
    }
    EXPECT_EQ(window->currentIdentifier(), "info");
    EXPECT_EQ(sidebar.lastType(), 3);
    EXPECT_TRUE(sidebar.cell(3)->isHighlighted());
    // Back to the stored selection: the tick on "b" is gone and only "a" is left.
    EXPECT_EQ(window->settingView()->model().selectedFolders().front().fullPath, "/My Drive.localized/a");

    // Without changes the move happens at once.
    sidebar.clickRow(1);
    sidebar.clickRow(0);
    EXPECT_EQ(window->currentIdentifier(), "general");
    // Still the two questions from before, so leaving the sync pane unchanged raised no third one.
    EXPECT_EQ(asked_.size(), 2u);
    window->closeWindow();
}

// Nothing changed: the window closes, and no file manager opens.
TEST_F(PreferenceWindow, AnUnchangedApplyCloses)
{
    auto window = open();
    window->okButttonClick();
    // Closing is reported through the closed handler, so the test waits for that instead of
    // assuming it happens within the click.
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return closed_; }));
    EXPECT_EQ(recorded_.rootsOpened, 0);
    EXPECT_TRUE(recorded_.copy(recorded_.engine).empty());
    EXPECT_TRUE(window->model().logArray().empty()) << "the trail was written at close";
}

// "b" on and "a" off: one question, which names "a", and sync starts with "b" in the same sync folder, opening no
// file manager.
TEST_F(PreferenceWindow, TurningAFolderOffIsAskedOnceByName)
{
    auto window = open();
    // "b" is ticked before "a" is cleared, so the selection goes from "a" to the whole drive to
    // "b" and is at no point empty.
    tickB(*window);
    auto& model = window->settingView()->model();
    auto& tree = *model.tree(YVSyncTarget::Personal);
    model.click(YVSyncTarget::Personal, at(tree, "a"));
    ASSERT_TRUE(model.waitForSelection(std::chrono::seconds(5)));
    // The button is looked up by the text of its key, as this sheet offers its own apply label
    // instead of "OK".
    const auto answerer = answerWith(YVPreferenceText::text("hybrid_button_apply"));
    window->okButttonClick();
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return closed_; }));
    // Curly quotation marks in UTF-8 around the name. The literal is split after \x9C because a
    // hex escape takes every hex digit that follows, and the letter "a" is one.
    EXPECT_EQ(asked_, std::vector<std::string>{YVUIText::format("SYNC_alert_drive_change_text",
                                                                "\xE2\x80\x9C" "a" "\xE2\x80\x9D")});
    EXPECT_EQ(recorded_.rootsOpened, 0);
    // Held to the end of the test, so nothing after it may call copy, which takes the same mutex.
    std::lock_guard lock(recorded_.mutex);
    ASSERT_EQ(recorded_.syncStarts.size(), 1u);
    ASSERT_EQ(recorded_.syncStarts[0].size(), 1u);
    EXPECT_EQ(recorded_.syncStarts[0][0]["fullPath"], "/My Drive.localized/b");
}

TEST_F(PreferenceWindow, ANewRootOnTheSameVolumeTakesTheContentsAndSyncsThere)
{
    auto window = open();
    // Beside the old root under the test home, so both lie on one volume. The last folder name
    // equals the fixed name given to the location facts.
    const auto newRoot = home_.root() / "Documents/Kalto Pemra Drive";
    // Changes the selection together with the path, so one apply has to deal with both: the folder
    // moves, and the start carries the whole drive.
    tickB(*window);
    window->settingView()->model().setSyncPath(newRoot.string());
    const auto answerer = answerWith("OK");
    window->okButttonClick();
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return closed_; }));
    EXPECT_EQ(asked_, std::vector<std::string>{YVPreferenceText::text("hybrid_popup_setting")});
    // The file has arrived and, with the next check, the old root is gone: a move and not a copy.
    EXPECT_TRUE(fs::exists(newRoot / "My Drive.localized/a/f.txt"));
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), newRoot.string());
    // Sync stops before the folder moves and starts only afterwards. Read before the lock below,
    // since copy takes that mutex itself.
    EXPECT_EQ(recorded_.copy(recorded_.engine), (std::vector<std::string>{"stop", "start"}));
    std::lock_guard lock(recorded_.mutex);
    ASSERT_EQ(recorded_.syncStarts.size(), 1u);
    ASSERT_EQ(recorded_.syncStarts[0].size(), 1u);
    EXPECT_EQ(recorded_.syncStarts[0][0]["fullPath"], "/My Drive.localized");
    EXPECT_EQ(recorded_.rootsOpened, 1) << "the sync folder in its new place";
}

TEST_F(PreferenceWindow, AFailedMoveSaysSoAndSyncsTheOldRootAgain)
{
    auto window = open();
    const auto newRoot = home_.root() / "Documents/Kalto Pemra Drive";
    // The target already holds something, so the move cannot take that place. The old root and its
    // file must survive the attempt.
    fs::create_directories(newRoot / "theirs");
    window->settingView()->model().setSyncPath(newRoot.string());
    // This one answerer serves both sheets, the question about the move and the message that it
    // failed.
    const auto answerer = answerWith("OK");
    window->okButttonClick();
    // Two questions alone would be too early a sign, since the flow may still be running behind
    // the second sheet. Waiting for isApplying to end lets the checks see the final state.
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return asked_.size() == 2 && !window->isApplying(); }));
    EXPECT_EQ(asked_[1], YVUIText::text("sync fail unknown"));
    EXPECT_FALSE(closed_);
    EXPECT_TRUE(fs::exists(root_ / "My Drive.localized/a/f.txt"));
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), root_.string());
    // "restart" and not "start": the old root goes on with what it had, and no new selection is
    // passed on.
    EXPECT_EQ(recorded_.copy(recorded_.engine), (std::vector<std::string>{"stop", "restart"}));
    window->closeWindow();
}

TEST_F(PreferenceWindow, WithoutTheGuardTheApplyGuidesToIt)
{
    guardRuns_ = false;
    struct Case
    {
        bool guardAnswers;
        std::vector<std::string> opened;
        int activations;
    };
    // A peer that answers "0" leads to the full disk pane, since the guard is there and lacks only
    // the permission. With nobody listening the guard is activated once and the security pane
    // opens instead. The help page comes first in both.
    const Case cases[] = {
        {true, {"https://help.yorvi.com/de-sethy-detail", "full disk pane"}, 0},
        {false, {"https://help.yorvi.com/de-sethy-detail", "security pane"}, 1},
    };
    for (const auto& c : cases) {
        // Has to come before open(), which starts or drops the peer according to this flag.
        guardAnswers_ = c.guardAnswers;
        closed_ = false;
        recorded_.urls.clear();
        recorded_.guardActivations = 0;
        auto window = open();
        tickB(*window);
        window->okButttonClick();
        // The window stays open here, so the end of the apply is the sign to wait for, not
        // closed_.
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !window->isApplying(); }));
        EXPECT_EQ(recorded_.copy(recorded_.urls), c.opened);
        EXPECT_EQ(recorded_.guardActivations, c.activations);
        // Nothing was applied.
        EXPECT_EQ(recorded_.copy(recorded_.engine), std::vector<std::string>{"guard question"});
        // Emptied for the next turn, which again expects exactly one entry.
        recorded_.engine.clear();
        EXPECT_FALSE(closed_);
        window->closeWindow();
    }
}

TEST_F(PreferenceWindow, CancelWithChangesAsksAndTheTrailIsWrittenAtClose)
{
    auto window = open();
    tickB(*window);
    {
        const auto answerer = answerWith("Cancel");
        window->cancelButtonClick();
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !asked_.empty(); }));
    }
    EXPECT_EQ(asked_.back(), YVUIText::text("Setting_Close_NotSaving"));
    EXPECT_FALSE(closed_);
    EXPECT_EQ(window->model().logArray().size(), 2u);
    const auto answerer = answerWith("OK");
    // QWidget::close, in contrast to the cancel button used above. The changes are still there, so
    // it raises the same question, this time answered with "OK".
    window->close(); // the window's own close goes the same way
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return closed_; }));
    EXPECT_TRUE(window->model().logArray().empty());
}

TEST_F(PreferenceWindow, SwitchesStoreTheirSettings)
{
    // Stored before the window is built, so that the pop-up is filled from it.
    YVPreferences::setStorageSenseTime(7);
    auto window = open();
    using S = YVPreferenceSwitches;
    // A stored count that is no choice shows the default item.
    EXPECT_EQ(window->storageSenseSettingButton().currentIndex(), S::kDefaultStorageSenseIndex);
    EXPECT_TRUE(window->storageSenseSettingButton().isEnabled());
    EXPECT_TRUE(window->switchButton(S::kStorageSense)->isChecked());

    // Plain switches store at once.
    for (const int tag : {S::kLockNotification, S::kUpdateNotification, S::kDeleteAlert, S::kDockHide}) {
        // Read first and compared after the click, so the check holds whatever the setting's
        // default is.
        const bool before = S::isOn(tag);
        window->switchButton(tag)->click();
        EXPECT_EQ(S::isOn(tag), !before) << tag;
    }
    EXPECT_FALSE(YVPreferences::isLockNotificationEnable());
    window->switchButton(S::kAutoRun)->click();
    // Turning the switch on leaves an entry in the autostart folder. Turning it off removes the
    // entry but keeps the folder, so the last check asks whether the folder is empty and not
    // whether it is gone.
    EXPECT_TRUE(fs::exists(home_.home() / ".config/autostart"));
    EXPECT_FALSE(fs::is_empty(home_.home() / ".config/autostart"));
    window->switchButton(S::kAutoRun)->click();
    EXPECT_TRUE(fs::is_empty(home_.home() / ".config/autostart"));

    // The storage saver: the pop-up's day count, 0 when unticked.
    window->storageSenseSettingButton().setCurrentIndex(2);
    // Setting the index in code does not emit the combo box's activated signal, as a user's choice
    // would, so the handler is called by hand. Index 2 stands for 30 days.
    window->storageSenceButtonPressed(2);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 30);
    window->switchButton(S::kStorageSense)->click();
    EXPECT_EQ(YVPreferences::storageSenseTime(), 0);
    EXPECT_FALSE(window->storageSenseSettingButton().isEnabled());

    // Automatic log-out asks first: "Cancel" stores nothing, "OK" stores it and logs the others out.
    {
        const auto answerer = answerWith(YVUIText::text("cancel btn title"));
        window->switchButton(S::kAutoKickOut)->click();
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !asked_.empty(); }));
    }
    // The click had already ticked the box, so after "Cancel" it must be put back to agree with
    // the stored setting.
    EXPECT_FALSE(window->switchButton(S::kAutoKickOut)->isChecked());
    EXPECT_FALSE(YVPreferences::isAutoKickOutEnabled());
    {
        const auto answerer = answerWith("OK");
        window->switchButton(S::kAutoKickOut)->click();
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return asked_.size() == 2; }));
    }
    EXPECT_TRUE(window->switchButton(S::kAutoKickOut)->isChecked());
    EXPECT_TRUE(YVPreferences::isAutoKickOutEnabled());
    // One kick-out after two clicks: the cancelled one sent nothing. The option "A" is what makes
    // it reach more than a single named device.
    ASSERT_EQ(recorded_.kickouts.size(), 1u);
    EXPECT_EQ(recorded_.kickouts[0].second, std::optional<std::string>("A"));
    window->closeWindow();
}

TEST_F(PreferenceWindow, TheDeviceListAndOneKickOut)
{
    auto window = open();
    window->selectView().clickRow(0);
    // The list comes from another thread, so it is waited for. The pass over the events that
    // follows lets the rows be built from it.
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return window->loginArr().size() == 2; }));
    QApplication::processEvents();
    auto cells = window->loginCells();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(window->loginListView().height(), 2 * YVPreferenceWindow::kDeviceRowHeight);
    EXPECT_TRUE(cells[0]->loginIPLabel()->text().startsWith(QStringLiteral("10.0.0.7")));
    EXPECT_TRUE(cells[0]->logoutButton()->isEnabled());
    EXPECT_FALSE(cells[1]->logoutButton()->isEnabled()) << "a device without a key cannot be named";

    // One device out, without a question; the list is fetched again.
    cells[0]->logoutButton()->click();
    // The service has removed only "k-1". The window sees that by fetching the list anew, and the
    // device without a key remains.
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return window->loginArr().size() == 1; }));
    ASSERT_EQ(recorded_.kickouts.size(), 1u);
    EXPECT_EQ(recorded_.kickouts[0], (std::pair<std::string, std::optional<std::string>>{"k-1", std::nullopt}));
    EXPECT_TRUE(asked_.empty());

    // None left: the empty text.
    {
        // The scope releases the lock before loginListChanged runs, because the fetch takes the
        // same mutex and could otherwise block on this very thread.
        std::lock_guard lock(devicesMutex_);
        devices_.clear();
    }
    window->loginListChanged();
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return window->loginArr().empty(); }));
    // isVisibleTo asks whether the widget would show if the window did, so the answer does not
    // depend on the window itself.
    EXPECT_TRUE(window->loginEmptyField().isVisibleTo(window.get()));
    EXPECT_FALSE(window->loginListView().isVisibleTo(window.get()));
    window->closeWindow();
}

// The figures are set as HTML with a coloured span. A text document drops the markup, so tests can
// compare the sentence as it reads.
std::string plain(QLabel& label)
{
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText().toStdString();
}

TEST_F(PreferenceWindow, InformationFigures)
{
    auto window = open();
    window->selectView().clickRow(3);
    auto& info = *window->driveView();
    // Outside US English the whole comes first; the amount left is coloured. Amounts in decimal units.
    EXPECT_EQ(plain(info.quotaDetails()), "10.7 GB left of 8.1 GB (25.0% used)");
    // 500 GB in all and 125 GB free leave 375 used, and 375 / 500 is 75.0%. With "ja_JP" the whole
    // fills the first place of the English sentence, hence the unusual reading.
    EXPECT_EQ(plain(info.diskDetails()), "500.0 GB free of 125.0 GB (75.0% used)");
    // The colour has to follow the amount left, although it stands second here. The US English
    // test finds it on the same figure in first place.
    EXPECT_TRUE(info.quotaDetails().text().contains(QStringLiteral("#157EFB\">8.1 GB<")));
    EXPECT_TRUE(info.diskDetails().text().contains(QStringLiteral("#157EFB\">125.0 GB<")));
    EXPECT_EQ(info.versionDetails().text(), QStringLiteral("v3.2.0 (Build No.57)"));

    // Copying: six lines, the storage heading alone on the fourth.
    info.copyButtonClicked();
    EXPECT_EQ(recorded_.clipboard, "Account: user@example.com\nOperating system: Linux 6.8\n"
                                   "Version: v3.2.0 (Build No.57)\nStorage\n"
                                   "My Drive: 10.7 GB left of 8.1 GB (25.0% used)\n"
                                   "This computer: 500.0 GB free of 125.0 GB (75.0% used)\n");
    EXPECT_EQ(recorded_.copy(recorded_.notices),
              std::vector<std::string>{YVPreferenceText::text("hybrid_information_copy")});

    // Four clicks do nothing, the fifth asks for the developer selection.
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        YVDriveInfoView::kShowDevelopSelectionNotification, [&posted](const platform::Notification&) { ++posted; });
    for (int click = 0; click < 4; ++click) {
        // Sent straight to the label, so it goes through the view's own handling of the press and
        // not through its method.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&info.versionDetails(), &press);
    }
    EXPECT_EQ(posted, 0);
    // Called directly as the fifth click. That it posts shows that the four presses on the label
    // were counted by the same method.
    info.clickVersionInfo();
    EXPECT_EQ(posted, 1);

    // Sending the logs locks the button until half a second after the answer.
    info.sendLogButtonClicked();
    // Checked before any event runs, so the lock must be set within the click itself. The upload's
    // answer comes from another thread.
    EXPECT_FALSE(info.sendLogButton().isEnabled());
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return info.sendLogButton().isEnabled(); }));
    EXPECT_EQ(recorded_.logUploads, 1);
    EXPECT_EQ(recorded_.copy(recorded_.notices).back(), YVPreferenceText::text("logchain_send_success"));
    window->closeWindow();
}

// The version note and the update button follow the notice service's answer; the button opens the notice.
TEST_F(PreferenceWindow, AnUpdateNoticeOffersTheUpdate)
{
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        // Set before the window exists, so the answer is fixed by the time it asks. In the offered
        // case the server time lies between the start and end times, which puts the notice within
        // its period.
        updateNotice_ = std::nullopt;
        if (offered)
            updateNotice_ = YVNoticeModel::decode(nlohmann::json{{"noticeUuid", "up-4"},
                                                                 {"detailUrl", "/n"},
                                                                 {"startTime", 0},
                                                                 {"endTime", 4102444800000.0},
                                                                 {"updateTime", 7},
                                                                 {"popupType", 0},
                                                                 {"activeStatus", 1},
                                                                 {"processStatus", 1},
                                                                 {"curServerTime", 1765800000000.0},
                                                                 {"noticeType", 2},
                                                                 {"updateVersion", "4.0.0"},
                                                                 {"title", "Yorvi Sync 4.0.0"}})
                                .value();
        auto window = open();
        window->selectView().clickRow(3);
        auto& info = *window->driveView();
        // Read before the event loop runs again. The answer is posted to the main queue, so the
        // label still shows its first text here.
        const QString current = info.versionInfoLabel().text();
        if (offered) {
            ASSERT_TRUE(yvuitest::processEventsUntil([&] { return info.updateVersionButton().isVisible(); }));
            EXPECT_NE(info.versionInfoLabel().text(), current);
            info.updateVersionButton().click();
            EXPECT_EQ(shownUpdates_, std::vector<std::string>{"up-4"});
        } else {
            // With no notice nothing changes that could be waited for. Two passes give the posted
            // answer, and anything it queues in turn, the chance to run before the button is
            // checked.
            QApplication::processEvents();
            QApplication::processEvents();
            EXPECT_FALSE(info.updateVersionButton().isVisible());
            EXPECT_FALSE(info.updateInfo());
        }
        window->closeWindow();
    }
}

TEST_F(PreferenceWindow, InformationOrderAndUnknownQuota)
{
    language_ = "en_US";
    auto window = open();
    window->selectView().clickRow(3);
    // For US English the amount comes first.
    EXPECT_EQ(plain(window->driveView()->quotaDetails()), "8.1 GB left of 10.7 GB (25.0% used)");
    EXPECT_EQ(plain(window->driveView()->diskDetails()), "125.0 GB free of 500.0 GB (75.0% used)");
    EXPECT_TRUE(window->driveView()->quotaDetails().text().contains(QStringLiteral("#157EFB\">8.1 GB<")));
    window->closeWindow();

    // No quota: placeholders.
    language_ = "ja_JP";
    // The disk facts keep their values, yet the disk line turns to placeholders as well: without a
    // quota neither line shows a figure.
    quota_.reset();
    // The new window is built before the assignment destroys the old one, which was closed above.
    window = open();
    window->selectView().clickRow(3);
    EXPECT_EQ(plain(window->driveView()->quotaDetails()), "??? left of ??? (???% used)");
    EXPECT_EQ(plain(window->driveView()->diskDetails()), "??? free of ??? (???% used)");
    window->closeWindow();
}

TEST_F(PreferenceWindow, Screenshots)
{
    language_ = "en_US";
    auto window = open();
    // Taken first because a logged-in window opens on the sync pane. That is why row 1 does not
    // appear in the list below.
    screenshot(*window, "preferences_sync.png");
    const std::pair<int, const char*> panes[] = {
        {0, "preferences_general.png"}, {2, "preferences_notifications.png"}, {3, "preferences_info.png"}};
    for (const auto& [row, name] : panes) {
        window->selectView().clickRow(row);
        // The general pane holds the device list, which arrives from another thread. Without the
        // wait the picture could be taken before its two rows are there.
        if (row == 0)
            yvuitest::processEventsUntil([&] { return window->loginArr().size() == 2; });
        screenshot(*window, name);
    }
    window->selectView().footerView()->setFocus();
    // The release of the left button, with no button held any more, sent straight to the footer.
    // This event alone has to open the questions pane.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window->selectView().footerView(), &release);
    EXPECT_EQ(window->currentIdentifier(), "faq");
    EXPECT_TRUE(window->selectView().footerView()->isHighlighted());
    screenshot(*window, "preferences_faq.png");
    window->closeWindow();
}

} // namespace
