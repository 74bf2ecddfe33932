// The pane's trees loaded from the local drive service: the four tabs with the service's folders, a
// folder's level on opening it, and ticks over what came.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include "app/ui/model/YVSyncSettingModel.h"
#include "platform/core/MainQueue.h"

namespace {

using namespace facadetest;

std::vector<std::string> namesOf(const TreeRecord& record)
{
    std::vector<std::string> names;
    for (const auto& child : record.children)
        names.push_back(child->remoteName.empty() ? child->groupFolderName : child->remoteName);
    return names;
}

class SyncSettingService : public ServerFacadeTest
{
protected:
    SyncSettingService() { platform::MainQueue::setShared(&main_); }
    ~SyncSettingService() override { platform::MainQueue::setShared(nullptr); }

    platform::PumpedMainQueue main_;
};

TEST_F(SyncSettingService, TheFourTabsShowTheServicesFoldersAndOpenLevelByLevel)
{
    const auto projects = control().makeFolder(rootKey(), "Projects");
    control().makeFolder(projects.at("resourceKey").get<std::string>(), "Drafts");
    control().makeFolder(rootKey(), "Photos");
    control().addRoot("shared", "Plans", {{"shareId", "S1"}});
    const auto team = control().addRoot("group", "Team", {{"groupId", "@g1"}});
    control().makeFolder(team.at("item").at("resourceKey").get<std::string>(), "Minutes");
    control().addRoot("public", "Handbook", {{"groupId", "@p1"}});
    // Photos is synchronised now.
    YVLocalSyncInfo photos;
    photos.syncInfoType = 0;
    photos.isDir = 1;
    photos.setServerPath("/My Drive.localized/Photos");

    YVSyncSettingModel model("/tmp/Kalto Pemra Drive", {photos}, YVSyncSettingFacts::live());
    model.showContent();
    ASSERT_TRUE(main_.runUntil([&] { return model.allTabsLoaded(); }, std::chrono::seconds(20)));
    auto& personal = *model.tree(YVSyncTarget::Personal);
    const auto myDrive = namesOf(personal.root());
    EXPECT_NE(std::find(myDrive.begin(), myDrive.end(), "Projects"), myDrive.end());
    EXPECT_NE(std::find(myDrive.begin(), myDrive.end(), "Photos"), myDrive.end());
    EXPECT_EQ(namesOf(model.tree(YVSyncTarget::Share)->root()), std::vector<std::string>{"Plans"});
    EXPECT_EQ(namesOf(model.tree(YVSyncTarget::Group)->root()), std::vector<std::string>{"Team"});
    EXPECT_EQ(namesOf(model.tree(YVSyncTarget::Public)->root()), std::vector<std::string>{"Handbook"});
    EXPECT_EQ(model.defaultTab(), YVSyncTarget::Public);
    auto* photosRecord = personal.findNodeByPath("/My Drive.localized/Photos");
    ASSERT_NE(photosRecord, nullptr);
    EXPECT_EQ(photosRecord->checkstatus, YVCheckStatus::On);
    EXPECT_EQ(personal.root().checkstatus, YVCheckStatus::Mixed);

    // Opening Projects loads its level.
    auto* projectsRecord = personal.findNodeByPath("/My Drive.localized/Projects");
    ASSERT_NE(projectsRecord, nullptr);
    model.expand(YVSyncTarget::Personal, *projectsRecord);
    ASSERT_TRUE(main_.runUntil([&] { return projectsRecord->childrenLoaded; }, std::chrono::seconds(20)));
    ASSERT_EQ(projectsRecord->children.size(), 1u);
    const auto& drafts = *projectsRecord->children.front();
    // The drive writes a folder's path with a closing "/"; the folder is named by its own last component.
    EXPECT_EQ(drafts.resourcePath, "/Projects/Drafts/");
    EXPECT_EQ(drafts.remoteName, "Drafts");
    EXPECT_EQ(drafts.type, YVTreeRecordType::Folder);
    EXPECT_EQ(drafts.checkstatus, YVCheckStatus::Off) << "Projects is off, so is its level";

    // A tick spreads down over the loaded level and counts up: with Photos already on, My Drive is whole.
    model.click(YVSyncTarget::Personal, *projectsRecord);
    EXPECT_EQ(drafts.checkstatus, YVCheckStatus::On);
    EXPECT_EQ(personal.root().checkstatus, YVCheckStatus::On);
    ASSERT_TRUE(model.waitForSelection(std::chrono::seconds(5)));
    ASSERT_EQ(model.selectedFolders().size(), 1u);
    EXPECT_EQ(model.selectedFolders().front().fullPath, "/My Drive.localized");
    EXPECT_EQ(model.selectedFolders().front().resourceKey, "root");

    // A group folder opens by its group id.
    auto& groups = *model.tree(YVSyncTarget::Group);
    auto& teamRecord = *groups.root().children.front();
    EXPECT_EQ(groups.fullPathOfNode(teamRecord), "/Group Folder.localized/Team@g1.localized");
    model.expand(YVSyncTarget::Group, teamRecord);
    ASSERT_TRUE(main_.runUntil([&] { return teamRecord.childrenLoaded; }, std::chrono::seconds(20)));
    ASSERT_FALSE(teamRecord.children.empty());
    EXPECT_EQ(teamRecord.children.back()->groupId, "@g1");
}

} // namespace
