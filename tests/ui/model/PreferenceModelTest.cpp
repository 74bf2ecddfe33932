// The preferences window without its widgets: what the sidebar offers, the change test of the sync pane,
// the trail written at close, the switches' keys in the settings, and the root change over real folders.
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVPathHelper.h"
#include "app/ui/model/YVFAQQuestion.h"
#include "app/ui/model/YVPreferenceModel.h"
#include "app/ui/model/YVPreferenceSwitches.h"
#include "app/ui/model/YVSetSelectOption.h"
#include "app/ui/model/YVSyncRootChange.h"
#include "platform/files/PropertyList.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Tests the preferences window's logic in four parts: the options of the sidebar, the model that
// detects changes and keeps the trail, the switches with their stored keys, and the move of the
// sync root. The model gets its surroundings as a set of functions, so its tests need no settings
// on disk. The switch and root tests work on real files under a test home, and set a user id
// before anything else because the settings belong to a user. For the root change, the order of
// stopping, moving and restarting sync matters as much as the result.
TEST(PreferenceSidebar, OptionsByVariant)
{
    struct Case
    {
        const char* name;
        bool loggedIn;
        bool forceUpdate;
        std::vector<std::int64_t> types;
        int listHeight;
    };
    // The height depends on the login alone: 47 for one entry and 4 x 47 = 188 for four. A forced
    // update therefore keeps the height of 188 although it leaves just one option.
    const Case cases[] = {
        {"logged out", false, false, {3}, 47},
        {"forced update", true, true, {3}, 188},
        {"logged in", true, false, {0, 1, 2, 3}, 188},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> types;
        for (const auto& option : YVSetSelectOption::loadAllOptions(c.loggedIn, c.forceUpdate))
            types.push_back(option.type);
        EXPECT_EQ(types, c.types) << c.name;
        EXPECT_EQ(YVSetSelectOption::listHeight(c.loggedIn), c.listHeight) << c.name;
    }
    // Type 4 has an identifier although loadAllOptions does not offer it in the cases above. Type
    // 9 is not offered either, and still gets a usable identifier instead of an empty one.
    EXPECT_EQ(YVSetSelectOption::identifierForType(1), "syncSetting");
    EXPECT_EQ(YVSetSelectOption::identifierForType(4), "faq");
    EXPECT_EQ(YVSetSelectOption::identifierForType(9), "info");
}

