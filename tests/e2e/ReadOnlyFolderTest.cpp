// A folder the user may only read: its content comes down read-only, and what the server then adds, changes or
// deletes in it reaches the disk all the same. The modes bind an ordinary user (./test.sh runs this as one).
#include "tests/e2e/FileTaskE2EFixture.h"

namespace {

using namespace e2etest;

constexpr const char* kTeamRootName = "Group Folder.localized";

class ReadOnlyFolder : public FileTaskE2E
{
};

TEST_F(ReadOnlyFolder, ServerChangesInsideReachTheDisk)
{
    const std::string teamKey = control()
                                    .addRoot("group", "Team", {{"groupId", "@g1"}, {"ownerId", "@g1"}})
                                    .at("item")
                                    .at("resourceKey")
                                    .get<std::string>();
    const std::string legalKey = control().makeFolder(teamKey, "Legal").at("resourceKey").get<std::string>();
    const std::string subKey = control().makeFolder(legalKey, "Sub").at("resourceKey").get<std::string>();
    const std::string oldKey = control().makeFile(subKey, "old.txt", "old")["resourceKey"];
    control().makeFile(legalKey, "top.txt", "top");
    control().post("/store/access", {{"resourceKey", legalKey}, {"ownership", "R"}, {"permissionId", 12}});

    const std::string team = std::string("/") + kTeamRootName + "/Team@g1.localized";
    auto given = options();
    given.select = team;
    startProgram(given);
    if (HasFatalFailure())
        return;
    const auto group = static_cast<std::int64_t>(YVSyncTarget::Group);
    YVCoreSyncController::sharedInstance().startSyncWithSelectedPaths(
        nlohmann::json::array({{{"fullPath", team}, {"isFolder", 1}, {"syncType", group}}}),
        std::vector<std::string>{});
    const fs::path legal = syncRoot().string() + team + "/Legal";
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(legal / "Sub" / "old.txt"); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests() && idle(); }, kE2EWait));
    YVHeadlessStart::keepLocal(team + "/Legal");
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return readWhole(legal / "Sub" / "old.txt") == "old" && readWhole(legal / "top.txt") == "top"; },
        kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests() && idle(); }, kE2EWait));
    // The content that came down is read-only, as the user's rights on the service are.
    for (const fs::path& file : {legal / "Sub" / "old.txt", legal / "top.txt"})
        EXPECT_EQ(statOf(file).st_mode & 0222, 0u) << file;

    control().makeFile(subKey, "new.txt", "new");
    control().makeFile(legalKey, "added.txt", "added");
    control().remove(oldKey);
    syncAgain();
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            return readWhole(legal / "Sub" / "new.txt") == "new" && readWhole(legal / "added.txt") == "added" &&
                   !fs::exists(legal / "Sub" / "old.txt");
        },
        kE2EWait));
    EXPECT_TRUE(yvtest::waitFor([&] { return (statOf(legal / "Sub" / "new.txt").st_mode & 0222) == 0; }, kE2EWait))
        << std::oct << statOf(legal / "Sub" / "new.txt").st_mode;
}

} // namespace
