#pragma once

#include "app/synctree/YVSyncTarget.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
template <typename T> class NoDestructor;
}

class YVBuildTreeNodeDelegate;
class YVMergeBase;
class YVMergeFolder;
class YVMergeRootFolder;

// The single owner of the merged tree and the answer to "which node stands for this path". The root
// node and the sync-root path are swapped together as one immutable snapshot, so a query that started
// on the old tree answers from it while a build installs a new one. Any thread may query.
class YVTreeNodeManger
{
public:
    static YVTreeNodeManger& shareManager();

    // The root node of the tree; null before the first scan.
    std::shared_ptr<YVMergeRootFolder> getRootNode() const;
    // The full path of the sync root.
    std::string rootPath() const;
    // Install a new root node, a new root path, or both at once.
    void setRootNode(std::shared_ptr<YVMergeRootFolder> rootNode);
    void setRootPath(std::string rootPath);
    void setTree(std::shared_ptr<YVMergeRootFolder> rootNode, std::string rootPath);

    std::shared_ptr<YVBuildTreeNodeDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<YVBuildTreeNodeDelegate>& delegate);

    // The node of a local path: nothing before the tree of the pass is built, while sync is paused, or
    // when the path has no node. The last component is looked up among the child folders when the path
    // is a directory on disk or `isDirectory` says so, else among the files.
    static std::shared_ptr<YVMergeBase> getTreeNodeWithPath(const std::string& localPath);
    static std::shared_ptr<YVMergeBase> getTreeNodeWithPath(const std::string& localPath, bool isDirectory);
    // The folder node that holds the item of a local (NO) or server (YES) path; the root kind does not
    // change the answer.
    static std::shared_ptr<YVMergeFolder> getParent(const std::string& path, bool isServer, YVSyncTarget syncType);
    // The path relative to the sync root (local) or to "/" (server), without a leading separator;
    // nothing for a path outside it. The prefix test is plain text.
    std::optional<std::string> getRelationPath(const std::string& path, bool isServer) const;

private:
    struct Tree;

    YVTreeNodeManger();
    ~YVTreeNodeManger();
    friend class platform::NoDestructor<YVTreeNodeManger>;

    std::shared_ptr<const Tree> tree() const;
    static std::optional<std::string> relationPath(const Tree& tree, const std::string& path, bool isServer);
    static std::shared_ptr<YVMergeFolder> parentIn(const Tree& tree, const std::string& path, bool isServer);

    struct State;
    std::unique_ptr<State> state_;
};
