// Where the sync root may go: every check of a chosen folder, over real folders and a volume probe that
// answers from a table.
#include "SyncAlertsScript.h"

#include "app/foundation/YVCommonDef.h"
#include "app/ui/model/YVCoreSyncUtil.h"
#include "app/ui/model/YVSyncRootLocation.h"
#include "app/ui/model/YVUIText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using Outcome = YVSyncRootLocation::Outcome;

// Runs chosen folders through the checks that decide whether the sync root may go there. The
// location object gets its facts as functions, asks its questions through the scripted alerts and
// reports through a callback when the chooser should open again. An accepted choice replaces the
// proposed path, and a refusal leaves it as it was. The folders are real ones below a temporary
// directory, since the checks depend on what exists; volume types alone come from a table. The
// last test covers the making of the root folder itself.
class SyncRootLocationTest : public ::testing::Test
{
protected:
    SyncRootLocationTest()
    {
        // The process id keeps runs at the same time apart. Ids are used again, so leftovers under
        // the same name are cleared before the tree is built.
        home_ = fs::temp_directory_path() / ("yv-location-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        // This folder plays the stored root in the tests below.
        fs::create_directories(home_ / "x" / "Drive");
    }
    ~SyncRootLocationTest() override { fs::remove_all(home_); }

    std::string path(const std::string& relative) const { return (home_ / relative).string(); }

    YVSyncRootLocationFacts facts(std::optional<std::string> storedRoot)
    {
        YVSyncRootLocationFacts made;
        // A path that is not in the table counts as type 0, an ordinary volume. The table is read
        // when the question comes, so a test can still fill it after making the facts.
        made.volumeType = [this](const std::string& chosen) {
            const auto found = volumes_.find(chosen);
            return found == volumes_.end() ? 0 : found->second;
        };
        made.isSpecialFolder = [](std::string_view chosen) { return YVCommonDef::isSpecialFolder(chosen); };
        made.storedRoot = [storedRoot] { return storedRoot; };
        made.locationRootName = [] { return std::string("Drive"); };
        made.fixedName = "Drive";
        return made;
    }

    fs::path home_;
    std::map<std::string, std::int64_t> volumes_;
};

TEST_F(SyncRootLocationTest, EachChoiceIsCheckedInOrder)
{
    fs::create_directories(path("p"));
    // Because r already holds a folder named Drive, choosing r brings up the question whether to
    // use the old folder or a new one.
    fs::create_directories(path("r/Drive"));
    fs::create_directories(path("usb"));
    fs::create_directories(path("nfs"));
    fs::create_directories(path(".hidden"));
    fs::create_directories(path("x/Drive/keep/Drive"));
    fs::create_directories(path("x/Drive2"));
    // Type 1 is refused as a removable device and type 2 as a network volume.
    volumes_[path("usb")] = 1;
    volumes_[path("nfs")] = 2;
    struct Case
    {
        const char* name;
        std::string chosen;
        bool withStoredRoot;
        std::vector<int> answers;
        Outcome outcome;
        std::string proposal; // syncPath afterwards ("" = unchanged)
        std::string question; // the one informative text (or message) shown, "" for none
        int reopenMs;         // -1: the chooser is not reopened
    };
    const auto stored = path("x/Drive");
    // The fixed name is added to the chosen folder before paths are compared. Choosing start gives
    // start/Drive, which is the proposal already, and choosing x gives x/Drive, which is the
    // stored root. The folder x/Drive2 shares its first characters with the stored root but does
    // not lie inside it, so it may be chosen once the move is confirmed.
    const std::vector<Case> cases = {
        {"the fixed name is appended", path("p"), false, {}, Outcome::Accepted, path("p/Drive"), "", -1},
        {"the proposal again", path("start"), false, {}, Outcome::Unchanged, "", "", -1},
        {"a USB device",
         path("usb"),
         false,
         {},
         Outcome::RefusedRemovable,
         "",
         YVUIText::text("SYNC_alert_mac_notsupport_removable"),
         500},
        {"a network volume",
         path("nfs"),
         false,
         {},
         Outcome::RefusedNetwork,
         "",
         YVUIText::text("SYNC_alert_mac_notsupport_mount"),
         500},
        {"a special folder",
         path(".hidden"),
         false,
         {},
         Outcome::RefusedSpecial,
         "",
         YVUIText::text("your choose folder can't sync"),
         500},
        {"inside the current root",
         path("x/Drive/sub"),
         true,
         {},
         Outcome::RefusedNested,
         "",
         YVUIText::text("your choose folder can't sync"),
         0},
        {"only a prefix of the current root",
         path("x/Drive2"),
         true,
         {YVAlert::kFirstButton},
         Outcome::Accepted,
         path("x/Drive2/Drive"),
         YVUIText::format("hybrid_syncpath_change", {stored + "/", path("x/Drive2/Drive") + "/"}),
         -1},
        {"the move not confirmed",
         path("x/Drive2"),
         true,
         {YVAlert::kSecondButton},
         Outcome::RefusedConfirmation,
         "",
         YVUIText::format("hybrid_syncpath_change", {stored + "/", path("x/Drive2/Drive") + "/"}),
         0},
        {"the stored root again",
         path("x"),
         true,
         {},
         Outcome::RefusedSamePath,
         "",
         YVUIText::text("hybrid_foldersetting_samepath"),
         0},
        {"use old",
         path("r"),
         false,
         {YVAlert::kFirstButton},
         Outcome::Accepted,
         path("r/Drive"),
         YVUIText::text("hybrid_foldersetting_nopemrafolder"),
         -1},
        {"use new",
         path("r"),
         false,
         {YVAlert::kSecondButton},
         Outcome::RefusedUseNew,
         "",
         YVUIText::text("hybrid_foldersetting_nopemrafolder"),
         0},
    };
    for (const auto& testCase : cases) {
        yvsynctreetest::AlertsScript alerts;
        // A case without answers still gets one if a question comes up: with an empty script, the
        // alerts answer with the first button.
        alerts.answers.assign(testCase.answers.begin(), testCase.answers.end());
        // No real delay is negative, so -1 remains only if the callback was not called, while 0
        // means opening again without delay.
        int reopenMs = -1;
        YVSyncRootLocation location(facts(testCase.withStoredRoot ? std::optional(stored) : std::nullopt), alerts,
                                    [&reopenMs](std::chrono::milliseconds delay) { reopenMs = int(delay.count()); });
        // The proposal is set afresh for every case, so a change made by an accepted one does not
        // reach the next.
        std::string syncPath = path("start/Drive");
        EXPECT_EQ(location.afterSelectSyncPath(testCase.chosen, syncPath), testCase.outcome) << testCase.name;
        EXPECT_EQ(syncPath, testCase.proposal.empty() ? path("start/Drive") : testCase.proposal) << testCase.name;
        if (testCase.question.empty())
            EXPECT_TRUE(alerts.asked.empty()) << testCase.name;
        else
            EXPECT_EQ(alerts.asked.back(), testCase.question) << testCase.name;
        EXPECT_EQ(reopenMs, testCase.reopenMs) << testCase.name;
    }
    // Nothing was left behind by the refusals.
    EXPECT_FALSE(fs::exists(path("x/Drive/sub")));
    EXPECT_FALSE(fs::exists(path("usb/Drive")));
    // This is checked after both the confirmed and the declined move to x/Drive2, so neither of
    // them has left a root folder behind.
    EXPECT_FALSE(fs::exists(path("x/Drive2/Drive")));
}

TEST_F(SyncRootLocationTest, ARefusedNestedFolderIsRemovedOnlyWhenItIsNewAndEmpty)
{
    const auto stored = path("x/Drive");
    // A folder of the name made while the refusal was up (as the chooser's new-folder button does) goes.
    yvsynctreetest::AlertsScript alerts;
    fs::create_directories(path("x/Drive/sub"));
    // The folder does not exist when the choice is made and appears while the alert is open. It is
    // both new and empty, so it is removed, but its parent, which the user chose, stays.
    alerts.whileAsked = [this] { fs::create_directories(path("x/Drive/sub/Drive")); };
    // No callback is given here, although a refusal of this kind asks for the chooser again, so a
    // missing one has to be tolerated.
    YVSyncRootLocation location(facts(stored), alerts, {});
    std::string syncPath = path("start/Drive");
    EXPECT_EQ(location.afterSelectSyncPath(path("x/Drive/sub"), syncPath), Outcome::RefusedNested);
    EXPECT_FALSE(fs::exists(path("x/Drive/sub/Drive")));
    EXPECT_TRUE(fs::exists(path("x/Drive/sub")));

    // A folder of the name that was there before is kept, with what it holds.
    yvsynctreetest::AlertsScript useOld;
    fs::create_directories(path("x/Drive/keep/Drive"));
    std::ofstream(path("x/Drive/keep/Drive/notes.txt")) << "mine";
    YVSyncRootLocation again(facts(stored), useOld, {});
    EXPECT_EQ(again.afterSelectSyncPath(path("x/Drive/keep"), syncPath), Outcome::RefusedNested);
    // Here the folder existed beforehand, so the question about using it comes first. The empty
    // script answers with the first button, and the choice is refused after that for lying inside
    // the current root.
    EXPECT_EQ(useOld.asked.front(), YVUIText::text("hybrid_foldersetting_nopemrafolder"));
    EXPECT_TRUE(fs::exists(path("x/Drive/keep/Drive/notes.txt")));

    // An empty folder that was there before is kept too.
    yvsynctreetest::AlertsScript useOldEmpty;
    // Being empty is not reason enough to remove a folder: this one was there before the choice,
    // so it could be the user's own.
    fs::create_directories(path("x/Drive/empty/Drive"));
    YVSyncRootLocation third(facts(stored), useOldEmpty, {});
    EXPECT_EQ(third.afterSelectSyncPath(path("x/Drive/empty"), syncPath), Outcome::RefusedNested);
    EXPECT_TRUE(fs::exists(path("x/Drive/empty/Drive")));
}

TEST_F(SyncRootLocationTest, CreatingTheRootLeavesNothingBehindWhenItFails)
{
    yvsynctreetest::AlertsScript alerts;
    // The levels above, made and deep, are missing as well and are created along with the root.
    EXPECT_TRUE(YVCoreSyncUtil::createRootFolder(path("made/deep/Drive"), &alerts));
    EXPECT_TRUE(fs::is_directory(path("made/deep/Drive")));
    EXPECT_TRUE(YVCoreSyncUtil::createRootFolder(path("made/deep/Drive"), &alerts)) << "an existing folder is no error";
    EXPECT_TRUE(alerts.asked.empty());

    // Below a file nothing can be made: the alert, and the folders made on the way are gone again.
    std::ofstream(path("made/plain")) << "x";
    // The path leads through plain, which is a file and cannot hold a folder, so creation fails on
    // any file system.
    EXPECT_FALSE(YVCoreSyncUtil::createRootFolder(path("made/plain/Drive"), &alerts));
    // The same alerts object has served the two successful calls as well, so the single entry
    // shows that the failure alone asked something.
    EXPECT_EQ(alerts.asked, std::vector<std::string>{YVUIText::text("your choose folder can't sync")});
    // Having no path at all is a failure as well, not a reason to fall back to some default place.
    EXPECT_FALSE(YVCoreSyncUtil::createRootFolder(std::nullopt, &alerts));
    // Cleaning up after a failure must not reach what was there before: the earlier root and the
    // plain file both remain.
    EXPECT_TRUE(fs::exists(path("made/deep/Drive")));
    EXPECT_TRUE(fs::exists(path("made/plain")));
}

} // namespace
