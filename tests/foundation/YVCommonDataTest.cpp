/*
 * Checks the maps from group and share ids to local folder names, on their way from a server
 * record through memory to a JSON file and back. An add builds the folder name from the record and
 * writes GroupConfig.txt or ShareConfig.txt in the logged-in user's folder, and lookups go by id
 * or by folder name. A user must be logged in first, because the files belong to that user. The
 * last two tests cover the file writers and the display-name files, whose names come from the same
 * maps.
 */
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "tests/foundation/LayoutFixture.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

class YVCommonDataTest : public yvtest::LayoutFixture
{
protected:
    // One object serves the whole process and outlives each test, so the maps in memory have to be
    // dropped explicitly, as restart() does.
    YVCommonData& data = YVCommonData::sharedInstance();

    json readJson(const std::string& fileName) { return json::parse(yvtest::readFile(personalFolder() / fileName)); }

    // Drops the maps in memory: the next access reads the files again, as after a restart.
    void restart()
    {
        // The maps follow the logged-in user. Reading both while another user is logged in
        // replaces the ones in memory; without these two reads the old maps could still answer
        // after the switch back, and the files would go untested.
        const std::string user = YVPreferences::getUserIDNum().value_or("");
        logIn("restart");
        data.groupNameDictionary();
        data.shareNameDictionary();
        logIn(user);
    }
};

TEST_F(YVCommonDataTest, GroupsAreAddedOnceAndSurviveARestart)
{
    const json team = {{"groupId", "42"}, {"groupFolderName", "Team"}, {"groupFolderType", "MESSAGE"}};
    // The id follows the display name directly: "Team" + "42" + ".localized".
    EXPECT_EQ(data.getGroupNameAndIdWithDic(team), "Team42.localized");
    data.addGroupDataWithDic(team);
    EXPECT_EQ(readJson("GroupConfig.txt"),
              (json{{"42", {{"groupIdName", "Team42.localized"}, {"name", "Team"}, {"groupFolderType", "MESSAGE"}}}}));

    // An unchanged local folder name, in any case, writes nothing.
    std::filesystem::remove(personalFolder() / "GroupConfig.txt");
    data.addGroupDataWithDic(team);
    data.addGroupDataWithDic({{"groupId", "42"}, {"groupFolderName", "team"}});
    // The file was removed before the two calls, so a write by either of them would have brought
    // it back.
    EXPECT_FALSE(std::filesystem::exists(personalFolder() / "GroupConfig.txt"));

    // Adding group 7 writes the whole map, not one entry: 42 is found after the restart below
    // although its file was removed above.
    data.addGroupDataWithDic({{"groupId", "7"}, {"name", "Sales"}});
    data.addGroupDataWithDic({{"groupId", "8"}});                        // no display name
    data.addGroupDataWithDic({{"groupFolderName", "NoId"}});             // no group id
    data.addGroupDataWithDic({{"groupId", "9"}, {"name", "a/../../x"}}); // not a folder name
    restart();

    // Only 42 and 7 are left. The records for 8 and 9 and the one without an id add nothing and
    // raise no error.
    EXPECT_EQ(data.groupNameDictionary().size(), 2u);
    EXPECT_EQ(data.getGroupIdAndNameWithGroupId("42"), "Team42.localized");
    EXPECT_EQ(data.getGroupNameWithGroupId("42"), "Team");
    EXPECT_EQ(data.getGroupNameWithGroupId("7"), "Sales");
    // Folder names are matched without regard to case, while the name returned keeps its stored
    // spelling.
    EXPECT_EQ(data.getGroupNameWithGroupNameAndId("TEAM42.localized"), "Team");
    EXPECT_EQ(data.getGroupIdWithGroupNameAndId("sales7.localized"), "7");
    EXPECT_TRUE(data.getIsMessageRoomWithGroupId("42"));
    EXPECT_FALSE(data.getIsMessageRoomWithGroupId("7"));
    // With no name in the record the stored entry supplies it. Group 8 has neither, so there is no
    // result.
    EXPECT_EQ(data.getGroupNameAndIdWithDic({{"groupId", "7"}}), "Sales7.localized");
    EXPECT_FALSE(data.getGroupNameAndIdWithDic({{"groupId", "8"}}));
    EXPECT_FALSE(data.getGroupIdAndNameWithGroupId(""));
    EXPECT_FALSE(data.getGroupNameWithGroupNameAndId("Other1.localized"));
}