// Builds stored sync records from paths. Nothing but the server path is set, which is enough for
// the change test.
std::vector<YVLocalSyncInfo> rows(const std::vector<std::string>& paths)
{
    std::vector<YVLocalSyncInfo> result(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        result[i].setServerPath(paths[i]);
    return result;
}

// Builds the user's choice from paths, as the counterpart to the stored rows above. Only the full
// path is filled in.
std::vector<YVSelectedFolder> selection(const std::vector<std::string>& paths)
{
    std::vector<YVSelectedFolder> result;
    for (const auto& path : paths) {
        YVSelectedFolder folder;
        folder.fullPath = path;
        result.push_back(folder);
    }
    return result;
}

// Answers for a signed-in user with the given root and stored folders. The lambdas hold copies of
// their values, so the facts stay valid after the arguments are gone. The clock is fixed, so that
// the trail's text can be compared word for word.
YVPreferenceFacts factsWith(std::optional<std::string> root, std::vector<std::string> stored)
{
    YVPreferenceFacts facts;
    facts.isLoggedIn = [] { return true; };
    facts.storedRoot = [root] { return root; };
    facts.syncSettingList = [stored] { return rows(stored); };
    facts.now = [] { return std::string("2026-12-15 09:00"); };
    return facts;
}

TEST(PreferenceModel, ChangeTest)
{
    const std::string root = "/home/u/Kalto Pemra Drive";
    // The stored name ends in é as one code point (C3 A9), while the first case below gives it as
    // e plus a combining accent (65 CC 81). The two differ byte for byte but must count as the
    // same folder.
    const YVPreferenceModel model(factsWith(root, {"/My Drive.localized/a", "/Shared Drive.localized/caf\xC3\xA9"}));
    struct Case
    {
        const char* name;
        std::optional<std::string> path;
        std::optional<std::vector<std::string>> selected;
        bool changed;
    };
    // The folder cases rule out shortcuts. With one folder fewer, what is chosen is all stored, so
    // looking up the chosen folders is not enough. With another folder, the count is two on both
    // sides, so comparing counts is not enough either.
    const Case cases[] = {
        {"same root, same folders in another order", root,
         std::vector<std::string>{"/Shared Drive.localized/cafe\xCC\x81", "/My Drive.localized/a"}, false},
        {"one folder fewer", root, std::vector<std::string>{"/My Drive.localized/a"}, true},
        {"another folder", root, std::vector<std::string>{"/My Drive.localized/a", "/My Drive.localized/b"}, true},
        {"root in decomposed form", "/home/u/Kalto Pemra Drive", std::nullopt, false},
        {"new root", "/data/Kalto Pemra Drive", std::nullopt, true},
        {"nothing given", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<std::vector<YVSelectedFolder>> chosen;
        // A case without a selection passes nullopt, which means that no folder choice was given.
        // An empty list would instead mean that no folder is chosen.
        if (c.selected)
            chosen = selection(*c.selected);
        EXPECT_EQ(model.settingChanged(c.path, chosen), c.changed) << c.name;
    }
    // Without a stored root any path is a change.
    EXPECT_TRUE(YVPreferenceModel(factsWith(std::nullopt, {})).settingChanged(root, std::nullopt));
}

TEST(PreferenceModel, TheTrailIsWrittenOnceAtClose)
{
    YVPreferenceModel model(factsWith("/r", {}));
    // With nothing recorded the result is empty, without even the heading line.
    EXPECT_EQ(model.writeTrail(), "");
    model.addTrail("%@, click OK button");
    // The first placeholder takes the date, and the arguments given here fill the ones after it.
    model.addTrail("%@, show alert with invalid path: %@", {"/x"});
    // This entry comes ready-made with its date, so it is added as it stands, without the
    // filling-in that addTrail does.
    model.addTrailEntry(YVPreferenceSwitches::trailEntry(YVPreferenceSwitches::kStorageSense, model.dateText(), 14));
    EXPECT_EQ(model.writeTrail(), "User UI action:\n2026-12-15 09:00, click OK button\n"
                                  "2026-12-15 09:00, show alert with invalid path: /x\n"
                                  "2026-12-15 09:00, set storage sense time to 14 days");
    // Writing empties the log, so a second close would not write the same actions again.
    EXPECT_TRUE(model.logArray().empty());
}

TEST(PreferenceModel, OnlyASignedInUserWithoutForcedUpdateGetsEveryPane)
{
    auto facts = factsWith("/r", {});
    EXPECT_TRUE(YVPreferenceModel(facts).offersAllOptions());
    facts.isForceUpdateOn = [] { return true; };
    EXPECT_FALSE(YVPreferenceModel(facts).offersAllOptions());
    // The forced update is taken out again, so that the missing login alone decides the last
    // check.
    facts.isForceUpdateOn = {};
    facts.isLoggedIn = [] { return false; };
    EXPECT_FALSE(YVPreferenceModel(facts).offersAllOptions());
}

class PreferenceSwitches : public ::testing::Test
{
protected:
    // The user id comes first, since the log directory is asked for right after it. The home
    // member is already constructed when this body runs.
    PreferenceSwitches()
    {
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
    }

    // Reads the configuration file directly, so a test can tell that a value reached the disk and
    // not just the getters.
    nlohmann::json userConfig()
    {
        nlohmann::json value;
        platform::plist::readFile(YVPreferences::userConfigPath(), value);
        return value;
    }

    // An empty folder counts as no entry, because removing the entry may leave the folder behind.
    // The folder is tested for existence first, and the error code keeps a missing one from
    // throwing.
    bool autostartEntryExists() const
    {
        const auto folder = home.home() / ".config/autostart";
        std::error_code error;
        return fs::exists(folder, error) && !fs::is_empty(folder, error);
    }

    yvtest::TestHome home;
};

TEST_F(PreferenceSwitches, EachTagStoresItsKey)
{
    using S = YVPreferenceSwitches;
    // The absent field is the switch's value while nothing is stored yet: off for the first four
    // tags, on for the notifications and the delete alert.
    struct Case
    {
        int tag;
        bool absent;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {S::kAutoRun, false, YVPreferences::isAutoRunEnabled},
        {S::kAutoLogin, false, YVPreferences::isAutoLoginEnabled},
        {S::kAutoKickOut, false, YVPreferences::isAutoKickOutEnabled},
        {S::kDockHide, false, YVPreferences::isDockHideEnabled},
        {S::kLockNotification, true, YVPreferences::isLockNotificationEnable},
        {S::kUpdateNotification, true, YVPreferences::isUpdateSyncNotificationEnable},
        {S::kDeleteAlert, true, YVPreferences::isDeleteAlertEnable},
    };
    // The opposite of the default is stored, because storing the default could not be told from
    // storing nothing. The settings are kept from one tag to the next, so two tags with the same
    // default that shared a key would fail at the first check of the second one.
    for (const auto& c : cases) {
        EXPECT_EQ(S::isOn(c.tag), c.absent) << c.tag;
        S::store(c.tag, !c.absent);
        EXPECT_EQ(c.read(), !c.absent) << c.tag;
        EXPECT_EQ(S::isOn(c.tag), !c.absent) << c.tag;
    }
    // Automatic login lives in the user's configuration file.
    EXPECT_EQ(userConfig().value("AutoLoginEnabled", false), true);

    // The storage saver: a day count in the configuration file, 0 when off.
    S::store(S::kStorageSense, true, 30);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 30);
    EXPECT_EQ(userConfig().value("YVStorageSenseTimeKey", 0), 30);
    // The day count passed along is ignored when the saver is switched off: 0 is stored, not 30.
    S::store(S::kStorageSense, false, 30);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 0);
    EXPECT_FALSE(S::isOn(S::kStorageSense));
}

