/*
 * Answers which node stands for a path, either by walking the merged tree name by name or from a
 * map of registered paths. The root node and root path form one immutable snapshot: a query copies
 * its pointer under a short lock and walks it unlocked, while setters build a replacement and swap
 * it in. The path map, the root-folder nodes and the delegate each have their own mutex.
 * getTreeNodeWithPath answers only while a live delegate reports the tree ready and the engine is
 * not paused; getParent and the map lookup have no such gate.
 */
#include "app/synctree/YVTreeNodeManger.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPathText.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "platform/core/NoDestructor.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

// What the queries read, swapped as one value.
struct YVTreeNodeManger::Tree
{
    // A const snapshot fixes which root it names, not the nodes themselves: they stay mutable and
    // are shared by every snapshot that names the same root.
    std::shared_ptr<YVMergeRootFolder> rootNode;
    std::string rootPath;
};

struct YVTreeNodeManger::State
{
    // The current snapshot. The mutex is held only to copy or swap the pointer, never during a query.
    mutable std::mutex treeMutex;
    // Starts as an empty snapshot and is only ever replaced by another one, so callers of tree()
    // dereference it without a null check.
    std::shared_ptr<const Tree> tree = std::make_shared<const Tree>();
    // Serialises the read-modify-write of the snapshot by the setters.
    std::mutex writeMutex;
    mutable std::mutex delegateMutex;
    std::weak_ptr<YVBuildTreeNodeDelegate> delegate;
    // The path map: the node last registered under each exact path.
    mutable std::mutex mapMutex;
    // The map owns its nodes: one already dropped from the tree stays alive and can still be found
    // here until its path is registered again or the map is cleared.
    std::unordered_map<std::string, std::shared_ptr<YVMergeBase>> mapCollection;
    // The four root-folder nodes of the last scan.
    mutable std::mutex rootsMutex;
    std::shared_ptr<YVMergeFolder> personalRoot;
    std::shared_ptr<YVMergeFolder> sharedRoot;
    std::shared_ptr<YVMergeFolder> groupRoot;
    std::shared_ptr<YVMergeFolder> publicRoot;
    // True from the start, because no build is running yet.
    std::atomic<bool> isCompleted{true};
    std::atomic<bool> mStop{false};
    // Recursive, so a thread already inside a compound change can call code that locks it again.
    // The methods here only hand it out through treeLock() and never lock it themselves.
    mutable std::recursive_mutex compoundMutex;
};

