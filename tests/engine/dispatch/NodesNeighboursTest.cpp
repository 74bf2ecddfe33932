// The neighbours the executor reaches: the badge sink to the Finder bridge, the folder-wide badge walk,
// and the open-with attribute removed below a folder.
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/localfolder/YVOpenWithAttribute.h"
#include "tests/engine/dispatch/NodesFixture.h"

using namespace nodestest;

namespace {

class NodesNeighboursTest : public NodesTest
{
};

TEST_F(NodesNeighboursTest, BadgeSinkAddsLockThenLinkBitsOnTheWayToTheBridge)
{
    // `shown` is the number the bridge should receive once the flags have been added to `status`.
    struct Case
    {
        std::uint16_t status;
        bool locked;
        bool link;
        std::uint16_t shown;
    };
    // The lock adds 32 and a link adds 128: 4 + 32 = 36 and 4 + 128 = 132. With both flags set
    // only the lock counts, so 16 becomes 16 + 32 = 48 and not 176.
    const Case cases[] = {{2, false, false, 2}, {4, true, false, 36}, {4, false, true, 132}, {16, true, true, 48}};
    for (const auto& c : cases)
        YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a", c.status, c.locked, c.link);
    // An empty path is dropped: five calls are made, but only four lines are expected.
    YVFinderExtensionHelper::sendMessageToUpdateFinderIcon("", 2, false, false);
    EXPECT_EQ(bridge.calls(), (std::vector<std::string>{"status 2 " + root + "/a", "status 36 " + root + "/a",
                                                        "status 132 " + root + "/a", "status 48 " + root + "/a"}));
}

TEST_F(NodesNeighboursTest, FolderBadgeWalkSendsEveryItemBelowWhileTheEngineRuns)
{
    const std::string folder = root + "/" + kMyDrive + "/W";
    // Only the disk is filled here. The tree has no node for W, so the walk has to find the items
    // in the folder itself.
    writeText(folder + "/a.txt", "a");
    writeText(folder + "/sub/b.txt", "b");
    YVFinderSyncBridge::shareBridge().updateSyncStatusWithFolderPath(folder, 2);
    auto calls = bridge.calls();
    // The order in which a folder lists its items is not fixed, so the lines are sorted before
    // comparing. W itself gets no badge.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"status 2 " + folder + "/a.txt", "status 2 " + folder + "/sub",
                                               "status 2 " + folder + "/sub/b.txt"}));

    bridge.reset();
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    YVFinderSyncBridge::shareBridge().updateSyncStatusWithFolderPath(folder, 2);
    // Set back at once, because the controller is shared with whatever runs next.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    EXPECT_TRUE(bridge.calls().empty());
}

TEST_F(NodesNeighboursTest, OpenWithAttributeLeavesEverythingBelowAFolder)
{
    const std::string folder = root + "/" + kMyDrive + "/Pkg.rtfd";
    const std::string outside = root + "/" + kMyDrive + "/outside.txt";
    for (const auto& path : {folder + "/a.txt", folder + "/deep/b.txt", outside})
        writeText(path, "x");
    for (const auto& path : {folder, folder + "/a.txt", folder + "/deep", folder + "/deep/b.txt", outside})
        ASSERT_TRUE(YVOpenWithAttribute::updateLaunchServiceXattr(path)) << path;
    // The link leads to a file that carries the attribute, so following it would show as a loss on
    // outside.txt.
    fs::create_symlink(outside, folder + "/link");

    // The qualified name switches off virtual dispatch and runs the bridge's own removal, even
    // where the recorder overrides it.
    EXPECT_TRUE(recorder.YVOpenWithBridge::removeAllChildrenOpenWithAttribute(folder));

    for (const auto& path : {folder + "/a.txt", folder + "/deep", folder + "/deep/b.txt"})
        EXPECT_FALSE(hasAttribute(path, YVOpenWithAttribute::kAttributeName)) << path;
    EXPECT_TRUE(hasAttribute(folder, YVOpenWithAttribute::kAttributeName)) << "the folder keeps its own";
    EXPECT_TRUE(hasAttribute(outside, YVOpenWithAttribute::kAttributeName)) << "a link is not followed";
    // An empty path and a folder that does not exist both answer false.
    EXPECT_FALSE(YVOpenWithBridge::shared().removeAllChildrenOpenWithAttribute(""));
    EXPECT_FALSE(YVOpenWithBridge::shared().removeAllChildrenOpenWithAttribute(folder + "/missing"));
}

} // namespace
