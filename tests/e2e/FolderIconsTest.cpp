// Folder icons end to end: team folders of the local drive service synced by the program's start in process;
// each folder shows the icon of its kind and share in the file manager's ".directory" file (this test runs
// without a session bus, so KDE's file is the store that takes it).
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/finder/YVFileOperation.h"

namespace {

using namespace e2etest;

constexpr const char* kTeamFoldersRoot = "Group Folder.localized";

class FolderIcons : public FileTaskE2E
{
protected:
    // The image the folder's ".directory" file names, by its name ("mac_read"); "" for none.
    static std::string iconOf(const fs::path& folder)
    {
        std::error_code missing;
        if (!fs::exists(folder / ".directory", missing))
            return "";
        const std::string text = readWhole(folder / ".directory");
        const auto at = text.find("Icon=");
        if (at == std::string::npos)
            return "";
        const auto end = text.find('\n', at);
        return fs::path(text.substr(at + 5, end - at - 5)).stem().string();
    }
};

TEST_F(FolderIcons, TeamFoldersShowTheIconsOfTheirKindAndShare)
{
    const std::string teamKey = control()
                                    .addRoot("group", "Team", {{"groupId", "@g1"}, {"ownerId", "@g1"}})
                                    .at("item")
                                    .at("resourceKey")
                                    .get<std::string>();
    control().addRoot("group", "Partners", {{"groupId", "@g3"}, {"ownerId", "@g3"}, {"driveType", "EXT_GROUP"}});
    const std::string legalKey = control().makeFolder(teamKey, "Legal").at("resourceKey").get<std::string>();
    control().makeFolder(teamKey, "Plain");
    // A permission root inside the team folder that the user may only read.
    control().post("/store/access", {{"resourceKey", legalKey}, {"ownership", "R"}, {"permissionId", 12}});

    const std::string team = std::string("/") + kTeamFoldersRoot + "/Team@g1.localized";
    const std::string partners = std::string("/") + kTeamFoldersRoot + "/Partners@g3.localized";
    auto given = options();
    given.select = team;
    startProgram(given);
    if (HasFatalFailure())
        return;
    const auto group = static_cast<std::int64_t>(YVSyncTarget::Group);
    YVCoreSyncController::sharedInstance().startSyncWithSelectedPaths(
        nlohmann::json::array({{{"fullPath", team}, {"isFolder", 1}, {"syncType", group}},
                               {{"fullPath", partners}, {"isFolder", 1}, {"syncType", group}}}),
        std::vector<std::string>{});
    const fs::path legal = syncRoot().string() + team + "/Legal";
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return fs::is_directory(legal) && fs::is_directory(syncRoot().string() + partners); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests() && idle(); }, kE2EWait));

    const std::vector<std::pair<fs::path, std::string>> expected = {
        {syncRoot() / kTeamFoldersRoot, "groupRootFolder"},
        {syncRoot().string() + partners, "mac_outside"},
        {legal, "mac_read"},
        {syncRoot().string() + team + "/Plain", ""},
        {syncRoot() / kMyDriveName, ""},
    };
    for (const auto& entry : expected) {
        const fs::path& folder = entry.first;
        const std::string& icon = entry.second;
        SCOPED_TRACE(folder.string());
        EXPECT_TRUE(yvtest::waitFor([&] { return iconOf(folder) == icon; }, kE2EWait)) << iconOf(folder);
        if (!icon.empty()) {
            EXPECT_EQ(readWhole(folder / ".directory"),
                      "[Desktop Entry]\nIcon=" + *YVFileOperation::imagePath(icon) + "\n");
        }
    }
    // The icon files are dot files: nothing of them reaches the service.
    for (const auto& item : control().tree(teamKey))
        EXPECT_EQ(item.at("resourcePath").get<std::string>().find(".directory"), std::string::npos);
}

} // namespace
