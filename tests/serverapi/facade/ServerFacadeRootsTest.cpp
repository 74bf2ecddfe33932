// Root-folder listings against the local drive service: group roots from the collaboration drives
// with the hidden groups of the configuration, public roots, shared folders, and the selection
// records of a folder's children. The listings fill the resource configuration.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

using namespace facadetest;

namespace {

// Checks the root-folder lists of YVServerDataModel, the selection records built from server
// listings and the resource locations that the listings leave in YVResourceConfig. Roots are put
// on the local drive with addRoot. The user's choice comes in as YVLocalSyncInfo entries, either
// stored in the database, from where hidden groups are asked for by id, or passed straight to the
// call. groupEntry builds a stored entry with the group's id in topic, and idCount reads the batch
// size back from a logged request. Failure is reported in different ways: as an empty list or as
// no list at all.
YVLocalSyncInfo groupEntry(const std::string& groupId)
{
    YVLocalSyncInfo info;
    info.syncInfoType = 2;
    info.isDir = 1;
    info.topic = groupId;
    const std::string path = "/Group Folder.localized/G" + groupId + ".localized";
    info.setLocalPath(path);
    info.setServerPath(path);
    return info;
}

// Ids are joined by commas, so there is one more id than commas: "@h0,@h1,@h2" has two commas and
// gives 3. Empty text has to be caught first, or it would count as one id; a missing parameter is
// treated the same.
std::size_t idCount(const yvtest::LoggedRequest& request)
{
    const auto ids = request.param("collaboDriveIds").value_or("");
    return ids.empty() ? 0 : static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',')) + 1;
}

class ServerFacadeRoots : public ServerFacadeTest
{
};

TEST_F(ServerFacadeRoots, GroupRootsAreTheDrivesThenTheHiddenGroupsAskedForInBatchesOfAHundred)
{
    const auto team = control().addRoot(
        "group", "Team", {{"groupId", "@g1"}, {"driveType", "GROUP"}, {"myRole", "ADMIN"}, {"resourceLocation", 5}});
    control().addRoot("group", "Org", {{"groupId", "@g2"}, {"driveType", "ORGUNIT"}, {"myRole", "VIEWER"}});
    control().addRoot("group", "Old", {{"groupId", "@h0"}, {"hidden", true}, {"resourceLocation", 9}});
    // @h0 and @h249 are the first and last of the 250 ids stored below, so losing either end of
    // them would lose a root.
    control().addRoot("group", "Older", {{"groupId", "@h249"}, {"hidden", true}});
    const auto database = openDatabase();
    ASSERT_TRUE(database);
    // @g1 is already in the plain drive listing and must not be asked for again by id: the batches
    // below add up to 250, not 251.
    ASSERT_TRUE(database->addConfigInfo(groupEntry("@g1")));
    // Just two of these groups were put on the drive. The other 248 bring no root and no error.
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(database->addConfigInfo(groupEntry("@h" + std::to_string(i))));
    control().clearRequests();

    std::optional<YVError> error;
    const auto roots = YVServerDataModel::getGroupRootFoldersWithError(&error);
    ASSERT_TRUE(roots);
    EXPECT_FALSE(error);
    std::vector<std::string> names;
    for (const auto& root : *roots)
        names.push_back(root.at("groupFolderName"));
    EXPECT_EQ(names, (std::vector<std::string>{"Team", "Org", "Old", "Older"}));

    const auto requests = control().requestsTo(kCollaboDrivesPath);
    ASSERT_EQ(requests.size(), 4u);
    // The first request names no ids and lists the user's drives. The 250 stored ids follow in
    // requests of 100, 100 and 50.
    EXPECT_EQ(idCount(requests[0]), 0u);
    EXPECT_EQ(idCount(requests[1]), 100u);
    EXPECT_EQ(idCount(requests[2]), 100u);
    EXPECT_EQ(idCount(requests[3]), 50u);

    const auto& teamRecord = (*roots)[0];
    EXPECT_EQ(teamRecord.at("groupId"), "@g1");
    // The drive's terms are translated for the record: GROUP becomes D, ORGUNIT becomes G and
    // ADMIN becomes M, while VIEWER leaves pemraUserRole out.
    EXPECT_EQ(teamRecord.at("groupFolderType"), "D");
    EXPECT_EQ(teamRecord.at("pemraUserRole"), "M");
    EXPECT_EQ(teamRecord.at("resourceKey"), team.at("item").at("resourceKey"));
    EXPECT_EQ(teamRecord.at("resourceType"), "folder");
    EXPECT_EQ(teamRecord.at("ownership"), "W");
    EXPECT_FALSE(teamRecord.contains("resourceNo"));
    EXPECT_GT(teamRecord.at("createdTime").get<std::int64_t>(), 1'000'000'000);
    EXPECT_EQ((*roots)[1].at("groupFolderType"), "G");
    EXPECT_FALSE((*roots)[1].contains("pemraUserRole"));

    // The list is the resource configuration of the group folders.
    EXPECT_EQ(YVResourceConfig::resourceLocationForPath("Group Folder.localized/Team@g1.localized/a.txt"), 5);
    EXPECT_EQ(YVResourceConfig::resourceLocationForPath("Group Folder.localized/Old@h0.localized"), 9);
}

TEST_F(ServerFacadeRoots, AFailedGroupListingIsEmptyAndSavesNothing)
{
    control().addRoot("group", "Team", {{"groupId", "@g1"}, {"resourceLocation", 5}});
    // Gives the failed listing something to destroy: if it saved its empty result, the lookup of
    // Kept would no longer give 4.
    YVResourceConfig::saveGroupResourceMapForServerList(
        nlohmann::json::array({{{"groupFolderName", "Kept"}, {"groupId", "@k"}, {"resourceLocation", 4}}}));
    control().addFault({.path = kCollaboDrivesPath, .httpStatus = 503, .times = 1});
    std::optional<YVError> error;
    const auto roots = YVServerDataModel::getGroupRootFoldersWithError(&error);
    // Failure gives a present but empty list here, so a caller has to look at the error to tell it
    // from a user without groups. getPublicRootFoldersWithError hands back no list instead.
    ASSERT_TRUE(roots);
    EXPECT_TRUE(roots->empty());
    EXPECT_TRUE(error);
    EXPECT_EQ(YVResourceConfig::resourceLocationForPath("Group Folder.localized/Kept@k.localized/x"), 4);

    // Without a group-folder source there are no group roots.
    YVGroupFolderSource::setShared(nullptr);
    error.reset();
    EXPECT_TRUE(YVServerDataModel::getGroupRootFoldersWithError(&error)->empty());
    EXPECT_TRUE(error);
}

TEST_F(ServerFacadeRoots, PublicRootsFillTheirSelectionRecordsAndTheirResourceConfiguration)
{
    control().addRoot("public", "Drive A", {{"groupId", "@p1"}, {"resourceLocation", 3}});
    control().addRoot("public", "Drive B", {{"groupId", "@p2"}, {"resourceLocation", 6}});
    YVLocalSyncInfo selected;
    selected.syncInfoType = 3;
    selected.setServerPath("/Shared Drive.localized/Drive A");

    const auto list = YVServerDataModel::getPublicList({selected});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("remoteName"), "Drive A");
    EXPECT_EQ(list[0].at("checkstatus"), 1);
    EXPECT_EQ(list[0].at("childFolderCount"), 1);
    EXPECT_EQ(list[0].at("resourceType"), "folder");
    EXPECT_EQ(list[0].at("resourcePath"), "");
    EXPECT_EQ(list[1].at("checkstatus"), 0);
    EXPECT_EQ(YVResourceConfig::resourceLocationForPath("Shared Drive.localized/Drive B@p2.localized/x/y"), 6);
    // The shared drive's storage is cloud storage.
    EXPECT_TRUE(YVResourceConfig::isCloudStorageForPath("Shared Drive.localized/Drive B@p2.localized/x"));

    control().addFault({.path = "/service/addon/public-group/list", .code = 1206, .message = "no", .times = 1});
    std::optional<YVError> error;
    EXPECT_FALSE(YVServerDataModel::getPublicRootFoldersWithError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1206);
}