TEST_F(YVCommonDataTest, OlderOneKeyEntriesAreRead)
{
    // In this form the display name is itself the key and the local folder name its value. There
    // is no place for a folder type, so such a group does not count as a message room.
    yvtest::writeFile(personalFolder() / "GroupConfig.txt", R"({"42": {"Team": "Team42.localized"}})");
    yvtest::writeFile(personalFolder() / "ShareConfig.txt", R"({"@abc": {"Plans": "Plans@abc.localized"}})");
    restart();

    EXPECT_EQ(data.getGroupNameWithGroupNameAndId("team42.localized"), "Team");
    EXPECT_EQ(data.getGroupIdAndNameWithGroupId("42"), "Team42.localized");
    EXPECT_EQ(data.getGroupNameWithGroupId("42"), "Team");
    EXPECT_FALSE(data.getIsMessageRoomWithGroupId("42"));
    EXPECT_EQ(data.getShareNameWithShareNameAndID("Plans@abc.localized"), "Plans");
    EXPECT_EQ(data.getShareIdWithShareNameAndID("plans@ABC.localized"), "@abc");
    // The id is given without its "@" here and still finds the entry stored under "@abc".
    EXPECT_EQ(data.getShareIdAndNameWithShareID("abc"), "Plans@abc.localized");

    // A changed name replaces the older entry with a current one; a rename keeps no folder id.
    data.addGroupDataWithDic({{"groupId", "42"}, {"groupFolderName", "Team B"}});
    // "Team B" gives "Team B42.localized", which differs from the stored "Team42.localized", so
    // the entry is written anew.
    EXPECT_EQ(readJson("GroupConfig.txt")["42"]["groupIdName"], "Team B42.localized");
    data.updateShareRootName("Plans 2", "@abc");
    EXPECT_EQ(readJson("ShareConfig.txt")["@abc"],
              (json{{"shareIdName", "Plans 2@abc.localized"}, {"name", "Plans 2"}, {"sharedFolderId", ""}}));
}

TEST_F(YVCommonDataTest, UnreadableFilesLeaveTheMapsEmpty)
{
    // The first file is cut off in the middle of the JSON; the second is valid JSON but an array,
    // where the map needs an object.
    yvtest::writeFile(personalFolder() / "GroupConfig.txt", "{\"42\": {\"Team\": ");
    yvtest::writeFile(personalFolder() / "ShareConfig.txt", "[1, 2]");
    restart();
    EXPECT_TRUE(data.groupNameDictionary().empty());
    EXPECT_TRUE(data.shareNameDictionary().empty());
    // The next change replaces the broken file whole.
    data.addGroupDataWithDic({{"groupId", "1"}, {"name", "A"}});
    EXPECT_EQ(readJson("GroupConfig.txt").size(), 1u);
}

TEST_F(YVCommonDataTest, EachUserHasItsOwnMaps)
{
    data.addGroupDataWithDic({{"groupId", "1"}, {"name", "Mine"}});
    logIn("2002");
    // The same object now answers for user 2002, whose map starts out empty.
    EXPECT_FALSE(data.getGroupNameWithGroupId("1"));
    data.addGroupDataWithDic({{"groupId", "2"}, {"name", "Theirs"}});
    // personalFolder() follows the login, so this reads the file of 2002. One entry shows that the
    // group of 1001 was not written along.
    EXPECT_EQ(readJson("GroupConfig.txt").size(), 1u);
    logIn("1001");
    EXPECT_EQ(data.getGroupNameWithGroupId("1"), "Mine");
    EXPECT_FALSE(data.getGroupNameWithGroupId("2"));
}