TEST_F(PreferenceSwitches, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    using S = YVPreferenceSwitches;
    // This switch acts outside the settings as well. Desktop sessions start what they find in the
    // autostart folder, so the entry must come and go with the switch.
    S::store(S::kAutoRun, true);
    EXPECT_TRUE(autostartEntryExists());
    S::store(S::kAutoRun, false);
    EXPECT_FALSE(autostartEntryExists());
}

TEST(PreferenceStorageSaver, AStoredCountOutsideTheChoicesSelectsTheDefault)
{
    using S = YVPreferenceSwitches;
    // A stored count is turned into a position in the list of choices: 14 days is at 1 and 60 days
    // at 3. Both 7, which is no choice, and 0, which stands for off, fall back to the default
    // position.
    EXPECT_EQ(S::storageSenseIndex(14), 1);
    EXPECT_EQ(S::storageSenseIndex(60), 3);
    EXPECT_EQ(S::storageSenseIndex(7), S::kDefaultStorageSenseIndex);
    EXPECT_EQ(S::storageSenseIndex(0), S::kDefaultStorageSenseIndex);
    // The other direction is guarded too: -1 lies outside the array and gives the default's day
    // count.
    EXPECT_EQ(S::storageSenseDays(-1), S::kStorageSenseChoices[S::kDefaultStorageSenseIndex]);
    EXPECT_EQ(S::trailEntry(S::kLockNotification, "d", 0), "d, set show lock notification enable: 0");
}

TEST(PreferenceFAQ, NineQuestionsOnTheHelpSite)
{
    const auto questions = YVFAQQuestion::setFAQ();
    // The test stops here on a wrong count, because the lines below read entries 0 and 8 directly.
    ASSERT_EQ(questions.size(), 9u);
    EXPECT_EQ(questions[0].title, "kp_guide_no1");
    EXPECT_EQ(questions[0].act, "localwastejp");
    EXPECT_EQ(questions[8].url, "https://help.yorvi.com/jp/drive/drive-explorer/files-in-shared-folder-are-not-shown/");
    for (const auto& question : questions)
        EXPECT_EQ(question.page, "kpqaguide");
}

