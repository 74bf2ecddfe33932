// The status menu model over its state table: each case starts from a state, runs operations and compares
// every item, the icon, the tooltip and the status row.
#include "app/shell/YVMainMenuModel.h"
#include "app/shell/YVMenuText.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tag = YVMainMenuModel::Tag;
using yvtext = YVMenuText;

// What the menu reads, set per case, and what it asked for.
struct MenuWorld
{
    // The defaults describe a logged-in user with an existing root, no failures and a running
    // engine. Cases go back to them with "world_ = {}", which also empties calls, so a case that
    // shares the fixture does not see what the case before it recorded.
    int loginStatus = 2;
    std::string syncRoot = "/home/kim/Kalto Pemra Drive";
    bool rootOnDisk = true;
    bool settingsEmpty = false;
    bool failedItems = false;
    bool enginePaused = false;
    // Empty by default. The progress row needs a file, so a case that expects a change there has
    // to set one first.
    std::optional<YVMainMenuFacts::SyncFile> currentFile;
    std::string configEnv;
    // Whole vectors are compared with this list, so the order of the requests is checked along
    // with their presence.
    std::vector<std::string> calls;
};

// A timer that keeps what the model handed over and does not fire by itself. A test calls tick_ to
// play one interval, so the icon changes are checked without waiting for real time.
class RecordingIconTimer final : public YVIconTimer
{
public:
    // The count is a reference to the fixture's member because the model owns the timer: starts_
    // can still be read as timerStarts_ after the model and its timer are gone, and it adds up
    // over several models within one test.
    explicit RecordingIconTimer(int& starts) : starts_(starts) {}
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        ++starts_;
        interval_ = interval;
        tick_ = std::move(tick);
        valid_ = true;
    }
    // Only the valid mark drops. The callback stays in tick_, so whether the timer runs must be
    // read from isValid(), not from whether tick_ is set.
    void stop() override { valid_ = false; }
    bool isValid() const override { return valid_; }

    int& starts_;
    std::chrono::milliseconds interval_{};
    std::function<void()> tick_;
    bool valid_ = false;
};

class MainMenuModel : public ::testing::Test
{
protected:
    // Builds a model whose facts read world_ at the moment the model asks, not when it is built. A
    // test can therefore change world_ after make() and the next refresh sees the new value. The
    // lambdas hold the fixture's this, so the model must not outlive the fixture.
    std::unique_ptr<YVMainMenuModel> make(bool envMenu = false)
    {
        YVMainMenuFacts facts;
        facts.loginStatus = [this] { return world_.loginStatus; };
        facts.syncRootPath = [this] { return world_.syncRoot; };
        facts.syncRootExistsOnDisk = [this] { return world_.rootOnDisk; };
        facts.isSyncSettingListEmpty = [this] { return world_.settingsEmpty; };
        facts.isExistSyncFailedItem = [this] { return world_.failedItems; };
        facts.isSyncEnginePaused = [this] { return world_.enginePaused; };
        facts.currentSyncFile = [this] { return world_.currentFile; };
        // Records the request but leaves enginePaused as it is. A case that needs a paused engine
        // sets that field itself.
        facts.pauseSyncTask = [this](bool pause) { world_.calls.push_back(pause ? "pause" : "resume"); };
        facts.closeMqtt = [this] { world_.calls.push_back("closeMqtt"); };
        facts.localConfigEnv = [this] { return world_.configEnv; };
        // The new environment is written back before the call is recorded, so a later read through
        // localConfigEnv returns what was just chosen. The check marks of the environment switch
        // can be compared on that ground.
        facts.changeConfigEnv = [this](const std::string& env) {
            world_.configEnv = env;
            world_.calls.push_back("env " + env);
        };
        facts.relaunchApplication = [this] { world_.calls.push_back("relaunch"); };
        auto timer = std::make_unique<RecordingIconTimer>(timerStarts_);
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards. It
        // points into the newest model and is valid as long as that model lives; another make()
        // replaces it.
        timer_ = timer.get();
        auto model = std::make_unique<YVMainMenuModel>(std::move(facts), std::move(timer), envMenu);
        // The tooltip and several rows end in the user name, so every model starts with a known
        // one.
        model->setUserName("kim@example.com");
        return model;
    }

