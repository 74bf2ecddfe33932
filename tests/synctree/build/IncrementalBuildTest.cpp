// The incremental build of a synced sync root against the local drive service: the change requests, the
// choice between merging and starting over, and the change-list load of the server side, checked as whole
// node dumps and against the service's request log.

#include "tests/synctree/build/SyncedState.h"

#include "app/database/YVFailItemInfo.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeMangerChangeList.h"

#include <gtest/gtest.h>

namespace {

using namespace syncedstate;

class IncrementalBuild : public ::testing::Test
{
protected:
    void SetUp() override { state.setUp(); }
    void TearDown() override { state.tearDown(); }

    // One build of the pass; the last sync time set makes it incremental.
    void build()
    {
        state.control().clearRequests();
        YVTreeNodeManger::buildCacheTree();
    }

    // Every node below the root: "path[/] bits" with bits S(erver) L(ocal) D(B), then the job ("j6"), the
    // sync state ("s3") and the store state ("o2") when they are not the defaults.
    static std::vector<std::string> nodes()
    {
        std::vector<std::string> lines;
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& at,
                                                                                       const std::string& path) {
            const auto line = [&](const YVMergeBase& node, const std::string& where) {
                std::string text = where + (node.isDir() ? "/ " : " ");
                text += node.isExist(YVExistPosition::Server) ? "S" : "";
                text += node.isExist(YVExistPosition::Local) ? "L" : "";
                text += node.isExist(YVExistPosition::DB) ? "D" : "";
                if (node.syncJob() != 0)
                    text += " j" + std::to_string(node.syncJob());
                if (node.fileSyncState() != 0)
                    text += " s" + std::to_string(node.fileSyncState());
                if (node.storeState() != 2)
                    text += " o" + std::to_string(node.storeState());
                lines.push_back(text);
            };
            at.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                line(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            at.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& node, bool&) {
                line(*node, path + "/" + node->name());
            });
        };
        if (const auto rootNode = SyncedState::tree().getRootNode())
            walk(*rootNode, "");
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The resource keys the requests to the path named, in order.
    std::vector<std::string> keysAsked(const std::string& path)
    {
        std::vector<std::string> keys;
        for (const auto& request : state.control().requestsTo(path))
            keys.push_back(request.param("resourceKey").value_or("-"));
        return keys;
    }

    std::shared_ptr<YVMergeFile> fileAt(const std::string& relative)
    {
        return std::dynamic_pointer_cast<YVMergeFile>(
            YVTreeNodeManger::getTreeNodeWithPath(state.local(relative).string(), false));
    }

    SyncedState state;
};

TEST_F(IncrementalBuild, NothingChangedAsksOnlyTheChangeListsAndTheRootLists)
{
    state.make();
    build();

    EXPECT_TRUE(state.engine()->failures.empty());
    ASSERT_EQ(state.engine()->completed.size(), 1u);
    EXPECT_EQ(keysAsked(kUpdateListPath),
              (std::vector<std::string>{"root", state.keyOf(kShareLocal), state.keyOf(kTeamLocal)}));
    EXPECT_EQ(keysAsked(kResourceListPath), std::vector<std::string>{"root"});
    // Every synced item stands on all three sides with its last-synced server size and date.
    std::vector<std::string> expected{std::string(kGroups) + "/ L o1", std::string(kMyDrive) + "/ SL o1",
                                      std::string(kDrives) + "/ L o1", std::string(kShares) + "/ L o1"};
    for (const auto& item : state.items())
        expected.push_back(item.relative + (item.isFolder ? "/" : "") + " SLD");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nodes(), expected);
    for (const auto& item : state.items()) {
        if (item.isFolder)
            continue;
        const auto file = fileAt(item.relative);
        ASSERT_TRUE(file) << item.relative;
        EXPECT_EQ(file->getSize(YVExistPosition::Server), file->getSize(YVExistPosition::DB)) << item.relative;
        EXPECT_TRUE(file->isSame(2, 4)) << item.relative;
    }
}

} // namespace
