// The resource configuration of the root folders: lookups by path and by key, the lists of each root
// kind, and the refresh that a miss starts (one per root folder at a time).
#include "app/database/YVFileInformationDB.h"
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include <thread>

using namespace facadetest;
using namespace std::chrono_literals;

namespace {

// The name of a root folder serves as the key for its lists and for its refresh state.
constexpr const char* kGroupRoot = "Group Folder.localized";
// A file two levels below the root. The location is stored for the team folder, so a lookup has to
// reduce this path to its first two parts.
constexpr const char* kConfigTeamFile = "Group Folder.localized/Team@g1.localized/a.txt";

class ResourceConfig : public ServerFacadeTest
{
protected:
    // A refresh runs on a worker and may still be held at the closed gate when a test ends. The
    // gate is opened first, or the waits could not succeed; then all three roots must come to rest
    // before the base class takes down what the worker uses.
    ~ResourceConfig() override
    {
        groups_->setOpen(true);
        for (const char* root : {"Group Folder.localized", "Shared folder.localized", "Shared Drive.localized"})
            EXPECT_TRUE(yvtest::waitFor([root] { return !YVResourceConfig::sharedInstance().isRefreshing(root); }));
    }

    static std::int64_t location(const std::string& path) { return YVResourceConfig::resourceLocationForPath(path); }
};

TEST_F(ResourceConfig, AMissStartsExactlyOneRefreshWhileManyThreadsLookUp)
{
    // The server knows location 5 for the team while the user's own is 11, so the value returned
    // shows whether a lookup was answered from the map or from the fallback.
    control().addRoot("group", "Team", {{"groupId", "@g1"}, {"resourceLocation", 5}});
    YVUserInfo::singleUserInfo().setResourcelocation(11);
    // Holds the refresh at the server call, so that all the lookups of the threads fall into the
    // time while it is under way.
    groups_->setOpen(false);
    control().clearRequests();

    std::vector<std::thread> threads;
    std::atomic<int> ownAnswers{0};
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&ownAnswers, t] {
            // 16 threads with 50 lookups each make 800, and t * 50 + i gives each its own file
            // name from f0 to f799. They all lie in the same team folder, so they miss for the
            // same reason and must share one refresh.
            for (int i = 0; i < 50; ++i)
                if (location("Group Folder.localized/Team@g1.localized/f" + std::to_string(t * 50 + i)) == 11)
                    ++ownAnswers;
        });
    for (auto& thread : threads)
        thread.join();
    // Every lookup answered at once with the user's own location; one refresh (started on a worker)
    // waits on the server.
    EXPECT_EQ(ownAnswers.load(), 800);
    // The refresh starts on a worker, so its first call may come after the threads have been
    // joined; the exact count is read once it has.
    EXPECT_TRUE(yvtest::waitFor([this] { return groups_->calls.load() > 0; }));
    EXPECT_EQ(groups_->calls.load(), 1);
    EXPECT_TRUE(YVResourceConfig::sharedInstance().isRefreshing(kGroupRoot));

    groups_->setOpen(true);
    // Polls until the answer changes from the fallback 11 to the server's 5. The polling itself
    // looks up a missing folder at first and must not start another refresh.
    EXPECT_TRUE(yvtest::waitFor([] { return location(kConfigTeamFile) == 5; }));
    EXPECT_TRUE(yvtest::waitFor([] { return !YVResourceConfig::sharedInstance().isRefreshing(kGroupRoot); }));
    EXPECT_EQ(groups_->calls.load(), 1);
    EXPECT_EQ(control().requestsTo(kCollaboDrivesPath).size(), 1u);

    // A later miss refreshes again.
    EXPECT_EQ(location("Group Folder.localized/Other@g9.localized/x"), 11);
    // The finished refresh does not block new ones: the unknown folder has no entry, so it answers
    // 11 and brings the count from 1 to 2.
    EXPECT_TRUE(yvtest::waitFor([this] { return groups_->calls.load() == 2; }));
}