namespace {

bool isDirectoryOnDisk(const std::string& path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a directory counts as one. A path that is missing
    // or cannot be read answers false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

YVTreeNodeManger::YVTreeNodeManger() : state_(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
YVTreeNodeManger::~YVTreeNodeManger() = default;

YVTreeNodeManger& YVTreeNodeManger::shareManager()
{
    // Never destroyed: Finder requests and task threads may query while the process exits.
    static platform::NoDestructor<YVTreeNodeManger> instance;
    return *instance;
}

std::shared_ptr<const YVTreeNodeManger::Tree> YVTreeNodeManger::tree() const
{
    std::lock_guard lock(state_->treeMutex);
    return state_->tree;
}

std::shared_ptr<YVMergeRootFolder> YVTreeNodeManger::getRootNode() const
{
    return tree()->rootNode;
}

std::string YVTreeNodeManger::rootPath() const
{
    return tree()->rootPath;
}

void YVTreeNodeManger::setRootNode(std::shared_ptr<YVMergeRootFolder> rootNode)
{
    // Held from reading the old path until the swap. Otherwise a setRootPath finishing in between
    // would have its new path overwritten by the old one. setTree must not take this mutex itself,
    // as it is not recursive and both setters call it while holding it.
    std::lock_guard lock(state_->writeMutex);
    setTree(std::move(rootNode), tree()->rootPath);
}

void YVTreeNodeManger::setRootPath(std::string rootPath)
{
    std::lock_guard lock(state_->writeMutex);
    setTree(tree()->rootNode, std::move(rootPath));
}

void YVTreeNodeManger::setTree(std::shared_ptr<YVMergeRootFolder> rootNode, std::string rootPath)
{
    auto replacement = std::make_shared<const Tree>(Tree{std::move(rootNode), std::move(rootPath)});
    {
        std::lock_guard lock(state_->treeMutex);
        state_->tree.swap(replacement);
    }
    // The old snapshot (and a tree only it held) is released here, outside the lock.
}

std::shared_ptr<YVBuildTreeNodeDelegate> YVTreeNodeManger::delegate() const
{
    std::lock_guard lock(state_->delegateMutex);
    // The manager does not keep the delegate alive: the result is null once its owner lets go, and
    // a non-null result holds it for as long as the caller needs.
    return state_->delegate.lock();
}

void YVTreeNodeManger::setDelegate(const std::shared_ptr<YVBuildTreeNodeDelegate>& delegate)
{
    std::lock_guard lock(state_->delegateMutex);
    state_->delegate = delegate;
}

std::optional<std::string> YVTreeNodeManger::getRelationPath(const std::string& path, bool isServer) const
{
    return relationPath(*tree(), path, isServer);
}

std::optional<std::string> YVTreeNodeManger::relationPath(const Tree& tree, const std::string& path, bool isServer)
{
    const std::string prefix = isServer ? std::string("/") : tree.rootPath;
    if (prefix.empty() || path.empty())
        return std::nullopt;
    // The root itself comes back unchanged, not as an empty string: the server root gives "/",
    // which parentIn tests for.
    if (path == prefix)
        return path;
    std::string_view rest = path;
    // One trailing separator is dropped before the prefix test. With the root "/d/Sync",
    // "/d/Sync/a/b/" becomes "a/b"; on the server side "/x/y" becomes "x/y".
    if (rest.back() == '/')
        rest.remove_suffix(1);
    if (!rest.starts_with(prefix))
        return std::nullopt;
    rest.remove_prefix(prefix.size());
    // The separator after a prefix that does not end in one.
    if (prefix.back() != '/' && !rest.empty())
        rest.remove_prefix(1);
    return std::string(rest);
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::parentIn(const Tree& tree, const std::string& path, bool isServer)
{
    if (path.empty())
        return nullptr;
    const auto relative = relationPath(tree, path, isServer);
    // An absent relative path compares unequal to "/", so it falls through to the empty component
    // list and gives null.
    if (relative == "/")
        return tree.rootNode;
    const auto components = relative ? YVPathText::pathComponents(*relative) : std::vector<std::string>();
    if (components.empty())
        return nullptr;
    std::shared_ptr<YVMergeFolder> folder = tree.rootNode;
    // Stops before the last component, which names the item itself: "a/b/c" goes through a and b
    // and returns b, while "c" returns the root node. A folder missing on the way, or a null root,
    // ends the loop with null.
    for (std::size_t index = 0; folder && index + 1 < components.size(); ++index)
        folder = folder->getSubFolderByNameHash(components[index]);
    return folder;
}

std::recursive_mutex& YVTreeNodeManger::treeLock() const
{
    return state_->compoundMutex;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::getParent(const std::string& path, bool isServer, YVSyncTarget)
{
    return parentIn(*shareManager().tree(), path, isServer);
}

std::shared_ptr<YVMergeBase> YVTreeNodeManger::getTreeNodeWithPath(const std::string& localPath)
{
    return getTreeNodeWithPath(localPath, false);
}

std::shared_ptr<YVMergeBase> YVTreeNodeManger::getTreeNodeWithPath(const std::string& localPath, bool isDirectory)
{
    if (localPath.empty())
        return nullptr;
    auto& manager = shareManager();
    const auto delegate = manager.delegate();
    // Without a delegate nobody can vouch for the tree, so that counts as not ready. These cheap
    // checks come before the walk and the disk access below.
    if (!delegate || !delegate->isFinishCacheTreeForSync())
        return nullptr;
    if (YVCoreSyncController::sharedInstance().isSyncEnginePaused())
        return nullptr;
    // One snapshot for the whole walk: a root swapped meanwhile does not mix two trees.
    const auto snapshot = manager.tree();
    const auto folder = parentIn(*snapshot, localPath, false);
    if (!folder)
        return nullptr;
    const std::string name = YVPathText::lastPathComponent(localPath);
    // The disk is asked only when the caller has not said it is a directory. A folder already
    // deleted from disk is therefore looked for among the files, unless the caller passes
    // isDirectory as true.
    if (isDirectory || isDirectoryOnDisk(localPath))
        return folder->getSubFolderByNameHash(name);
    return folder->getFileByNameHash(name);
}

void YVTreeNodeManger::mapTreeNode(const std::shared_ptr<YVMergeBase>& node, const std::string& byPath)
{
    if (!node || byPath.empty())
        return;
    std::lock_guard lock(state_->mapMutex);
    // A later registration under the same path replaces the earlier node.
    state_->mapCollection.insert_or_assign(byPath, node);
}

std::shared_ptr<YVMergeBase> YVTreeNodeManger::mappedNode(const std::string& path) const
{
    std::shared_ptr<YVMergeBase> parent;
    const auto slash = path.rfind('/');
    {
        std::lock_guard lock(state_->mapMutex);
        const auto& map = state_->mapCollection;
        if (const auto found = map.find(path); found != map.end())
            return found->second;
        // A path with no separator, or with only a leading one such as "/a", has no parent path to
        // look up.
        if (slash == std::string::npos || slash == 0)
            return nullptr;
        const auto found = map.find(path.substr(0, slash));
        if (found == map.end())
            return nullptr;
        parent = found->second;
    }
    // The local scan registers folders only: a file it met is found through its registered folder.
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(parent);
    // For "/d/Sync/a.txt" the parent key was "/d/Sync" and the name is "a.txt". A parent
    // registered as a file fails the cast and gives null. The folder is searched after the map
    // lock is released; the shared pointer keeps it alive meanwhile.
    return folder ? folder->getFileByNameHash(path.substr(slash + 1)) : nullptr;
}

void YVTreeNodeManger::clearPathMap()
{
    std::unordered_map<std::string, std::shared_ptr<YVMergeBase>> released;
    {
        std::lock_guard lock(state_->mapMutex);
        // The swap leaves the live map empty at once, so lookups wait only for the exchange and
        // not for the nodes to be destroyed.
        released.swap(state_->mapCollection);
        // The next build registers about as many nodes: room for them saves growing the map item by item.
        state_->mapCollection.reserve(released.size());
    }
    // The nodes only the map held are released here, outside the lock.
}

bool YVTreeNodeManger::isCompleted() const
{
    return state_->isCompleted.load();
}

void YVTreeNodeManger::setIsCompleted(bool value)
{
    state_->isCompleted.store(value);
}

bool YVTreeNodeManger::mStop() const
{
    return state_->mStop.load();
}

void YVTreeNodeManger::setMStop(bool value)
{
    state_->mStop.store(value);
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::personalRoot() const
{
    std::lock_guard lock(state_->rootsMutex);
    return state_->personalRoot;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::sharedRoot() const
{
    std::lock_guard lock(state_->rootsMutex);
    return state_->sharedRoot;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::groupRoot() const
{
    std::lock_guard lock(state_->rootsMutex);
    return state_->groupRoot;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::publicRoot() const
{
    std::lock_guard lock(state_->rootsMutex);
    return state_->publicRoot;
}

void YVTreeNodeManger::setRootFolderNodes(std::shared_ptr<YVMergeFolder> personal,
                                          std::shared_ptr<YVMergeFolder> shared, std::shared_ptr<YVMergeFolder> group,
                                          std::shared_ptr<YVMergeFolder> pub)
{
    // All four change under one lock, but each getter locks separately, so two getter calls around
    // a new scan can return folders of different scans. After the swaps the parameters hold the
    // old folders, which are released once the lock is gone.
    std::lock_guard lock(state_->rootsMutex);
    state_->personalRoot.swap(personal);
    state_->sharedRoot.swap(shared);
    state_->groupRoot.swap(group);
    state_->publicRoot.swap(pub);
}

YVEventsManager& YVTreeNodeManger::eventsMgr() const
{
    return YVEventsManager::shareManager();
}
