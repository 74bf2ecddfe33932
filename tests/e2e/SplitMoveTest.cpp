// A file moved on disk from one team folder to another is a server copy into the second and a delete in the
// first. The file was uploaded by this client, so its node is on the high-priority path: its delete must
// still wait until the copy has been answered, or the content would be gone from the service for a moment
// and for good if the copy failed.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <cstring>

namespace {

using namespace e2etest;

constexpr const char* kCopyPath = "/file/copy.api";
constexpr const char* kDeletePath = "/file/delete.api";
constexpr const char* kGroupRootName = "Group Folder.localized";

class SplitMove : public FileTaskE2E
{
protected:
    // Two team folders of the user, both selected, and a file in the first that this client uploaded, so
    // that its node is on the high-priority path.
    void SetUp() override
    {
        FileTaskE2E::SetUp();
        if (HasFatalFailure())
            return;
        alphaKey = addTeamFolder("Alpha", "@g1");
        betaKey = addTeamFolder("Beta", "@g2");
        const std::string alphaPath = std::string("/") + kGroupRootName + "/Alpha@g1.localized";
        const std::string betaPath = std::string("/") + kGroupRootName + "/Beta@g2.localized";
        auto given = options();
        given.select = alphaPath;
        startProgram(given);
        if (HasFatalFailure())
            return;
        // The second team folder joins the selection, as the preferences window adds it.
        const auto group = static_cast<std::int64_t>(YVSyncTarget::Group);
        YVCoreSyncController::sharedInstance().startSyncWithSelectedPaths(
            nlohmann::json::array({{{"fullPath", alphaPath}, {"isFolder", 1}, {"syncType", group}},
                                   {{"fullPath", betaPath}, {"isFolder", 1}, {"syncType", group}}}),
            std::vector<std::string>{});
        alpha = syncRoot().string() + alphaPath;
        beta = syncRoot().string() + betaPath;
        ASSERT_TRUE(yvtest::waitFor([&] { return fs::is_directory(alpha) && fs::is_directory(beta); }, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests() && idle(); }, kE2EWait));

        yvtest::writeFile(alpha / "plan.txt", kContent);
        ASSERT_TRUE(yvtest::waitFor([&] { return serverNames(alphaKey) == std::vector<std::string>{"/plan.txt"}; },
                                    kE2EWait));
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        ASSERT_EQ(priorityOf(alpha / "plan.txt"), 3u);
        sourceKey = control().itemAtPath(alphaKey, "/plan.txt")->at("resourceKey").get<std::string>();
        control().clearRequests();
    }

    // A team folder of the user on the service; answers its root folder's key.
    std::string addTeamFolder(const std::string& name, const std::string& groupId)
    {
        return control()
            .addRoot("group", name, {{"groupId", groupId}, {"ownerId", groupId}})
            .at("item")
            .at("resourceKey")
            .get<std::string>();
    }
    // The paths below a team folder's root on the service.
    std::vector<std::string> serverNames(const std::string& rootKey)
    {
        std::vector<std::string> names;
        for (const auto& item : control().tree(rootKey))
            if (item.at("resourceKey") != rootKey)
                names.push_back(item.at("resourcePath").get<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string serverContentOf(const std::string& key)
    {
        return readWhole(data_.path() / "service" / "content" / key);
    }
    static std::uint64_t priorityOf(const fs::path& path)
    {
        auto& tree = YVTreeNodeManger::shareManager();
        std::lock_guard hold(tree.treeLock());
        const auto node = tree.mappedNode(path.string());
        return node ? node->priority() : 0;
    }

    static constexpr const char* kContent = "moved between teams";
    std::string alphaKey;
    std::string betaKey;
    std::string sourceKey;
    fs::path alpha;
    fs::path beta;
};

TEST_F(SplitMove, DeleteInTheFirstTeamFolderStartsAfterTheCopyIntoTheSecondWasAnswered)
{
    // A slow copy: a delete that did not wait for it would reach the service first.
    control().addFault({.path = kCopyPath, .delayMs = 500});
    fs::rename(alpha / "plan.txt", beta / "plan.txt");
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            return serverNames(alphaKey).empty() &&
                   serverNames(betaKey) == std::vector<std::string>{"/plan.txt"} && idle();
        },
        kE2EWait))
        << "alpha " << serverNames(alphaKey).size() << ", beta " << serverNames(betaKey).size();

    const auto copies = control().requestsTo(kCopyPath);
    const auto deletes = control().requestsTo(kDeletePath);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(copies[0].param("resourceKey").value_or(""), sourceKey);
    EXPECT_EQ(copies[0].param("toParentKey").value_or(""), betaKey);
    EXPECT_EQ(copies[0].status, 200);
    EXPECT_EQ(deletes[0].param("resourceKey").value_or(""), sourceKey);
    ASSERT_GT(copies[0].answeredAtMicros, 0);
    EXPECT_GE(deletes[0].receivedAtMicros, copies[0].answeredAtMicros) << "the delete waited for the copy";

    const auto copied = control().itemAtPath(betaKey, "/plan.txt");
    ASSERT_TRUE(copied);
    EXPECT_EQ(serverContentOf(copied->at("resourceKey").get<std::string>()), kContent);
    EXPECT_EQ(e2etest::localTreeLines(syncRoot() / kGroupRootName),
              (std::vector<std::string>{"/Alpha@g1.localized/", "/Beta@g2.localized/",
                                        "/Beta@g2.localized/plan.txt " + std::to_string(std::strlen(kContent))}));
    EXPECT_TRUE(failures().empty());
}

// The service refuses the copy: the source is never deleted, so the content stays on the service.
TEST_F(SplitMove, RefusedCopyLeavesTheSourceOnTheService)
{
    control().addFault({.path = kCopyPath, .code = 1007, .message = "refused"});
    fs::rename(alpha / "plan.txt", beta / "plan.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(kCopyPath).empty(); }, kE2EWait));
    // Both jobs of the split have been applied and their tasks have ended.
    ASSERT_TRUE(yvtest::waitFor(
        [] {
            const auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
            return engine.normalQueue().empty() && engine.highPriorityQueue().empty() && idle();
        },
        kE2EWait));

    EXPECT_TRUE(control().requestsTo(kDeletePath).empty());
    EXPECT_EQ(serverNames(alphaKey), std::vector<std::string>{"/plan.txt"});
    EXPECT_EQ(serverContentOf(sourceKey), kContent);
    EXPECT_EQ(readWhole(beta / "plan.txt"), kContent);
}

} // namespace
