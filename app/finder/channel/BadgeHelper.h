#pragma once

#include "app/finder/channel/BadgePathTree.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The badge side of the helper service and the file-manager module: the names, icons and labels of
// the badge statuses, and the process-wide status cache and node tree of the helper. The cache and the
// tree keep each path once (BadgePathTree) behind one reader-writer lock; snapshots handed out are copies.
class BadgeHelper
{
public:
    using ChildSet = std::unordered_set<std::string>;

    static BadgeHelper& sharedInstance();

    // The 19 statuses the file-manager module registers badges for, in its order.
    static const std::vector<std::uint16_t>& registeredStatuses();
    static std::string identifierWith(std::uint16_t status);
    static std::string iconWith(std::uint16_t status);
    // The string-table key of a status's label; empty for a status without a label.
    static std::string labelKeyWith(std::uint16_t status);
    // The label in the running program's string tables (platform::LocalizedStrings); empty without one.
    static std::string labelWith(std::uint16_t status);

    void setBadgeWith(const std::string& path, std::uint16_t status);
    std::uint16_t statusForPath(const std::string& path) const;
    std::string identifierWithPath(const std::string& path) const;
    // The cached paths, sorted.
    std::vector<std::string> cachePathList() const;
    // The cached paths that `where` accepts, sorted; only those are copied.
    std::vector<std::string> cachePathList(const std::function<bool(const std::string&)>& where) const;
    // The cached paths below `folder` (a path ending in '/'), sorted: those whose names up to that '/' are the
    // folder's, name by name, as sameName(a cached name, the folder's name) decides. Only the folder's subtrees
    // are visited, not the whole cache.
    std::vector<std::string>
    cachePathListBelow(std::string_view folder,
                       const std::function<bool(const std::string& name, std::string_view folderName)>& sameName) const;
    std::map<std::string, std::uint16_t> cacheStatusInfo() const;
    void removeCacheList();
    void removeCacheObjectWithPath(const std::string& path);

    void addNodeObject(const std::string& child, const std::string& parentKey);
    std::optional<ChildSet> getNodesObjecForKey(const std::string& key) const;
    // The highest cached status among the key's children, each without `ignoredBits`; 0 without children.
    // Taken under the locks, without copying the child set (a folder may hold many thousands).
    std::uint16_t highestChildStatus(const std::string& key, std::uint16_t ignoredBits) const;
    // The path's status and the highest status of its children as highestChildStatus gives it, in one look.
    std::pair<std::uint16_t, std::uint16_t> statusAndHighestChild(const std::string& path,
                                                                  std::uint16_t ignoredBits) const;
    // One badge in one turn at the cache, for a path that is its own decomposed form and has a folder before its
    // last '/': `merge` makes its status from the old one and its children's highest (as statusAndHighestChild
    // gives them), the path takes it (setBadgeWith), and where `file` accepts the status the path is filed under
    // that folder (addNodeObject). Answers the status taken.
    std::uint16_t mergeAndFile(const std::string& path, std::uint16_t ignoredBits,
                               const std::function<std::uint16_t(std::uint16_t old, std::uint16_t child)>& merge,
                               const std::function<bool(std::uint16_t status)>& file);
    bool hasNodeChild(const std::string& key, const std::string& child) const;
    // True when a child of the key has a cached status with one of `bits`.
    bool anyChildStatusHas(const std::string& key, std::uint16_t bits) const;
    // Clears the key's descendants from the cache and the tree, then takes the key out of its
    // parent's set (and the parent's entry when that set is left empty).
    void removeNodeObjectForKey(const std::string& key);
    // Removes one child from a key's set (and the key's entry when the set is left empty).
    void removeNodeChild(const std::string& child, const std::string& key);
    void clearAllChildren(const std::string& key, const ChildSet& children);
    // Drops a key's own entry (its child set), nothing else.
    void removeNodeKey(const std::string& key);
    // The whole tree as key -> children, for tests and the benchmark.
    std::map<std::string, std::vector<std::string>> nodeSnapshot() const;

private:
    using Id = BadgePathTree::Id;

    // How many children of a key carry each status, so that the highest is found without visiting them all
    // (each badge update asks for its parent's, and a folder may hold many thousands). Counted are the
    // children filed under their parent's path (their path less its last name); any other child of the key
    // (a name normalised differently from its parent's, or a path filed elsewhere) is only counted as
    // irregular, and such a key's children are visited as before.
    struct ChildStatuses
    {
        std::vector<std::pair<std::uint16_t, std::size_t>> counts;
        std::size_t irregular = 0;
    };

    // The caller holds the lock exclusively. Nodes whose last use may have gone wait in dropped_ until
    // collectLocked() at the end of the call frees them, so that no id changes meaning during a call.
    void eraseStatusLocked(Id id);
    void countStatusLocked(Id key, std::uint16_t status, bool added);
    // The node's status, and its parent's count of its children's statuses when it is filed there.
    void setStatusLocked(Id id, std::uint16_t status);
    void fileLocked(Id child, Id key);
    void unfileLocked(Id child, Id key);
    // The key's set goes as a whole.
    void dropChildrenLocked(Id key);
    void clearAllChildrenLocked(Id key, const std::vector<Id>& children);
    void collectLocked();
    // The key's children: those filed under it as their parent, then the irregular ones.
    std::vector<Id> childrenLocked(Id key) const;
    std::uint16_t highestChildLocked(Id key, std::uint16_t ignoredBits) const;
    template <class Visit> void forEachChildLocked(Id key, const Visit& visit) const;

    mutable std::shared_mutex mutex_;
    // The cache (statuses by path) and the tree (child sets by key) share one node per path.
    BadgePathTree paths_;
    std::unordered_map<Id, ChildStatuses> childStatuses_;
    // Children filed under a key that is not their parent's path.
    std::unordered_map<Id, std::unordered_set<Id>> irregular_;
    std::vector<Id> dropped_;
};
