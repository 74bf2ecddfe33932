/*
 * Checks how the shared tree manager turns a path into a relative path, a node or a parent folder.
 * The fixture builds a small tree in memory, creates some of its folders on disk and installs the
 * root with a delegate; the tests then query the manager and compare node pointers. Node lookup
 * also depends on the delegate and the pause switch of the sync controller, so teardown resets
 * that shared state. The last test queries from threads while the root is swapped.
 */
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "tests/support/TempDir.h"
#include "tests/synctree/TreeTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace treetest;

// My Drive.localized holds Docs, with a.txt in it, and the accented folder. Neither a.txt nor the
// accented folder is created on disk, so finding them rests on the tree and the directory flag.
class TreeQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // C3 A9 is the accented letter as one code point; some cases below spell it as e plus a
        // combining accent to test the other form.
        rootPath = dir.path().string() + "/Sync R\xC3\xA9"; // precomposed
        root->setLocalPath(rootPath);
        root->setServerPath(std::string("/"));
        shared = folder("Shared folder.localized");
        root->addSubItem(shared);
        auto personal = folder("My Drive.localized");
        root->addSubItem(personal);
        docs = folder("Docs");
        personal->addSubItem(docs);
        accented = folder("R\xC3\xA9sum\xC3\xA9"); // precomposed
        personal->addSubItem(accented);
        file = node("a.txt");
        docs->addSubItem(file);
        std::filesystem::create_directories(rootPath + "/My Drive.localized/Docs");
        std::filesystem::create_directories(rootPath + "/Shared folder.localized");
        manager().setTree(root, rootPath);
        manager().setDelegate(delegate);
    }
    void TearDown() override
    {
        // The manager and controller outlive each test, so a delegate, tree or pause left behind
        // would reach the next one.
        manager().setDelegate(nullptr);
        manager().setTree(nullptr, std::string());
        YVCoreSyncController::sharedInstance().setSyncEnginePaused(false);
    }
    static YVTreeNodeManger& manager() { return YVTreeNodeManger::shareManager(); }

    yvtest::TempDir dir;
    std::string rootPath;
    std::shared_ptr<YVMergeRootFolder> root = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<YVMergeFolder> shared, docs, accented;
    std::shared_ptr<YVMergeFile> file;
    std::shared_ptr<TreeDelegate> delegate = std::make_shared<TreeDelegate>();
};

TEST_F(TreeQueriesTest, RelativePaths)
{
    // A path outside the root gives no value, while the root itself comes back whole, not as an
    // empty string.
    const std::pair<std::string, std::optional<std::string>> local[] = {
        {rootPath + "/My Drive.localized/Docs/a.txt", "My Drive.localized/Docs/a.txt"},
        {rootPath + "/My Drive.localized/Docs/", "My Drive.localized/Docs"},
        {rootPath, rootPath},
        {"/elsewhere/a.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, relative] : local)
        EXPECT_EQ(manager().getRelationPath(path, false), relative) << path;
    EXPECT_EQ(manager().getRelationPath("/My Drive.localized/Docs/a.txt", true), "My Drive.localized/Docs/a.txt");
    EXPECT_EQ(manager().getRelationPath("/", true), "/");
    manager().setRootPath(std::string());
    EXPECT_EQ(manager().getRelationPath(rootPath + "/x", false), std::nullopt);
}

TEST_F(TreeQueriesTest, NodesAndParentsOfPaths)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool isDirectory;
        std::shared_ptr<YVMergeBase> node;
        // An empty {} leaves the parent unchecked, while nullptr is a held null pointer and
        // demands that no parent is found.
        std::optional<std::shared_ptr<YVMergeFolder>> parent; // checked when given
    };
    // Matching goes by whole components: the root path with an x added shares its characters but
    // lies outside. The root part must be in the same Unicode form, whereas names below it may be
    // in either.
    const Case cases[] = {
        {"the sync root itself", rootPath, false, nullptr, nullptr},
        {"a root folder", rootPath + "/Shared folder.localized", false, shared, root},
        {"a file", rootPath + "/My Drive.localized/Docs/a.txt", false, file, docs},
        {"a folder on disk", rootPath + "/My Drive.localized/Docs", false, docs, {}},
        {"a trailing slash", rootPath + "/My Drive.localized/Docs/", false, docs, {}},
        {"a folder by the flag", rootPath + "/My Drive.localized/R\xC3\xA9sum\xC3\xA9", true, accented, {}},
        {"components below the root match across forms",
         rootPath + "/My Drive.localized/Re\xCC\x81sume\xCC\x81",
         true,
         accented,
         {}},
        {"the sync root in another form finds nothing",
         dir.path().string() + "/Sync Re\xCC\x81/My Drive.localized/Docs/a.txt", false, nullptr, nullptr},
        {"letter case differs", rootPath + "/my drive.localized/Docs/a.txt", false, nullptr, nullptr},
        {"a file asked as a folder", rootPath + "/My Drive.localized/Docs/a.txt", true, nullptr, docs},
        {"a path only sharing the root's first characters", rootPath + "x/My Drive.localized", false, nullptr, nullptr},
        {"a file whose folder is gone from disk", rootPath + "/Shared folder.localized/none", false, nullptr, shared},
    };
    for (const Case& c : cases) {
        // The directory flag reaches only the node lookup, so a.txt asked as a folder finds no
        // node, yet its parent is still docs.
        EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(c.path, c.isDirectory), c.node) << c.name;
        if (c.parent) {
            EXPECT_EQ(YVTreeNodeManger::getParent(c.path, false, YVSyncTarget::Unknown), *c.parent) << c.name;
        }
    }
    EXPECT_EQ(YVTreeNodeManger::getParent("/My Drive.localized/Docs/a.txt", true, YVSyncTarget::Personal), docs);
    // The server path / answers with the root node itself, unlike the local path of the sync root,
    // which has no parent.
    EXPECT_EQ(YVTreeNodeManger::getParent("/", true, YVSyncTarget::Personal), root);

    // A local file removed from disk is still found while the tree holds it.
    std::filesystem::remove_all(rootPath + "/My Drive.localized/Docs");
    EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(rootPath + "/My Drive.localized/Docs/a.txt"), file);
}