TEST_F(YVCommonDataTest, ShareIdsAndKeys)
{
    // The id is the owner id followed by the resource number, each in base 62 with the digits 0-9,
    // a-z, A-Z. Owner 62 gives "10" and resource 1 gives "1", together "101".
    EXPECT_EQ(YVCommonData::getShareUniqueID({{"memberShare", {{"ownerId", "62"}}}, {"resourceNo", 1}}), "101");
    // A zero part adds no digit: owner 0 gives nothing and 61 is the last digit, "Z". Below, 3844
    // is 62 * 62 and gives "100", while the negative number adds nothing.
    EXPECT_EQ(YVCommonData::getShareUniqueID({{"memberShare", {{"ownerId", "0"}}}, {"resourceNo", 61}}), "Z");
    EXPECT_EQ(YVCommonData::getShareUniqueID({{"memberShare", {{"ownerId", 3844}}}, {"resourceNo", "-4"}}), "100");
    EXPECT_EQ(YVCommonData::getShareUniqueID(json::object()), "");
    EXPECT_EQ(YVCommonData::getShareIDWithDic({{"shareId", "s9"}, {"resourceNo", 1}}), "s9");
    EXPECT_EQ(YVCommonData::getShareIDWithDic({{"shareId", 77}}), "77");
    // An empty shareId counts as missing, so the id is computed: 62 without an owner is "10".
    EXPECT_EQ(YVCommonData::getShareIDWithDic({{"shareId", ""}, {"resourceNo", 62}}), "10");

    EXPECT_EQ(data.shareUniqueIDConfig("@abc"), "@abc");
    // Keys of the share map start with one "@", which is added only where it is missing.
    EXPECT_EQ(data.shareUniqueIDConfig("abc"), "@abc");
    EXPECT_FALSE(data.shareUniqueIDConfig(""));
}

TEST_F(YVCommonDataTest, SharesAreAddedAndLookedUp)
{
    // This record has no shareId, so its key comes from owner 62 and resource 1. The numeric
    // folder id 10023 is stored as text.
    const json plans = {{"remoteName", "Plans"},
                        {"resourcePath", "/home/Plans"},
                        {"resourceNo", 1},
                        {"memberShare", {{"ownerId", "62"}, {"sharedFolderId", 10023}}}};
    EXPECT_EQ(data.getShareNameAndIDWithDic(plans), "Plans@101.localized");
    data.addShareDataWithDic(plans);
    EXPECT_EQ(
        readJson("ShareConfig.txt"),
        (json{{"@101", {{"shareIdName", "Plans@101.localized"}, {"name", "Plans"}, {"sharedFolderId", "10023"}}}}));

    // Without a remote name the last component of the resource path names the share.
    data.addShareDataWithDic({{"remoteName", nullptr}, {"resourcePath", "/a/Budget"}, {"shareId", "@k2"}});
    data.addShareDataWithDic({{"remoteName", ""}, {"shareId", "k3"}}); // no name at all: nothing
    restart();

    EXPECT_EQ(data.getShareIdAndNameWithShareID("k2"), "Budget@k2.localized");
    EXPECT_EQ(data.getShareNameWithShareNameAndID("budget@K2.localized"), "Budget");
    EXPECT_FALSE(data.getShareIdAndNameWithShareID("k3"));
    EXPECT_EQ(data.shareNameDictionary().size(), 2u);

    // The name of the root folder itself comes back unchanged, without an id or a second
    // ".localized".
    EXPECT_EQ(data.getShareNameAndIDWithDic({{"remoteName", "Shared folder.localized"}}), "Shared folder.localized");
    EXPECT_EQ(data.getShareNameAndIDWithDic({{"remoteName", "Loose"}}), "Loose"); // no id: bare name
    EXPECT_EQ(data.getShareNameAndIDWithDic({{"shareId", "@101"}}), "Plans@101.localized");
    EXPECT_FALSE(data.getShareNameAndIDWithDic({{"shareId", "@none"}}));
    EXPECT_FALSE(data.getShareNameAndIDWithDic(json::object()));

    data.updateShareRootName("Plans v2", "@101");
    data.updateShareRootName("Ghost", "@404"); // no entry: nothing
    EXPECT_EQ(data.getShareIdAndNameWithShareID("101"), "Plans v2@101.localized");
    // A rename replaces the two names and leaves the folder id of an entry in the current form as
    // it was.
    EXPECT_EQ(readJson("ShareConfig.txt")["@101"]["sharedFolderId"], "10023");
    EXPECT_FALSE(readJson("ShareConfig.txt").contains("@404"));
}