TEST_F(ServerFacadeRoots, SharedFolderStateListMarksTheSelectedShares)
{
    control().addRoot("shared", "Plans", {{"shareId", "S1"}});
    control().addRoot("shared", "Notes", {{"shareId", "S2"}});
    YVLocalSyncInfo selected;
    selected.syncInfoType = 1;
    selected.setServerPath("/Shared folder.localized/Notes");
    const auto list = YVServerDataModel::getSharedFolderStateList({selected});
    ASSERT_EQ(list.size(), 2u);
    // Collected by name, so the order in which the shares are listed does not matter.
    std::map<std::string, int> states;
    for (const auto& record : list)
        states[record.at("remoteName")] = record.at("checkstatus");
    EXPECT_EQ(states, (std::map<std::string, int>{{"Notes", 1}, {"Plans", 0}}));

    control().addFault({.path = kSharedListPath, .httpStatus = 503, .times = 1});
    EXPECT_TRUE(YVServerDataModel::getSharedFolderStateList({selected}).empty());
}

TEST_F(ServerFacadeRoots, ChildrenOfAFolderBecomeSelectionRecordsTaggedWithTheGroup)
{
    const auto team = control().addRoot("group", "Team", {{"groupId", "@g1"}});
    const std::string teamKey = team.at("item").at("resourceKey");
    // One folder and one file give two records: the file is gathered into the virtual entry, which
    // comes first, and Sub follows as itself.
    control().makeFolder(teamKey, "Sub");
    control().makeFile(teamKey, "a.txt", "a");

    // Set through a reference and read right after the call, so the callback has to run before the
    // function returns.
    bool called = false;
    const auto records = YVServerDataModel::returnServerSubFolderListInfo(
        teamKey, "Group Folder.localized/Team@g1.localized", std::string("@g1"), {}, std::nullopt,
        [&](bool dropped, const nlohmann::json& list) {
            called = true;
            EXPECT_FALSE(dropped);
            EXPECT_EQ(list.size(), 2u);
        });
    EXPECT_TRUE(called);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].at("resourceType"), "virtualFolderType");
    EXPECT_EQ((*records)[0].at("groupId"), "@g1");
    EXPECT_EQ((*records)[1].at("remoteName"), "Sub");
    EXPECT_EQ((*records)[1].at("groupId"), "@g1");

    // @g9 differs from the drive's @g1, so an overwritten id would show.
    const auto tagged = YVServerDataModel::returnServerGroupSubFolderWithRsk(teamKey, "", std::string("@g9"));
    ASSERT_TRUE(tagged);
    for (const auto& record : *tagged)
        EXPECT_EQ(record.at("groupId"), "@g1"); // its own id stays

    // A listing that fails gives the selection window an empty list; without a key there is none.
    EXPECT_TRUE(YVServerDataModel::returnServerSubFolderListInfo("no-such-key", "x", {}, {}, {})->empty());
    EXPECT_FALSE(YVServerDataModel::returnServerSubFolderListInfo(std::string(), "x", {}, {}, {}));
}

} // namespace