TEST_F(TreeQueriesTest, NoNodesBeforeTheTreeIsBuiltOrWhilePaused)
{
    const std::string path = rootPath + "/My Drive.localized/Docs/a.txt";
    delegate->finished = false;
    EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(path), nullptr);
    // Only the node lookup waits for a finished tree; the parent lookup still answers from the
    // tree that is set.
    EXPECT_EQ(YVTreeNodeManger::getParent(path, false, YVSyncTarget::Personal), docs);
    delegate->finished = true;
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(true);
    EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(path), nullptr);
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(false);
    EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(path), file);
    manager().setDelegate(nullptr);
    EXPECT_EQ(YVTreeNodeManger::getTreeNodeWithPath(path), nullptr);
}

// Eight threads look nodes up, and change and walk the maps they find, while the root is replaced
// again and again by trees under other root paths: each query answers from one tree.
TEST_F(TreeQueriesTest, QueriesDuringRootSwaps)
{
    // The trees share shape and names but differ in root path and resource key, so a mix-up shows
    // in the node pointer.
    constexpr int kTrees = 2;
    std::vector<std::shared_ptr<YVMergeRootFolder>> roots;
    std::vector<std::shared_ptr<YVMergeFile>> files;
    for (int index = 0; index < kTrees; ++index) {
        auto other = std::make_shared<YVMergeRootFolder>();
        other->setLocalPath("/T" + std::to_string(index));
        auto personal = folder("My Drive.localized");
        other->addSubItem(personal);
        auto leaf = node("f.txt");
        leaf->setResourceKey("rk-" + std::to_string(index));
        personal->addSubItem(leaf);
        roots.push_back(other);
        files.push_back(leaf);
    }
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 8; ++reader) {
        readers.emplace_back([&, reader] {
            while (!done.load()) {
                for (int index = 0; index < kTrees; ++index) {
                    const auto found = YVTreeNodeManger::getTreeNodeWithPath("/T" + std::to_string(index) +
                                                                             "/My Drive.localized/f.txt");
                    // Null is allowed, as the other tree may be current. A hit under /T0 that is
                    // not files[0] would mean one tree's root path was used with the other's
                    // nodes.
                    if (found && found != files[index])
                        ++mixed;
                    // Half the readers write back values the leaf already has, which exercises
                    // concurrent writes without changing the expected state.
                    if (found && reader % 2 == 0) {
                        found->setName("f.txt");
                        found->setResourceKey("rk-" + std::to_string(index));
                        (void)found->getFullPath(YVExistPosition::Local);
                    }
                    const auto parent =
                        YVTreeNodeManger::getParent("/My Drive.localized/f.txt", true, YVSyncTarget::Personal);
                    if (parent)
                        parent->enumerateSubFiles([](const std::string&, const std::shared_ptr<YVMergeFile>& f, bool&) {
                            (void)f->resourceKey();
                        });
                }
            }
        });
    }
    for (int swap = 0; swap < 2000; ++swap) {
        const int index = swap % kTrees;
        manager().setTree(roots[index], "/T" + std::to_string(index));
        // Every multiple of 100 is even, so only tree 0 has its file map changed here, while
        // readers may be walking it.
        if (swap % 100 == 0) {
            auto personal = roots[index]->getSubFolderByNameHash("My Drive.localized");
            personal->addSubItem(node("extra"));
            personal->removeSubItem(node("extra"));
        }
    }
    // Readers loop until this is set and hold references to locals, so it must precede the joins,
    // and the joins the return.
    done = true;
    for (auto& thread : readers)
        thread.join();
    EXPECT_EQ(mixed.load(), 0);
}

} // namespace