TEST_F(YVCommonDataTest, ConfigFilesAndWriters)
{
    std::filesystem::remove(personalFolder() / "GroupConfig.txt");
    // The path is returned even though the group file was removed just before.
    EXPECT_EQ(YVCommonTool::groupConfig(), (personalFolder() / "GroupConfig.txt").string());
    EXPECT_EQ(yvtest::readFile(personalFolder() / "GroupConfig.txt"), "");
    EXPECT_EQ(YVCommonTool::shareConfig(), (personalFolder() / "ShareConfig.txt").string());

    EXPECT_TRUE(YVCommonTool::writeShareConfigTofile({{"@a", {{"name", "A"}}}}));
    EXPECT_EQ(readJson("ShareConfig.txt"), (json{{"@a", {{"name", "A"}}}}));
    // Only a JSON object is accepted as a map. Null and an array are refused, and so is text that
    // cannot be written as UTF-8; the refused calls leave the earlier file as it was.
    EXPECT_FALSE(YVCommonTool::writeShareConfigTofile(json()));
    EXPECT_FALSE(YVCommonTool::writeShareConfigTofile(json::array()));
    EXPECT_FALSE(YVCommonTool::writeShareConfigTofile({{"@b", std::string("\xff\xfe")}})); // not UTF-8
    EXPECT_EQ(readJson("ShareConfig.txt"), (json{{"@a", {{"name", "A"}}}}));               // kept whole

    // Without a user id there is no per-user folder, so the path is empty and the write fails.
    YVPreferences::setUserIDNum("");
    EXPECT_EQ(YVCommonTool::groupConfig(), "");
    EXPECT_FALSE(YVCommonTool::writeGroupConfigTofile(json::object()));
}

TEST_F(YVCommonDataTest, DisplayNameStringsFiles)
{
    data.addGroupDataWithDic({{"groupId", "881"}, {"groupFolderName", "Sales"}});
    // This entry is used for a folder under the shared drive root below: shared drives are looked
    // up in the same map as groups.
    data.addGroupDataWithDic({{"groupId", "5"}, {"groupFolderName", "Caf\u00e9 \"Q\""}});
    data.addShareDataWithDic({{"remoteName", "Plans"}, {"shareId", "@3kF9bZ"}});

    const std::string sales = path("Group Folder.localized/Sales881.localized");
    // The folder does not exist yet; the writer creates it together with ".localized". The file
    // maps the folder name without its ending, "Sales881", to the display name "Sales".
    EXPECT_TRUE(YVCommonTool::createGroupLocalConfigFile(sales));
    EXPECT_EQ(yvtest::readFile(sales + "/.localized/en.strings"), "\"Sales881\"=\"Sales\";");

    // Names are written decomposed; quotes inside a name are escaped.
    const std::string cafe = path("Shared Drive.localized/Caf\u00e9 \"Q\"5.localized");
    EXPECT_TRUE(YVCommonTool::createPublicLocalConfigFile(cafe));
    // The composed é becomes e followed by U+0301 on both sides, and each inner quote gets a
    // backslash. The id 5 stands after the closing inner quote, on the left side only.
    EXPECT_EQ(yvtest::readFile(cafe + "/.localized/en.strings"), "\"Cafe\u0301 \\\"Q\\\"5\"=\"Cafe\u0301 \\\"Q\\\"\";");

    const std::string plans = path("Shared folder.localized/Plans@3kF9bZ.localized");
    EXPECT_TRUE(YVCommonTool::createShareLocalConfigFile(plans));
    EXPECT_EQ(yvtest::readFile(plans + "/.localized/en.strings"), "\"Plans@3kF9bZ\"=\"Plans\";");

    // Only direct children of the writer's own root folder, and only names the maps know.
    EXPECT_FALSE(YVCommonTool::createGroupLocalConfigFile(sales + "/Docs"));
    EXPECT_FALSE(std::filesystem::exists(sales + "/Docs/.localized"));
    // This folder is known and a direct child, but of the share root, so the group writer refuses
    // it; the next line is the reverse case.
    EXPECT_FALSE(YVCommonTool::createGroupLocalConfigFile(plans));
    EXPECT_FALSE(YVCommonTool::createShareLocalConfigFile(sales));
    // The root folder with a trailing "/" leaves no child name.
    EXPECT_FALSE(YVCommonTool::createGroupLocalConfigFile(path("Group Folder.localized/")));
    EXPECT_FALSE(YVCommonTool::createGroupLocalConfigFile(path("Group Folder.localized/Unknown1.localized")));

    // A ".localized" that is a file is not replaced.
    const std::string blocked = path("Group Folder.localized/Sales881b.localized");
    yvtest::writeFile(blocked + "/.localized", "file");
    EXPECT_FALSE(YVCommonTool::createLocalSpecailConfigFile(blocked, path("Group Folder.localized")));
    EXPECT_EQ(yvtest::readFile(blocked + "/.localized"), "file");
}

} // namespace