    // Logged in, sync running: the usual start of the sync cases.
    std::unique_ptr<YVMainMenuModel> loggedIn()
    {
        // The build leaves the menu in its logged-out form, so the login refresh has to come last.
        // Building after it would hide the items again and bring back the "logout" icon.
        auto model = make();
        model->initMainMenuStatus();
        model->configMenuLanguage();
        model->refreshMainMenuAfterLogin();
        return model;
    }

    // hidden/enabled of every status-menu tag, as "tag:H/S E/D".
    static std::map<int, std::string> flags(const YVMainMenuModel& model)
    {
        // Each value reads like "shown,on" or "hidden,off". "hidden" is six letters long, so a
        // test that cares only about visibility compares substr(0, 6); a shown item gives "shown,"
        // there and fails the comparison.
        std::map<int, std::string> result;
        for (int tag : {100, 101, 103, 108, 109, 111, 112, 120, 121, 122, 123, 124})
            result[tag] = std::string(model.item(tag).hidden ? "hidden" : "shown") + "," +
                          (model.item(tag).enabled ? "on" : "off");
        return result;
    }

    // Reduces the status row to three strings: image, title, details. While the row is syncing,
    // the word "syncing" takes the place of the image name, so one vector comparison covers both
    // the activity indicator and the still images.
    static std::vector<std::string> row(const YVMainMenuModel& model)
    {
        const auto& view = model.syncStatusView();
        return {view.isSyncing() ? "syncing" : view.image(), view.title(), view.details()};
    }

    MenuWorld world_;
    int timerStarts_ = 0;
    RecordingIconTimer* timer_ = nullptr;
};

TEST_F(MainMenuModel, AfterTheBuildOnlyLoginIsShownAndTheRowIsOut)
{
    // Only the build step runs before the first checks, without the title step of loggedIn(). That
    // is why item 108 still carries the built-in "Log In..." at first.
    auto model = make();
    model->initMainMenuStatus();
    const auto state = flags(*model);
    for (int tag : {100, 101, 103, 109, 112, 120, 121, 124})
        EXPECT_EQ(state.at(tag).substr(0, 6), "hidden") << tag;
    EXPECT_EQ(state.at(108), "shown,on");
    for (int tag : {111, 122, 123})
        EXPECT_EQ(state.at(tag), "shown,on") << tag;
    EXPECT_EQ(model->icon(), "logout");
    EXPECT_EQ(model->tooltip(), yvtext::text("logout tooltip"));
    EXPECT_FALSE(model->isStatusRowInMenu());
    EXPECT_EQ(model->item(108).title, "Log In...");
    // The launch's title step follows; the next logout titles the item again.
    model->configMenuLanguage();
    EXPECT_EQ(model->item(108).title, yvtext::text("QOB StatusItem Login"));
    // Logging in and out again shows that the logout puts the built-in title back over the one
    // from configMenuLanguage, and that it also fills the row with the cloud image and the request
    // to choose folders.
    model->refreshMainMenuAfterLogin();
    model->refreshMainMenuAfrerLogout();
    EXPECT_EQ(model->item(108).title, "Log In...");
    EXPECT_EQ(row(*model), (std::vector<std::string>{"ic_cloud", yvtext::text("choose folders"),
                                                     yvtext::text("tray_syncinfo_sync")}));
}