TEST_F(ResourceConfig, LookupsThatNeedNoMapAnswerTheUsersOwnValues)
{
    YVUserInfo::singleUserInfo().setResourcelocation(11);
    // With the user's own kind set to cloud, the fallback for the storage question is true, and a
    // false further down must come from the map.
    YVUserInfo::singleUserInfo().setStorageType("cloud");
    // A refresh started by mistake would hang at the gate and still be visible when isRefreshing
    // is checked below.
    groups_->setOpen(false);
    const std::string syncRoot = (home_.home() / "Yorvi").string();
    YVUserDefaults::setObject("LastUsername", "ann");
    YVPreferences::setUserIDNum("1001");
    // The sync root is stored in the user's configuration, so the folder for that file must exist
    // before the root is written.
    std::filesystem::create_directories(std::filesystem::path(YVPreferences::userConfigPath()).parent_path());
    YVPreferences::setUrlFormatRootDirectory(syncRoot);
    // The absolute paths below are meaningful only if this root is known, as it has to be cut off
    // before they compare with relative ones.
    ASSERT_EQ(YVPreferences::getLocationSyncRootPath(), syncRoot);

    // Three kinds of path need no map: those that are empty or under no shared root, those in the
    // user's own drive, and a shared root itself with no folder named below it. The absolute forms
    // must give the same result as the relative ones.
    const std::vector<std::string> paths = {
        "",         "My Drive.localized/a/b.txt",         syncRoot + "/My Drive.localized/x",
        kGroupRoot, syncRoot + "/Group Folder.localized", "Elsewhere/a/b"};
    for (const auto& path : paths) {
        EXPECT_EQ(location(path), 11) << path;
        EXPECT_TRUE(YVResourceConfig::isCloudStorageForPath(path)) << path;
    }
    EXPECT_EQ(groups_->calls.load(), 0);
    EXPECT_FALSE(YVResourceConfig::sharedInstance().isRefreshing(kGroupRoot));

    // A stored location of 0 is no location: it is asked for again.
    YVResourceConfig::saveGroupResourceMapForServerList(nlohmann::json::array(
        {{{"groupFolderName", "Team"}, {"groupId", "@g1"}, {"resourceLocation", 0}, {"storage", "DRIVE"}}}));
    EXPECT_EQ(location(syncRoot + "/" + kConfigTeamFile), 11);
    // The entry exists, yet its 0 led to the fallback 11 and to a refresh, unlike the paths above
    // that started none.
    EXPECT_TRUE(yvtest::waitFor([this] { return groups_->calls.load() == 1; }));
    // A stored storage flag of 0 is an answer: not cloud.
    EXPECT_FALSE(YVResourceConfig::isCloudStorageForPath(kConfigTeamFile));
}

TEST_F(ResourceConfig, ListsOfEachKindAreStoredUnderTheirLocalFolderNames)
{
    // Covers the shapes an entry can take: slashes at both ends or just in front, a location given
    // as text, and an entry without a path. That last one is skipped without ending the list, so
    // "/Late" after it is still stored.
    const nlohmann::json shared = {
        {{"resourcePath", "/Plans/"}, {"shareId", "S1"}, {"resourceLocation", 2}, {"storage", "cloud"}},
        {{"resourcePath", "/Notes"}, {"shareId", "S2"}, {"resourceLocation", "3"}, {"storage", "CLOUD"}},
        {{"shareId", "S3"}, {"resourceLocation", 4}},
        {{"resourcePath", "/Late"}, {"shareId", "S4"}, {"resourceLocation", 5}},
    };
    // The second argument picks the root: 1 for shared folders, 2 for group folders, 3 for shared
    // drives. Each kind reads its folder name from a different field.
    YVResourceConfig::saveResourceConfigWithServerList(shared, 1);
    YVResourceConfig::saveResourceConfigWithServerList(
        nlohmann::json::array(
            {{{"groupFolderName", "Team"}, {"groupId", "@g1"}, {"resourceLocation", 7}, {"storage", "cloud"}},
             {{"groupFolderName", "Big"}, {"groupId", "@g2"}, {"resourceLocation", 8}, {"storage", "CLOUD"}}}),
        2);
    YVResourceConfig::saveResourceConfigWithServerList(
        nlohmann::json::array({{{"name", "Drive"}, {"groupId", "@p1"}, {"resourceLocation", 9}}}), 3);

    const auto locations = YVResourceConfig::sharedInstance().resourceLocationMap();
    // A key is the root, the name, "@" and the id, and ".localized". Group ids arrive with their
    // "@" while share ids do not, so "Team" with "@g1" and "Plans" with "S1" end up in the same
    // form.
    const YVResourceConfig::RootMap expected = {
        {"Shared folder.localized",
         {{"Shared folder.localized/Plans@S1.localized", 2},
          {"Shared folder.localized/Notes@S2.localized", 3},
          {"Shared folder.localized/Late@S4.localized", 5}}},
        {"Group Folder.localized",
         {{"Group Folder.localized/Team@g1.localized", 7}, {"Group Folder.localized/Big@g2.localized", 8}}},
        {"Shared Drive.localized", {{"Shared Drive.localized/Drive@p1.localized", 9}}},
    };
    EXPECT_EQ(locations, expected);
    // The cloud word is "CLOUD" for group folders and "cloud" for the others.
    const auto flags = YVResourceConfig::sharedInstance().storageTypeMap();
    // The comparison is case-sensitive in both directions: "cloud" gives 1 here and 0 for the
    // group folder Team, while "CLOUD" gives 0 for Notes and 1 for Big.
    EXPECT_EQ(flags.at("Shared folder.localized").at("Shared folder.localized/Plans@S1.localized"), 1);
    EXPECT_EQ(flags.at("Shared folder.localized").at("Shared folder.localized/Notes@S2.localized"), 0);
    EXPECT_EQ(flags.at("Group Folder.localized").at("Group Folder.localized/Team@g1.localized"), 0);
    EXPECT_EQ(flags.at("Group Folder.localized").at("Group Folder.localized/Big@g2.localized"), 1);

    // Other kinds and anything but a list change nothing; a new list replaces its root's folders.
    YVResourceConfig::saveResourceConfigWithServerList(shared, 0);
    YVResourceConfig::saveResourceConfigWithServerList(shared, 4);
    // A single entry instead of an array is an object, which is not taken as a list of one.
    YVResourceConfig::saveResourceConfigWithServerList(shared[0], 1);
    EXPECT_EQ(YVResourceConfig::sharedInstance().resourceLocationMap(), expected);
    YVResourceConfig::saveResourceConfigWithServerList(nlohmann::json::array(), 2);
    // An empty list is a valid answer that there are no folders: the root stays in the map with
    // nothing under it, whereas clearConfig below removes the roots as well.
    EXPECT_TRUE(YVResourceConfig::sharedInstance().resourceLocationMap().at("Group Folder.localized").empty());
    YVResourceConfig::clearConfig();
    EXPECT_TRUE(YVResourceConfig::sharedInstance().resourceLocationMap().empty());
}

