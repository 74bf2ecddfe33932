#pragma once

#include "app/foundation/YVTreeNode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The badge side of the helper service and the file-manager module: the names, icons and labels of
// the badge statuses, and the process-wide status cache and node tree of the helper. The cache and the
// tree each sit behind a reader-writer lock; snapshots handed out are copies.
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
    std::map<std::string, std::uint16_t> cacheStatusInfo() const;
    void removeCacheList();
    void removeCacheObjectWithPath(const std::string& path);

    void addNodeObject(const std::string& child, const std::string& parentKey);
    std::optional<ChildSet> getNodesObjecForKey(const std::string& key) const;
    // The highest cached status among the key's children, each without `ignoredBits`; 0 without children.
    // Taken under the locks, without copying the child set (a folder may hold many thousands).
    std::uint16_t highestChildStatus(const std::string& key, std::uint16_t ignoredBits) const;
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
    // How many children of a key carry each status, so that the highest is found without visiting them all
    // (each badge update asks for its parent's, and a folder may hold many thousands). Counted are the
    // children whose own parent key is the key (their path less its last component); any other child of the
    // key (a name normalised differently from its parent's) is only counted as irregular, and such a key's
    // children are visited as before.
    struct ChildStatuses
    {
        std::vector<std::pair<std::uint16_t, std::size_t>> counts;
        std::size_t irregular = 0;
    };

    // The caller holds the node lock (either way) and the status lock exclusively.
    void eraseStatusLocked(const std::string& path);
    void countStatusLocked(const std::string& key, std::uint16_t status, bool added);
    // A child joined or left the key's set: its status, if any, counts or stops counting there.
    void countChildLocked(const std::string& child, const std::string& key, bool added);
    // The key's set went as a whole.
    void forgetChildrenLocked(const std::string& key);
    void clearAllChildrenLocked(const std::string& key, const ChildSet& children);
    void eraseChildLocked(const std::string& child, const std::string& key);

    mutable std::shared_mutex statusMutex_;
    std::unordered_map<std::string, std::uint16_t> statusCache_;
    // Guarded by the status lock; changed only with the node lock held too.
    std::unordered_map<std::string, ChildStatuses> childStatuses_;
    mutable std::shared_mutex nodeMutex_;
    YVTreeNode<std::string> nodeTree_;
};