// Each case gets a fresh model that has only been built, applies its operations and compares the
// result. A case that needs the logged-in form therefore calls the login refresh itself; one that
// leaves it out shows what the operation does on top of the logged-out menu.
TEST_F(MainMenuModel, SessionStatesSetTheirItemsIconAndRow)
{
    const std::string id = "kim@example.com";
    struct Case
    {
        const char* name;
        std::function<void(YVMainMenuModel&)> act;
        // Tags left out of this map are not compared, so a state that starts to change another
        // item does not fail here unless the tag is added.
        std::map<int, std::string> items; // only the tags the state names
        std::string icon;
        std::vector<std::string> row; // empty: not checked
    };
    const std::vector<Case> cases = {
        {"login",
         [](auto& m) { m.refreshMainMenuAfterLogin(); },
         {{100, "shown,on"}, {101, "shown,on"}, {108, "hidden,off"}, {109, "shown,on"}, {120, "shown,on"}},
         "status_login",
         {}},
        {"keep login",
         [](auto& m) {
             // The login comes first so that the second refresh has something to take away: 101
             // stays visible but is disabled, while 112, 103 and 120 are hidden with their enabled
             // flag still on.
             m.refreshMainMenuAfterLogin();
             m.refreshMainMenuAfterKeepLogin();
         },
         {{101, "shown,off"}, {112, "hidden,on"}, {103, "hidden,on"}, {120, "hidden,on"}},
         "sync_networkError",
         {"ic_networkError", yvtext::text("tray_syncinfo_network"), yvtext::text("tray_syncinfo_notstable")}},
        {"migrating",
         [](auto& m) {
             // With false the migration is under way: 100 and 123 stay visible but cannot be
             // chosen. The icon remains "status_login" from the login before it.
             m.refreshMainMenuAfterLogin();
             m.refreshMainMenuShareMigrate(false);
         },
         {{112, "hidden,on"},
          {108, "hidden,off"},
          {100, "shown,off"},
          {101, "shown,on"},
          {123, "shown,off"},
          {120, "shown,on"},
          {109, "shown,on"}},
         "status_login",
         {}},
        {"migrated",
         [](auto& m) {
             // No login refresh runs here, so the icon is still "logout" from the build. The step
             // with true enables 123 and 100 again after the step with false had disabled them.
             m.refreshMainMenuShareMigrate(false);
             m.refreshMainMenuShareMigrate(true);
         },
         {{123, "shown,on"}, {100, "shown,on"}},
         "logout",
         {}},
        {"no permission",
         [](auto& m) { m.refreshMainMenuAfterNoPermission(); },
         {{100, "shown,on"},
          {101, "shown,on"},
          {103, "hidden,on"},
          {108, "hidden,off"},
          {109, "shown,on"},
          {112, "shown,off"}},
         "status_login",
         {"ic_networkError", yvtext::text("System_setting_status"), id}},
        {"paused",
         [](auto& m) { m.refreshMainMenuWithPauseStatue(true); },
         {},
         "logout",
         {"ic_pause", yvtext::text("sync pause"), id}},
        {"root emptied",
         [](auto& m) {
             // This refresh acts only with login status 2, which the default world supplies.
             // SyncConfigEmptiedDoesNothingUnlessLoggedIn covers the other values.
             m.refreshMainMenuAfterLogin();
             m.refreshMainMenuWithSyncConfigEmpted(true);
         },
         {{100, "shown,on"}, {112, "hidden,on"}, {124, "hidden,on"}},
         "no sync folder",
         {"ic_cloud", yvtext::text("tray_syncinfo_nofolder"), id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before make() so that the build and the operations of one case read the
        // same untouched world.
        world_ = {};
        auto model = make();
        model->initMainMenuStatus();
        c.act(*model);
        const auto state = flags(*model);
        for (const auto& [tag, expected] : c.items) {
            EXPECT_EQ(state.at(tag), expected) << tag;
        }
        // The icon is compared in every case, unlike the row. Where an operation does not set it,
        // the expected value is the one left by the build or the login, as with "logout" in the
        // paused case.
        EXPECT_EQ(model->icon(), c.icon);
        if (!c.row.empty()) {
            EXPECT_EQ(row(*model), c.row);
        }
    }
}

TEST_F(MainMenuModel, LoggedInStatesTitleTheTooltipWithTheUser)
{
    auto model = loggedIn();
    EXPECT_EQ(model->tooltip(), "kim@example.com's Yorvi");
    // Without a root path the same refresh leaves item 100 disabled, while the "no permission"
    // case above, which has a path, expects it enabled.
    world_.syncRoot.clear();
    model->refreshMainMenuAfterNoPermission();
    EXPECT_FALSE(model->item(100).enabled);
    EXPECT_EQ(model->item(112).title, yvtext::text("pause sync"));
    // The title of 112 names what a click would do next, not the present state: "start sync" while
    // paused, "pause sync" while running.
    model->refreshMainMenuWithPauseStatue(true);
    EXPECT_EQ(model->item(112).title, yvtext::text("start sync"));
}

TEST_F(MainMenuModel, SyncConfigEmptiedDoesNothingUnlessLoggedIn)
{
    // Both values differ from 2, the logged-in status. Flags and icon are taken before the calls
    // and compared after them, so the check does not depend on what the build happens to set.
    for (int status : {0, 1}) {
        world_.loginStatus = status;
        auto model = make();
        model->initMainMenuStatus();
        const auto before = flags(*model);
        const auto icon = model->icon();
        model->refreshMainMenuWithSyncConfigEmpted(true);
        model->refreshMainMenuAfterRootFolderChanged();
        EXPECT_EQ(flags(*model), before) << status;
        EXPECT_EQ(model->icon(), icon) << status;
    }
}

TEST_F(MainMenuModel, SyncStatesAndTheIconAnimation)
{
    auto model = loggedIn();
    // State 0 puts the status row at the very front of the layout and shows it as syncing, but
    // starts no icon animation; the first timer start comes with state 1 below.
    model->refreshMainMeunWithSyncStatus(0);
    EXPECT_TRUE(model->isStatusRowInMenu());
    EXPECT_EQ(model->layout().front(), Tag::kStatusRow);
    EXPECT_EQ(flags(*model).at(112), "shown,on");
    EXPECT_EQ(model->item(112).title, yvtext::text("pause sync"));
    EXPECT_EQ(row(*model)[0], "syncing");

    // State 1 starts the animation with an interval of 900 ms. The recording timer does not fire
    // by itself, so the "_2" image seen right afterwards was set by the model's own first step.
    // The ticks by hand then give "_1" and "_2" in turn.
    model->refreshMainMeunWithSyncStatus(1);
    EXPECT_EQ(timerStarts_, 1);
    EXPECT_EQ(timer_->interval_, std::chrono::milliseconds(900));
    // Fired at once, then alternating.
    EXPECT_EQ(model->icon(), "sync processing_2");
    timer_->tick_();
    EXPECT_EQ(model->icon(), "sync processing_1");
    timer_->tick_();
    EXPECT_EQ(model->icon(), "sync processing_2");
    // The timer from the first state 1 is still valid. Starting it again would restart the
    // interval each time the state is reported, so the count has to stay at 1.
    model->refreshMainMeunWithSyncStatus(1);
    EXPECT_EQ(timerStarts_, 1) << "a second state 1 starts no second timer";

    // Clearing failures while the icon animates only hides 103.
    world_.failedItems = false;
    // With no failures left this refresh would be free to set a new icon, yet the animation owns
    // the icon while it runs. The image stays "_2", item 103 is hidden and the animation goes on.
    model->refreshMainMenuAfterFailureListsChanged();
    EXPECT_EQ(model->icon(), "sync processing_2");
    EXPECT_TRUE(model->item(103).hidden);
    EXPECT_TRUE(model->isIconAnimating());

    // State 5 has to end the animation before it sets its own icon; otherwise the next tick would
    // write a processing image over "sync complete".
    model->refreshMainMeunWithSyncStatus(5);
    EXPECT_FALSE(model->isIconAnimating());
    EXPECT_EQ(model->icon(), "sync complete");
    EXPECT_EQ(flags(*model).at(124), "shown,on");
    EXPECT_EQ(row(*model), (std::vector<std::string>{"ic_complete", yvtext::text("sync finish"), "kim@example.com"}));

    // State 4 follows state 5 directly to show that it takes item 124, which state 5 had just
    // shown, away again.
    model->refreshMainMeunWithSyncStatus(4);
    EXPECT_EQ(model->icon(), "sync failure");
    EXPECT_TRUE(model->item(124).hidden);
}

TEST_F(MainMenuModel, SyncStateTwoWhilePausedEnablesPauseWithoutAnimation)
{
    auto model = loggedIn();
    // The item is disabled by hand first, so that its being enabled afterwards can only come from
    // state 2. The paused engine keeps the animation from starting, and the icon stays the one of
    // the login.
    model->setItemEnabled(112, false);
    world_.enginePaused = true;
    model->refreshMainMeunWithSyncStatus(2);
    EXPECT_TRUE(model->item(112).enabled);
    EXPECT_EQ(timerStarts_, 0);
    EXPECT_EQ(model->icon(), "status_login");
}

TEST_F(MainMenuModel, StateFiveEndsAtFailureOrNoFolder)
{
    {
        // Failed items win over completion: a state 5 that finds them ends with the failure icon,
        // the error row and item 103 shown instead of "sync complete".
        world_.failedItems = true;
        auto model = loggedIn();
        model->refreshMainMeunWithSyncStatus(5);
        EXPECT_EQ(model->icon(), "sync failure");
        EXPECT_EQ(flags(*model).at(103), "shown,on");
        EXPECT_EQ(row(*model)[0], "ic_error");
    }
    {
        world_ = {};
        // The path is still set here and only the folder is missing on disk. State 5 then ends at
        // the no-folder icon and row, with 100 disabled and the pause item hidden.
        world_.rootOnDisk = false;
        auto model = loggedIn();
        model->refreshMainMeunWithSyncStatus(5);
        EXPECT_EQ(model->icon(), "no sync folder");
        EXPECT_EQ(row(*model)[1], yvtext::text("tray_syncinfo_nofolder"));
        EXPECT_FALSE(model->item(100).enabled);
        EXPECT_TRUE(model->item(112).hidden);
    }
}

TEST_F(MainMenuModel, StateSixShowsNoFolder)
{
    // The failures are set to show that state 6 does not look at them the way state 5 does: the
    // icon is the no-folder one and 103 ends up hidden and disabled.
    world_.failedItems = true;
    auto model = loggedIn();
    model->refreshMainMeunWithSyncStatus(6);
    EXPECT_EQ(model->icon(), "no sync folder");
    EXPECT_EQ(flags(*model).at(103), "hidden,off");
    EXPECT_TRUE(model->item(100).enabled);
    // The same state run again on the same model reads the setting list anew. With an empty list
    // item 100 is disabled, with entries it stays enabled.
    world_.settingsEmpty = true;
    model->refreshMainMeunWithSyncStatus(6);
    EXPECT_FALSE(model->item(100).enabled);
}

TEST_F(MainMenuModel, OtherStatesOnlyInsertTheRowAndHideResynchronize)
{
    // 7 and -1 stand for values on either side of the handled states.
    for (std::int64_t state : {7, -1}) {
        world_ = {};
        auto model = loggedIn();
        // State 5 first shows item 124 and sets a distinct icon, and then the row is taken out.
        // Both effects of an unhandled state become visible that way: the row comes back and 124
        // is hidden. Everything else must equal the copy taken before.
        model->refreshMainMeunWithSyncStatus(5);
        model->showSyncStatusMenuItem(false);
        const auto before = flags(*model);
        const auto rowBefore = row(*model);
        model->refreshMainMeunWithSyncStatus(state);
        auto expected = before;
        expected[121] = "shown,on";
        // Only the hidden flag changes; the enabled flag that state 5 left on stays on.
        expected[124] = "hidden,on";
        EXPECT_EQ(flags(*model), expected) << state;
        EXPECT_EQ(row(*model), rowBefore) << state;
        EXPECT_EQ(model->icon(), "sync complete") << state;
    }
}

TEST_F(MainMenuModel, ProgressRow)
{
    // 3 * 1024 * 1024 + 512 * 1024 is 3670016 bytes. Divided by 1048576 that is 3.5, which the
    // running case expects as "plan.pdf(3.5MB)".
    world_.currentFile = YVMainMenuFacts::SyncFile{"plan.pdf", 3 * 1024 * 1024 + 512 * 1024};
    struct Case
    {
        const char* name;
        int loginStatus;
        bool paused;
        std::int64_t total, finish;
        std::vector<std::string> row; // empty: unchanged
    };
    // A total of 0 leaves the row alone, although 0 of 0 would also satisfy "finish has reached
    // total". With 3 of 3 and with 4 of 3 the row reads finished, so a count that overshoots does
    // not appear as "(4/3)". With 2 of 5 the title ends in "(2/5)".
    const std::vector<Case> cases = {
        {"total 0", 2, false, 0, 0, {}},
        {"finished", 2, false, 3, 3, {"ic_complete", yvtext::text("sync finish"), "kim@example.com"}},
        {"finish above total", 2, false, 3, 4, {"ic_complete", yvtext::text("sync finish"), "kim@example.com"}},
        {"running", 2, false, 5, 2, {"syncing", yvtext::text("tray_syncinfo_sync") + "(2/5)", "plan.pdf(3.5MB)"}},
        {"paused", 2, true, 5, 2, {}},
        {"logged out", 0, false, 5, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Status and pause flag are put back before loggedIn(), because the case before may have
        // left the world paused or logged out. The case's own values follow only after the
        // starting row is built.
        world_.loginStatus = 2;
        world_.enginePaused = false;
        auto model = loggedIn();
        // The pause row is a known start that differs from both the finished and the running row,
        // so "unchanged" and "changed" cannot be mistaken for each other.
        model->refreshMainMenuWithPauseStatue(true);
        const auto before = row(*model);
        world_.loginStatus = c.loginStatus;
        world_.enginePaused = c.paused;
        model->refreshMainMenuWithSyncProgressInfo(c.total, c.finish);
        EXPECT_EQ(row(*model), c.row.empty() ? before : c.row);
    }
    // Without a current file nothing changes.
    world_ = {};
    auto model = loggedIn();
    model->refreshMainMenuWithPauseStatue(true);
    const auto before = row(*model);
    model->refreshMainMenuWithSyncProgressInfo(5, 2);
    EXPECT_EQ(row(*model), before);
}

TEST_F(MainMenuModel, ForcedUpdateHidesARowThatWasInAndInsertsOneThatWasNot)
{
    {
        auto model = loggedIn();
        // State 1 brings in the row and the animation, so the forced update has both to deal with.
        // The row stays in the layout but its item 121 is hidden, and the animation ends so that
        // "sync pause" can stand.
        model->refreshMainMeunWithSyncStatus(1);
        model->updateForceUpdateState();
        // The sync is paused before the message connection is closed; the exact vector holds that
        // order.
        EXPECT_EQ(world_.calls, (std::vector<std::string>{"pause", "closeMqtt"}));
        EXPECT_FALSE(model->isIconAnimating());
        EXPECT_TRUE(model->isStatusRowInMenu());
        EXPECT_TRUE(model->item(121).hidden);
        EXPECT_EQ(model->icon(), "sync pause");
        const auto state = flags(*model);
        for (int tag : {100, 101, 103, 108, 112, 124, 120, 122})
            EXPECT_EQ(state.at(tag).substr(0, 6), "hidden") << tag;
        EXPECT_EQ(state.at(109), "shown,on");
    }
    {
        world_ = {};
        // No sync state has been reported to this model, so the row is not in the menu yet. The
        // update inserts it and leaves 121 visible, with the forced-update text where the first
        // block hid it.
        auto model = loggedIn();
        model->updateForceUpdateState();
        EXPECT_TRUE(model->isStatusRowInMenu());
        EXPECT_FALSE(model->item(121).hidden);
        EXPECT_EQ(row(*model),
                  (std::vector<std::string>{"ic_pause", yvtext::text("sync_force_update"), "kim@example.com"}));
    }
}

TEST_F(MainMenuModel, NoticeBadgeMarksTheNoticeItem)
{
    auto model = loggedIn();
    model->setNoticeBadge(true);
    EXPECT_TRUE(model->hasNoticeBadge());
    // The badge is a mark beside the title: the text stays the plain notice title while the badge
    // is on.
    EXPECT_EQ(model->item(120).title, yvtext::text("Notice_key"));
    model->setNoticeBadge(false);
    EXPECT_FALSE(model->hasNoticeBadge());
}

TEST_F(MainMenuModel, EnvironmentSwitch)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {911, "jp1-alpha"}, {912, "jp1-stage"}, {913, "real"}, {914, "jp1-real"}};
    for (const auto& [tag, environment] : cases) {
        world_ = {};
        auto model = make(true);
        // One click stores the environment first and relaunches second, so the next start finds
        // the new value. For 914 the calls are "env jp1-real" and then "relaunch".
        model->clickEnv(tag);
        EXPECT_EQ(world_.calls, (std::vector<std::string>{"env " + environment, "relaunch"})) << tag;
        std::vector<bool> checked;
        for (const auto& item : model->envItems())
            checked.push_back(item.checked);
        // Four tags share three entries: 913 and 914 both check the third one, since "real" and
        // "jp1-real" are shown as the same choice.
        const std::vector<bool> expected{tag == 911, tag == 912, tag == 913 || tag == 914};
        EXPECT_EQ(checked, expected) << tag;
    }
    world_ = {};
    auto model = make(true);
    model->reloadDevelopEnvSelections();
    EXPECT_TRUE(model->envItems().back().checked) << "no environment configured: real";
    auto plain = make(false);
    EXPECT_TRUE(plain->envItems().empty());
    // Five clicks on the version ask for the selection: the switch appears with the configured environment
    // chosen, and the view is asked once to open the menu.
    EXPECT_FALSE(plain->takeShowMenuRequest());
    // The model was made without the switch, so its list is empty until this call. The request to
    // open the menu is handed out once: taking it clears it, and the second take returns false.
    plain->showEnvMenu();
    EXPECT_TRUE(plain->hasEnvMenu());
    ASSERT_EQ(plain->envItems().size(), 3u);
    EXPECT_TRUE(plain->envItems().back().checked);
    EXPECT_TRUE(plain->takeShowMenuRequest());
    EXPECT_FALSE(plain->takeShowMenuRequest());
}

// While online-only files are not guarded, the menu's top says why and what turns the guard on; the item that
// turns it on is offered only where the guard is there to be started.
TEST_F(MainMenuModel, TheGuardsStateStandsAtTheTopWhileItDoesNotGuard)
{
    using State = YVESConnector::GuardState;
    struct Case
    {
        State state;
        std::vector<int> top;
        const char* statePart;
        const char* remedyPart;
    };
    // The cases run one after another on the same model, with guarded last. Each state therefore
    // has to remove the lines of the one before, and guarded has to bring back exactly the layout
    // taken before the first. The 0 at the end of each top is the separator below the lines.
    const std::vector<Case> cases = {
        {State::notRunning, {125, 126, 127, 0}, "not running", "sudo systemctl enable --now yorvi-sync-guard.service"},
        {State::notInstalled, {125, 126, 0}, "not installed", "sudo apt install yorvi-sync"},
        {State::refused, {125, 126, 0}, "does not accept this program", "installed yorvi-sync"},
        {State::guarded, {}, "", ""},
    };
    auto model = loggedIn();
    const auto plainLayout = model->layout();
    for (const auto& item : cases) {
        SCOPED_TRACE(item.statePart);
        model->refreshMainMenuWithGuardState(item.state);
        const auto layout = model->layout();
        // Takes as many leading entries as the case expects. For guarded that is none, and the
        // comparison with plainLayout does the work instead.
        std::vector<int> top(layout.begin(), layout.begin() + static_cast<long>(item.top.size()));
        EXPECT_EQ(top, item.top);
        if (item.top.empty()) {
            EXPECT_EQ(layout, plainLayout);
            for (int tag : {125, 126, 127})
                EXPECT_TRUE(model->item(tag).hidden) << tag;
            continue;
        }
        // The two text lines are disabled because they only inform. Item 127 is the one that can
        // be chosen, and its enabled flag stays on even in the states that hide it.
        EXPECT_FALSE(model->item(125).enabled);
        EXPECT_FALSE(model->item(126).enabled);
        EXPECT_NE(model->item(125).title.find(item.statePart), std::string::npos) << model->item(125).title;
        EXPECT_NE(model->item(126).title.find(item.remedyPart), std::string::npos) << model->item(126).title;
        EXPECT_EQ(model->item(127).hidden, item.state != State::notRunning);
        EXPECT_TRUE(model->item(127).enabled);
    }
}

} // namespace
