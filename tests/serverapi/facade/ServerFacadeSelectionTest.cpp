// The selection state of the selective-sync tree: check states of server paths under configuration
// entries, the all-children rule, the virtual entry of a folder's files and the display names.
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/serverapi/YVServerDataModel.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ConfigList = YVServerDataModel::ConfigList;
// Checks how YVServerDataModel turns stored sync entries into the states of the selective-sync
// tree: selected, not selected or partly selected. The listings are JSON built in place by folder
// and file, and the configuration is a list made with entry. returnCheckStaus judges one path,
// isAllChildFolderSelect asks whether the children together make their folder selected, and
// returnFoldersAndFilesWithResult shows the combined outcome while it gathers the plain files into
// one virtual entry. Group paths depend on the group data that SetUp registers.
constexpr int kSelected = YVServerDataModel::kCheckSelected;
constexpr int kNone = YVServerDataModel::kCheckNotSelected;
constexpr int kPartly = YVServerDataModel::kCheckPartly;

// The defaults describe an entry below My Drive. Group folder entries pass kind 2, and below a
// single group also the group's id as topic.
YVLocalSyncInfo entry(const std::string& serverPath, std::int64_t kind = 0, const std::string& topic = {})
{
    YVLocalSyncInfo info;
    info.setServerPath(serverPath);
    info.setLocalPath(serverPath);
    info.syncInfoType = kind;
    info.topic = topic;
    return info;
}

// A folder path ends in a slash, a file path does not. childFolderCount feeds the all-children
// rule, which has to know how many folders must be selected.
nlohmann::json folder(const std::string& path, std::int64_t childFolderCount = 0)
{
    return {{"resourcePath", path},
            {"resourceType", "folder"},
            {"childFolderCount", childFolderCount},
            {"resourceKey", "k" + path}};
}

nlohmann::json file(const std::string& path)
{
    return {{"resourcePath", path}, {"resourceType", "file"}, {"resourceKey", "k" + path}};
}

class ServerFacadeSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        YVCommonData::sharedInstance().addGroupDataWithDic(
            {{"groupId", "@g1"}, {"groupFolderName", "Team"}, {"groupFolderType", "D"}});
    }

    yvtest::TestHome home_;
};