// The root change over real folders: the live making and moving, the engine's stop and restart recorded.
class SyncRootChange : public ::testing::Test
{
protected:
    // Starts from a root that holds one file and is stored as the current one. The live facts do
    // the folder work for real; just the two calls into the engine are replaced, and they note
    // their names in order.
    SyncRootChange()
    {
        YVPreferences::setUserIDNum("1001");
        oldRoot_ = home.root() / "old/Kalto Pemra Drive";
        fs::create_directories(oldRoot_ / "My Drive.localized/a");
        std::ofstream(oldRoot_ / "My Drive.localized/a/f.txt") << "kept";
        YVPreferences::setUrlFormatRootDirectory(oldRoot_.string());
        facts_ = YVSyncRootChange::Facts::live();
        facts_.stopSync = [this] { events_.push_back("stop"); };
        facts_.restartSync = [this] { events_.push_back("restart"); };
    }

    yvtest::TestHome home;
    fs::path oldRoot_;
    YVSyncRootChange::Facts facts_;
    // An empty list means that sync was left running throughout.
    std::vector<std::string> events_;
};

TEST_F(SyncRootChange, ANewPlaceGetsTheContentsFlagsAndUserId)
{
    // Neither "new" nor "place" exists yet, so the folders above the root have to be made on the
    // way.
    const auto newRoot = home.root() / "new/place/Kalto Pemra Drive";
    EXPECT_EQ(YVSyncRootChange::place(newRoot.string(), facts_), YVSyncRootChange::Result::Placed);
    std::ifstream moved(newRoot / "My Drive.localized/a/f.txt");
    std::string text;
    moved >> text;
    EXPECT_EQ(text, "kept");
    // The contents are moved, not copied, so the old root must be gone.
    EXPECT_FALSE(fs::exists(oldRoot_));
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(newRoot.string()));
    EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder(newRoot.string()));
    EXPECT_EQ(YVFileExtraPropertyHelper::getExtraProperty(newRoot.string(), YVSyncRootChange::kRootUserIdAttribute),
              nlohmann::json("1001"));
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), newRoot.string());
    // After a successful move restartSync has not been called; the failed move below is where it
    // comes in.
    EXPECT_EQ(events_, std::vector<std::string>{"stop"});
}

TEST_F(SyncRootChange, AFailedMoveKeepsTheOldRootAndSyncsThereAgain)
{
    // The target holds a folder of its own: the move may not replace it.
    const auto newRoot = home.root() / "new/Kalto Pemra Drive";
    // The folder inside makes the target non-empty, so that replacing it would lose something.
    fs::create_directories(newRoot / "theirs");
    EXPECT_EQ(YVSyncRootChange::place(newRoot.string(), facts_), YVSyncRootChange::Result::MoveFailed);
    EXPECT_TRUE(fs::exists(oldRoot_ / "My Drive.localized/a/f.txt"));
    EXPECT_TRUE(fs::exists(newRoot / "theirs"));
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), oldRoot_.string());
    // Sync had already been stopped when the move failed, so it is started again on the old root,
    // which also stays the stored one.
    EXPECT_EQ(events_, (std::vector<std::string>{"stop", "restart"}));
}

TEST_F(SyncRootChange, AnUnwritablePlaceIsRefusedBeforeSyncStops)
{
    const auto parent = home.root() / "locked";
    fs::create_directories(parent);
    // Without the write permission no folder can be made inside, though the parent can still be
    // read and entered.
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not hold back root, so the refusal could not be brought about and the
    // test is skipped.
    if (::access(parent.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running as root: a read-only folder is still writable";
    EXPECT_EQ(YVSyncRootChange::place((parent / "Kalto Pemra Drive").string(), facts_),
              YVSyncRootChange::Result::CreateFailed);
    // The new place is tried before sync is stopped. A refusal at this point therefore needs no
    // restart, which is why not even "stop" is recorded.
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), oldRoot_.string());
}

TEST_F(SyncRootChange, TheSamePlaceMovesNothing)
{
    // Choosing the current root counts as success, but it must return before the stop and the
    // move.
    EXPECT_EQ(YVSyncRootChange::place(oldRoot_.string(), facts_), YVSyncRootChange::Result::Placed);
    EXPECT_TRUE(fs::exists(oldRoot_ / "My Drive.localized/a/f.txt"));
    EXPECT_TRUE(events_.empty());
}

} // namespace