TEST_F(ResourceConfig, AKeyResolvesThroughItsFileRecord)
{
    YVUserInfo::singleUserInfo().setResourcelocation(11);
    YVResourceConfig::saveGroupResourceMapForServerList(
        nlohmann::json::array({{{"groupFolderName", "Team"}, {"groupId", "@g1"}, {"resourceLocation", 5}}}));
    // The key is looked up in this database, so without it each key would fall back to the user's
    // own location and the test would prove nothing.
    const auto database = openDatabase();
    ASSERT_TRUE(database);
    YVFileInformationDB record;
    record.resourceKey = "K1";
    record.setRelativePath(kConfigTeamFile);
    record.setParentPath("Group Folder.localized/Team@g1.localized");
    ASSERT_TRUE(database->insertFileInfomations({record}));

    // Goes from the key K1 to the path in its record, from there to the team folder, and so to 5.
    // A key that leads to no record, or an empty one, ends at the user's own 11.
    EXPECT_EQ(YVResourceConfig::resourceLocationForResourceKey("K1"), 5);
    EXPECT_EQ(YVResourceConfig::resourceLocationForResourceKey("unknown"), 11);
    EXPECT_EQ(YVResourceConfig::resourceLocationForResourceKey(""), 11);
    // A path, when given, decides.
    EXPECT_EQ(YVResourceConfig::resourceLocationForResourceKey("K1", "My Drive.localized/x"), 11);
}

TEST_F(ResourceConfig, UserFactsOfASessionThatEndedAreForgotten)
{
    // The object is a singleton that other tests share, so each value is first set to something
    // other than its cleared state; otherwise the checks after clearCache could pass without it
    // doing anything.
    auto& user = YVUserInfo::singleUserInfo();
    user.setIsUserivatefolder(true);
    user.setIsSupportSendMail(true);
    user.setIsSupportVerBack(true);
    user.setIsSupportAutoLogin(true);
    user.setResourcelocation(4);
    user.setUseridx("77");
    user.setStorageType("cloud");
    EXPECT_TRUE(user.isCloudStorage());
    user.clearCache();
    EXPECT_FALSE(user.isUserivatefolder());
    EXPECT_FALSE(user.isSupportSendMail());
    EXPECT_FALSE(user.isSupportVerBack());
    EXPECT_EQ(user.resourcelocation(), 0);
    // The index is cleared to an empty string and not to nullopt, so a caller that just asks
    // whether there is a value still gets yes.
    EXPECT_EQ(user.useridx(), std::optional<std::string>(""));
    // The automatic-login permission and the storage kind stay until the next login sets them.
    EXPECT_TRUE(user.isSupportAutoLogin());
    EXPECT_TRUE(user.isCloudStorage());
    // clearCache leaves this flag standing, so the test takes it back by hand before the next one
    // uses the singleton.
    user.setIsSupportAutoLogin(false);
}

} // namespace