TEST_F(ServerFacadeSelection, CheckStateOfAServerPath)
{
    // Pseudo path for the files directly inside A, without its subfolders. An entry can select
    // them all through it or name a single file one level below it.
    const std::string files = "/My Drive.localized/A/<not in folder's files>";
    struct Case
    {
        const char* name;
        ConfigList config;
        std::string path;
        bool isFolder;
        std::optional<std::string> id;
        int state;
    };
    // Selection passes down and shows upwards: an entry for A selects /A/B/C/, while an entry for
    // A/B makes /A/ partly selected. The files entry alone also makes its folder partly selected.
    // In the name-prefix case /My Drive.localized/AB starts with the text /My Drive.localized/A
    // but is another folder, so a match has to end at a whole path part.
    const Case cases[] = {
        {"no entries", {}, "/A/", true, {}, kNone},
        {"whole group root", {entry("/Group Folder.localized", 2)}, "/Team/X/", true, "@g1", kSelected},
        {"whole group root, file", {entry("/Group Folder.localized", 2)}, "/Team/f.txt", false, "@g1", kSelected},
        {"folder itself", {entry("/My Drive.localized/A")}, "/A/", true, {}, kSelected},
        {"inside a selected folder", {entry("/My Drive.localized/A")}, "/A/B/C/", true, {}, kSelected},
        {"a child selected", {entry("/My Drive.localized/A/B")}, "/A/", true, {}, kPartly},
        {"unrelated", {entry("/My Drive.localized/Other")}, "/A/", true, {}, kNone},
        {"name prefix is no folder", {entry("/My Drive.localized/A")}, "/AB/", true, {}, kNone},
        {"file through the files entry", {entry(files)}, "/A/f.txt", false, {}, kSelected},
        {"one file of the files entry", {entry(files + "/f.txt")}, "/A/f.txt", false, {}, kSelected},
        {"another file of the files entry", {entry(files + "/g.txt")}, "/A/f.txt", false, {}, kNone},
        {"folder with its files selected", {entry(files)}, "/A/", true, {}, kPartly},
        {"group folder by its local name",
         {entry("/Group Folder.localized/Team@g1.localized/X", 2, "@g1")},
         "/Team/X/",
         true,
         "@g1",
         kSelected},
        {"group root partly",
         {entry("/Group Folder.localized/Team@g1.localized/X", 2, "@g1")},
         "/Team",
         true,
         "@g1",
         kPartly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVServerDataModel::returnCheckStaus(c.config, c.path, c.isFolder, c.id), c.state) << c.name;
}

TEST_F(ServerFacadeSelection, AFolderIsSelectedWhenAllItsChildrenAndItsFilesAre)
{
    const std::string b = "/My Drive.localized/A/B";
    const std::string files = "/My Drive.localized/A/<not in folder's files>";
    // A has one child folder, B. The file /f.txt lies in the root, becomes the virtual entry and
    // so puts A at index 1 of the records.
    const nlohmann::json listing = {folder("/A/", 1), file("/f.txt")};

    struct Case
    {
        const char* name;
        ConfigList config;
        int stateOfA;
    };
    const Case cases[] = {
        {"child and files", {entry(b), entry(files)}, kSelected},
        {"child only", {entry(b)}, kPartly},
        {"files only", {entry(files)}, kPartly},
    };
    for (const auto& c : cases) {
        // With both entries, 1 of 1 child folders and the files are covered, so A counts as
        // selected although no entry names A itself. If either is missing, A stays partly
        // selected.
        EXPECT_EQ(YVServerDataModel::isAllChildFolderSelect("/A/", c.config, 1), c.stateOfA == kSelected) << c.name;
        const auto records = YVServerDataModel::returnFoldersAndFilesWithResult(listing, "root", c.config, {});
        ASSERT_EQ(records.size(), 2u) << c.name;
        EXPECT_EQ(records[1].at("remoteName"), "A");
        EXPECT_EQ(records[1].at("checkstatus"), c.stateOfA) << c.name;
    }
}

TEST_F(ServerFacadeSelection, TheFilesOfAFolderAreOneVirtualEntryLeadingItsFolders)
{
    const std::string files = "/My Drive.localized/D/<not in folder's files>";
    // The folder stands between the two files, so the virtual entry must both collect them and
    // move ahead of Sub: three items give two records.
    const nlohmann::json listing = {file("/D/a.txt"), folder("/D/Sub/"), file("/D/b.txt")};
    auto records = YVServerDataModel::returnFoldersAndFilesWithResult(listing, "key-D", {entry(files)}, {});
    ASSERT_EQ(records.size(), 2u);
    const auto& virtualEntry = records[0];
    EXPECT_EQ(virtualEntry.at("resourcePath"), "/D/<not in folder's files>");
    EXPECT_EQ(virtualEntry.at("remoteName"), "<not in folder's files>");
    EXPECT_EQ(virtualEntry.at("resourceType"), "virtualFolderType");
    EXPECT_EQ(virtualEntry.at("resourceKey"), "key-D");
    EXPECT_EQ(virtualEntry.at("childFolderCount"), 2);
    EXPECT_EQ(virtualEntry.at("checkedChildrenNum"), 2);
    EXPECT_EQ(virtualEntry.at("checkstatus"), kSelected);
    EXPECT_EQ(virtualEntry.at("children").size(), 2u);
    EXPECT_EQ(virtualEntry.at("children")[0].at("remoteName"), "a.txt");
    EXPECT_EQ(records[1].at("remoteName"), "Sub");
    EXPECT_EQ(records[1].at("checkstatus"), kNone);

    // Files take the folder's own state when it is decided.
    records = YVServerDataModel::returnFoldersAndFilesWithResult(listing, "key-D", {}, kSelected);
    EXPECT_EQ(records[0].at("checkstatus"), kSelected);
    // The given state outranks the configuration: the files entry would select both files, yet
    // neither counts as checked.
    records = YVServerDataModel::returnFoldersAndFilesWithResult(listing, "key-D", {entry(files)}, kNone);
    EXPECT_EQ(records[0].at("checkedChildrenNum"), 0);
    EXPECT_EQ(records[0].at("children")[1].at("checkstatus"), kNone);

    // Only files: shown below the personal root, not below any other folder.
    const nlohmann::json onlyFiles = {file("/a.txt"), file("/b.txt")};
    EXPECT_TRUE(YVServerDataModel::returnFoldersAndFilesWithResult(onlyFiles, "key-D", {}, {}).empty());
    records = YVServerDataModel::returnFoldersAndFilesWithResult(onlyFiles, "root", {}, {});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("resourcePath"), "/<not in folder's files>");
    EXPECT_EQ(records[0].at("checkstatus"), kNone);

    EXPECT_FALSE(YVServerDataModel::checkVirtualFolder(nlohmann::json::array(), "/D/x", "k", {}, {}));
}

TEST_F(ServerFacadeSelection, VirtualEntryTakesTheIdOfItsFiles)
{
    // These are records that already carry a state and an id, not raw listing items. The virtual
    // entry takes the groupId or shareId it finds in them.
    const nlohmann::json groupFiles = {{{"resourcePath", "/Team/a"}, {"groupId", "@g1"}, {"checkstatus", 0}}};
    const auto group = YVServerDataModel::checkVirtualFolder(groupFiles, "/Team/<not in folder's files>", "k", {}, {});
    ASSERT_TRUE(group);
    EXPECT_EQ(group->at("groupId"), "@g1");
    const nlohmann::json sharedFiles = {{{"resourcePath", "/S/a"}, {"shareId", "S7"}, {"checkstatus", 0}}};
    const auto shared = YVServerDataModel::checkVirtualFolder(sharedFiles, "/S/<not in folder's files>", "k", {}, {});
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->at("shareId"), "S7");
    EXPECT_FALSE(shared->contains("groupId"));
}

TEST_F(ServerFacadeSelection, DisplayNamesAndThePermissionFilter)
{
    EXPECT_EQ(YVServerDataModel::returnNameBasedResourcePath("/A/B/", "folder"), "B");
    EXPECT_EQ(YVServerDataModel::returnNameBasedResourcePath("/A", "folder"), "A");
    EXPECT_EQ(YVServerDataModel::returnNameBasedResourcePath("/A/b.txt", "file"), "b.txt");

    // Ownership N is filtered out. W, a null ownership and a record without the field stay, which
    // makes 3 of 4.
    const nlohmann::json records = {{{"ownership", "N"}}, {{"ownership", "W"}}, {{"ownership", nullptr}}, {{"x", 1}}};
    EXPECT_EQ(YVServerDataModel::filterNopermissionItem(records).size(), 3u);
}

} // namespace
