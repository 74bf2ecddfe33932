/*
 * Maps status bit sets to badge names, icon files and label texts, and keeps an in-memory index of
 * path statuses and of which children are filed under which key. Paths are interned as node ids in
 * `paths_`, which holds each node's status and filed flag; `childStatuses_` tallies the children's
 * statuses per key, and `irregular_` holds children whose key is not their parent by path. Public
 * methods take the lock and turn texts into ids, and the `...Locked` helpers rely on that lock
 * being held. Removals put ids into `dropped_`, and `collectLocked` releases them as the last
 * step, when no helper uses them any more.
 */
#include "app/finder/channel/BadgeHelper.h"

#include "platform/core/LocalizedStrings.h"
#include "platform/core/NoDestructor.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr std::uint16_t kLockedBit = 32;
constexpr std::uint16_t kLinkBit = 128;
constexpr std::uint16_t kRestrictedBit = 256;
constexpr std::uint16_t kVirusBit = 4096;
// Strips only the lock and link bits, so 36 (4 + 32) becomes 4, while 256 and 4096 stay in the
// result and match no base state.
constexpr std::uint16_t kDecorationMask = static_cast<std::uint16_t>(~(kLockedBit | kLinkBit));

// The main state name of a status without its decorations.
std::string badgeBaseIdentifier(std::uint16_t state)
{
    switch (state) {
    case 1:
        return "storaged";
    case 2:
        return "synced";
    case 4:
        return "cloud";
    case 16:
        return "failed";
    case 64:
        return "syncing";
    default:
        return {};
    }
}

std::string badgeBaseIcon(std::uint16_t state)
{
    switch (state) {
    case 0:
        return "mac_none_128";
    case 1:
        return "storaged";
    case 2:
        return "downloaded";
    case 4:
        return "cloud";
    case 16:
        return "sync_failed";
    case 64:
        return "sync";
    default:
        return {};
    }
}

// "/a/b" gives "/a", "/a" gives "/", and a text without a slash gives the empty text, which the
// caller takes as having no parent.
std::string parentKeyOf(const std::string& key)
{
    const std::size_t slash = key.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : key.substr(0, slash);
}

} // namespace

BadgeHelper& BadgeHelper::sharedInstance()
{
    static platform::NoDestructor<BadgeHelper> shared;
    return *shared;
}

const std::vector<std::uint16_t>& BadgeHelper::registeredStatuses()
{
    // The states 1, 2, 4, 16 and 64 each appear plain, with the lock bit (33, 34, 36, 48, 96) and
    // with the link bit (129, 130, 132, 144, 192).
    static const std::vector<std::uint16_t> statuses = {0,  4,  2,   64,  1,   16,  32,  36,  96,  34,
                                                        33, 48, 132, 192, 130, 129, 144, 256, 4096};
    return statuses;
}

std::string BadgeHelper::identifierWith(std::uint16_t status)
{
    std::string identifier;
    if (status == kLockedBit)
        identifier = "locked";
    else if (status == kLinkBit)
        identifier = "link";
    else {
        // 36 gives "cloud" and then "_and_locked". With both decoration bits set, the lock wins,
        // because the link is tested in the else branch.
        identifier = badgeBaseIdentifier(status & kDecorationMask);
        if (status & kLockedBit)
            identifier += "_and_locked";
        else if (status & kLinkBit)
            identifier += "_and_link";
    }
    // These tests come after the composition and override it: 288 (256 + 32) is "restricted", not
    // a locked name. The restricted bit is tested before the virus bit, so it wins when both are
    // set.
    if (status == 0)
        return "normal";
    if (status & kRestrictedBit)
        return "restricted";
    if (status & kVirusBit)
        return "virus";
    return identifier;
}

std::string BadgeHelper::iconWith(std::uint16_t status)
{
    if (status == 0)
        return "mac_none_128.png";
    if (status == kVirusBit || status == kRestrictedBit)
        return "mac_restricted.icns";
    if (status == kLockedBit)
        return "mac_lock_128.icns";
    if (status == kLinkBit)
        return "link.icns";
    // A decorated state adds its suffix before the extension: 36 becomes "cloud_l.icns" and 132
    // becomes "cloud_link.icns".
    std::string icon = badgeBaseIcon(status & kDecorationMask);
    if (status & kLockedBit)
        icon += "_l";
    else if (status & kLinkBit)
        icon += "_link";
    return icon + ".icns";
}

std::string BadgeHelper::labelKeyWith(std::uint16_t status)
{
    const std::uint16_t state = status & kDecorationMask;
    // Decorated statuses are looked up by their bare state: 33 is state 1 with the lock text.
    // Failed and syncing use the same key as without a decoration, and a lone lock (32) has state
    // 0 and so no key.
    if (status & (kLockedBit | kLinkBit)) {
        const bool locked = status & kLockedBit;
        switch (state) {
        case 1:
            return locked ? "IDS_HYBRID_LOCAL2_LOCK" : "IDS_HYBRID_LOCAL2_LINK";
        case 2:
            return locked ? "IDS_HYBRID_LOCAL_LOCK" : "IDS_HYBRID_LOCAL_LINK";
        case 4:
            return locked ? "IDS_HYBRID_ONLINE_LOCK" : "IDS_HYBRID_ONLINE_LINK";
        case 16:
            return "IDS_HYBRID_SYNCFAIL";
        case 64:
            return "IDS_SYNC_INPROGRESS";
        default:
            return {};
        }
    }
    switch (status) {
    case 1:
        return "IDS_HYBRID_LOCAL2";
    case 2:
        return "IDS_HYBRID_LOCAL";
    case 4:
        return "IDS_HYBRID_ONLINE2";
    case 16:
        return "IDS_HYBRID_SYNCFAIL";
    case 64:
        return "IDS_SYNC_INPROGRESS";
    case 256:
        return "IDS_BLOCKED_FILE_TITLE";
    case 4096:
        return "IDS_MALWARE_FILE_TITLE";
    default:
        return {};
    }
}

std::string BadgeHelper::labelWith(std::uint16_t status)
{
    const std::string key = labelKeyWith(status);
    if (key.empty())
        return {};
    // A key that the string table lacks gives the empty text, the same result as a status without
    // a label.
    return platform::LocalizedStrings::find(key).value_or(std::string());
}

// Interns the path, so a path not seen before gets a node. It does not file the node under its
// parent; until that happens the status counts for no key.
void BadgeHelper::setBadgeWith(const std::string& path, std::uint16_t status)
{
    std::unique_lock lock(mutex_);
    setStatusLocked(paths_.intern(path), status);
}

void BadgeHelper::setStatusLocked(Id id, std::uint16_t status)
{
    const bool had = paths_.hasStatus(id);
    const std::uint16_t old = paths_.status(id);
    // The `had` test matters for 0: an unset status also reads as 0, yet storing 0 explicitly must
    // still mark the node as having a status.
    if (had && old == status)
        return;
    // Only a filed node is in its parent's tally. The old status must leave the tally before the
    // new one enters, or the parent would count the child twice.
    const bool counted = paths_.isFiled(id);
    if (had && counted)
        countStatusLocked(paths_.parentOf(id), old, false);
    paths_.setStatus(id, status);
    if (counted)
        countStatusLocked(paths_.parentOf(id), status, true);
}

// Reads, merges, stores and files under one exclusive lock, so no other writer can change the
// status or the children in between. Both callbacks run with that lock held and must not call back
// into this object's locking methods.
std::uint16_t BadgeHelper::mergeAndFile(const std::string& path, std::uint16_t ignoredBits,
                                        const std::function<std::uint16_t(std::uint16_t, std::uint16_t)>& merge,
                                        const std::function<bool(std::uint16_t)>& file)
{
    std::unique_lock lock(mutex_);
    const Id id = paths_.intern(path);
    const std::uint16_t status = merge(paths_.status(id), highestChildLocked(id, ignoredBits));
    setStatusLocked(id, status);
    // The path's node's parent is the node of its text before the last '/': filed there as addNodeObject files it.
    if (file(status))
        fileLocked(id, paths_.parentOf(id));
    return status;
}

// Keeps one entry per distinct status with the number of regular children that have it. Three
// synced children and one syncing child are held as (2, 3) and (64, 1).
void BadgeHelper::countStatusLocked(Id key, std::uint16_t status, bool added)
{
    ChildStatuses& statuses = childStatuses_[key];
    auto& counts = statuses.counts;
    auto it = std::find_if(counts.begin(), counts.end(), [status](const auto& entry) { return entry.first == status; });
    if (added) {
        if (it == counts.end())
            counts.emplace_back(status, 1);
        else
            ++it->second;
        return;
    }
    if (it != counts.end() && --it->second == 0)
        counts.erase(it);
    // The key's entry goes only when no irregular child is left either, since `highestChildLocked`
    // takes a missing entry to mean that no child has a status to report.
    if (counts.empty() && statuses.irregular == 0)
        childStatuses_.erase(key);
}

// Clears the status but leaves the filing as it is: the node stays a child of its key. An unknown
// id or a node without a status is ignored.
void BadgeHelper::eraseStatusLocked(Id id)
{
    if (id == BadgePathTree::kNone || !paths_.hasStatus(id))
        return;
    // The tally needs the old status, so it is adjusted before `clearStatus` removes it.
    if (paths_.isFiled(id))
        countStatusLocked(paths_.parentOf(id), paths_.status(id), false);
    paths_.clearStatus(id);
    dropped_.push_back(id);
}

// A child whose key is its parent by path needs just the filed flag; any other pairing goes into
// `irregular_`. Filing the same pair again changes nothing, so the tallies stay right.
void BadgeHelper::fileLocked(Id child, Id key)
{
    if (paths_.parentOf(child) == key) {
        if (paths_.isFiled(child))
            return;
        paths_.setFiled(child, true);
        // A child without a status adds nothing yet; `setStatusLocked` counts it once it gets one,
        // because the filed flag is set by then.
        if (paths_.hasStatus(child))
            countStatusLocked(key, paths_.status(child), true);
        return;
    }
    const auto [children, newKey] = irregular_.try_emplace(key);
    if (!children->second.insert(child).second)
        return;
    // `irregular_` refers to nodes by id, so both ends are pinned: the key once for its whole set,
    // the child once for each key it is irregularly filed under. `unfileLocked` and
    // `dropChildrenLocked` must undo exactly these pins.
    if (newKey)
        paths_.pin(key);
    paths_.pin(child);
    // Only the number of irregular children is kept, not their statuses: a status change updates
    // the tally of the parent by path alone and would miss this key.
    ++childStatuses_[key].irregular;
}

// Undoes `fileLocked` for one pair and keeps the child's status. Unknown ids and pairs that are
// not filed are ignored, so callers can pass the result of `find` directly.
void BadgeHelper::unfileLocked(Id child, Id key)
{
    if (child == BadgePathTree::kNone || key == BadgePathTree::kNone)
        return;
    if (paths_.parentOf(child) == key) {
        if (!paths_.isFiled(child))
            return;
        // A child whose status was erased earlier has already left the tally, so the test keeps it
        // from being subtracted twice.
        if (paths_.hasStatus(child))
            countStatusLocked(key, paths_.status(child), false);
        paths_.setFiled(child, false);
        dropped_.push_back(child);
        return;
    }
    const auto children = irregular_.find(key);
    if (children == irregular_.end() || children->second.erase(child) == 0)
        return;
    paths_.unpin(child);
    dropped_.push_back(child);
    ChildStatuses& statuses = childStatuses_[key];
    --statuses.irregular;
    if (statuses.counts.empty() && statuses.irregular == 0)
        childStatuses_.erase(key);
    // The last child takes the key's set with it, and with the set the single pin on the key.
    if (children->second.empty()) {
        irregular_.erase(children);
        paths_.unpin(key);
        dropped_.push_back(key);
    }
}

// Unfiles all children of the key at once, regular and irregular, without touching their statuses.
// The tally is not counted down child by child, because the key's whole entry is erased at the
// end.
void BadgeHelper::dropChildrenLocked(Id key)
{
    if (key == BadgePathTree::kNone)
        return;
    // Only the flag changes during the walk; the ids wait in `dropped_`, so no node is released
    // while its siblings are being visited.
    paths_.forEachChild(key, [this](Id child) {
        if (paths_.isFiled(child)) {
            paths_.setFiled(child, false);
            dropped_.push_back(child);
        }
    });
    if (const auto children = irregular_.find(key); children != irregular_.end()) {
        for (const Id child : children->second) {
            paths_.unpin(child);
            dropped_.push_back(child);
        }
        irregular_.erase(children);
        paths_.unpin(key);
        dropped_.push_back(key);
    }
    childStatuses_.erase(key);
}

// Run this last under the exclusive lock, once no local id is needed any more. An id can be in the
// list more than once, for example after its status was erased and it was then unfiled.
void BadgeHelper::collectLocked()
{
    for (const Id id : dropped_)
        paths_.release(id);
    dropped_.clear();
}

// Visits regular children, then irregular ones. For a given key a child can be in just one of the
// two groups. The visitor must not change the filing while the walk runs; use `childrenLocked` for
// that.
template <class Visit> void BadgeHelper::forEachChildLocked(Id key, const Visit& visit) const
{
    paths_.forEachChild(key, [&visit, this](Id child) {
        if (paths_.isFiled(child))
            visit(child);
    });
    if (const auto children = irregular_.find(key); children != irregular_.end())
        for (const Id child : children->second)
            visit(child);
}

// Returns a copy, so the caller can unfile or erase while going through it.
std::vector<BadgeHelper::Id> BadgeHelper::childrenLocked(Id key) const
{
    std::vector<Id> children;
    forEachChildLocked(key, [&children](Id child) { children.push_back(child); });
    return children;
}

std::uint16_t BadgeHelper::statusForPath(const std::string& path) const
{
    std::shared_lock lock(mutex_);
    const Id id = paths_.find(path);
    // An unknown path and a path with status 0 give the same answer here; `cacheStatusInfo` tells
    // them apart, as it lists only nodes with a stored status.
    return id == BadgePathTree::kNone ? 0 : paths_.status(id);
}

std::string BadgeHelper::identifierWithPath(const std::string& path) const
{
    const std::uint16_t status = statusForPath(path);
    // Unlike `identifierWith`, which names status 0 "normal", this gives the empty text for it.
    return status == 0 ? std::string() : identifierWith(status);
}

std::vector<std::string> BadgeHelper::cachePathList() const
{
    return cachePathList([](const std::string&) { return true; });
}

// The filter runs with the shared lock held, so it must not call a method here that changes the
// cache.
std::vector<std::string> BadgeHelper::cachePathList(const std::function<bool(const std::string&)>& where) const
{
    std::shared_lock lock(mutex_);
    std::vector<std::string> paths;
    paths_.forEachNode([&](Id id, const std::string& path) {
        // The tree also holds nodes without a status, such as keys that only have children; they
        // are left out.
        if (paths_.hasStatus(id) && where(path))
            paths.push_back(path);
    });
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> BadgeHelper::cachePathListBelow(
    std::string_view folder,
    const std::function<bool(const std::string& name, std::string_view folderName)>& sameName) const
{
    std::vector<std::string_view> names;
    // "/a/b/" splits into "", "a" and "b" and leaves nothing over, whereas "/a/b" leaves "b" and
    // gives an empty list. The names are views into the caller's text and are used until the walk
    // ends.
    for (std::size_t slash = folder.find('/'); slash != std::string_view::npos; slash = folder.find('/')) {
        names.push_back(folder.substr(0, slash));
        folder.remove_prefix(slash + 1);
    }
    std::vector<std::string> paths;
    // A folder's path ends in '/': without one, no name of it is whole.
    if (names.empty() || !folder.empty())
        return paths;
    std::shared_lock lock(mutex_);
    paths_.forEachNodeBelow(names, sameName, [&](Id id, const std::string& path) {
        if (paths_.hasStatus(id))
            paths.push_back(path);
    });
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::map<std::string, std::uint16_t> BadgeHelper::cacheStatusInfo() const
{
    std::shared_lock lock(mutex_);
    std::vector<std::pair<std::string, std::uint16_t>> statuses;
    statuses.reserve(paths_.size());
    paths_.forEachNode([&](Id id, const std::string& path) {
        if (paths_.hasStatus(id))
            statuses.emplace_back(path, paths_.status(id));
    });
    // Sorted first, the map takes each entry at its end instead of searching for its place.
    std::sort(statuses.begin(), statuses.end());
    std::map<std::string, std::uint16_t> info;
    for (auto& entry : statuses)
        info.emplace_hint(info.end(), std::move(entry));
    return info;
}

void BadgeHelper::removeCacheList()
{
    std::unique_lock lock(mutex_);
    // The other three containers hold ids of this tree, so all four must be emptied together; an
    // id left behind would refer to a node that is gone.
    paths_.clear();
    childStatuses_.clear();
    irregular_.clear();
    dropped_.clear();
}

// Removes the status only. The path stays filed under its key, and its own children stay filed
// under it.
void BadgeHelper::removeCacheObjectWithPath(const std::string& path)
{
    std::unique_lock lock(mutex_);
    eraseStatusLocked(paths_.find(path));
    collectLocked();
}

void BadgeHelper::addNodeObject(const std::string& child, const std::string& parentKey)
{
    if (child.empty() || parentKey.empty())
        return;
    std::unique_lock lock(mutex_);
    const Id key = paths_.intern(parentKey);
    const Id node = paths_.intern(child);
    fileLocked(node, key);
    // A child filed under itself, say, leaves nothing made for nothing.
    dropped_.push_back(key);
    dropped_.push_back(node);
    collectLocked();
}

std::optional<BadgeHelper::ChildSet> BadgeHelper::getNodesObjecForKey(const std::string& key) const
{
    std::shared_lock lock(mutex_);
    const Id id = paths_.find(key);
    if (id == BadgePathTree::kNone)
        return std::nullopt;
    // An empty set is never returned: an unknown key and a key without children both give no
    // value.
    ChildSet children;
    forEachChildLocked(id, [&](Id child) { children.insert(paths_.pathOf(child)); });
    if (children.empty())
        return std::nullopt;
    return children;
}

std::uint16_t BadgeHelper::highestChildStatus(const std::string& key, std::uint16_t ignoredBits) const
{
    std::shared_lock lock(mutex_);
    const Id id = paths_.find(key);
    return id == BadgePathTree::kNone ? 0 : highestChildLocked(id, ignoredBits);
}

std::pair<std::uint16_t, std::uint16_t> BadgeHelper::statusAndHighestChild(const std::string& path,
                                                                           std::uint16_t ignoredBits) const
{
    // Both values are read under one lock, so they belong to the same moment, which two separate
    // calls could not ensure.
    std::shared_lock lock(mutex_);
    const Id id = paths_.find(path);
    if (id == BadgePathTree::kNone)
        return {0, 0};
    return {paths_.status(id), highestChildLocked(id, ignoredBits)};
}

// The bits are masked before comparing. With children 34 and 4 and 32 ignored, the values are 2
// and 4 and the result is 4; unmasked, 34 would win.
std::uint16_t BadgeHelper::highestChildLocked(Id key, std::uint16_t ignoredBits) const
{
    const auto counted = childStatuses_.find(key);
    if (counted == childStatuses_.end())
        return 0;
    const auto kept = static_cast<std::uint16_t>(~ignoredBits);
    std::uint16_t highest = 0;
    // Without irregular children the tally is complete, and the cost depends on the number of
    // distinct statuses, not of children. Otherwise the tally lacks the irregular ones, so the
    // children are walked.
    if (counted->second.irregular == 0) {
        for (const auto& [status, count] : counted->second.counts)
            highest = std::max<std::uint16_t>(highest, status & kept);
        return highest;
    }
    forEachChildLocked(key, [&](Id child) {
        if (paths_.hasStatus(child))
            highest = std::max<std::uint16_t>(highest, paths_.status(child) & kept);
    });
    return highest;
}

bool BadgeHelper::hasNodeChild(const std::string& key, const std::string& child) const
{
    std::shared_lock lock(mutex_);
    const Id keyId = paths_.find(key);
    const Id childId = paths_.find(child);
    if (keyId == BadgePathTree::kNone || childId == BadgePathTree::kNone)
        return false;
    // For a child whose parent by path is this key, the flag alone decides; `fileLocked` never
    // puts such a pair into `irregular_`.
    if (paths_.parentOf(childId) == keyId)
        return paths_.isFiled(childId);
    const auto children = irregular_.find(keyId);
    return children != irregular_.end() && children->second.count(childId) != 0;
}

bool BadgeHelper::anyChildStatusHas(const std::string& key, std::uint16_t bits) const
{
    std::shared_lock lock(mutex_);
    const Id id = paths_.find(key);
    if (id == BadgePathTree::kNone)
        return false;
    bool found = false;
    // The walk cannot be stopped early; once a match is found, the remaining children are visited
    // without being tested.
    forEachChildLocked(id,
                       [&](Id child) { found = found || (paths_.hasStatus(child) && (paths_.status(child) & bits)); });
    return found;
}

void BadgeHelper::removeNodeObjectForKey(const std::string& key)
{
    std::unique_lock lock(mutex_);
    const Id id = paths_.find(key);
    if (id == BadgePathTree::kNone)
        return;
    // With children present, the whole subtree loses its statuses, the key's own included. A key
    // without children skips this step and keeps its status.
    if (const auto children = childrenLocked(id); !children.empty())
        clearAllChildrenLocked(id, children);
    // Only the filing under the parent by path is undone; irregular filings under other keys stay.
    // The id is still valid here because nothing is released before `collectLocked`.
    if (const std::string parent = parentKeyOf(key); !parent.empty())
        unfileLocked(id, paths_.find(parent));
    collectLocked();
}

// Breaks one link only: the child keeps its status and its own children.
void BadgeHelper::removeNodeChild(const std::string& child, const std::string& key)
{
    std::unique_lock lock(mutex_);
    unfileLocked(paths_.find(child), paths_.find(key));
    collectLocked();
}

// Unfiles the key's children; their statuses and the key's own status remain.
void BadgeHelper::removeNodeKey(const std::string& key)
{
    std::unique_lock lock(mutex_);
    dropChildrenLocked(paths_.find(key));
    collectLocked();
}

// Clears the statuses of the given children and of what is filed below them, then the key's own.
// An empty set does nothing at all, so even the key's status stays.
void BadgeHelper::clearAllChildren(const std::string& key, const ChildSet& children)
{
    if (children.empty())
        return;
    std::unique_lock lock(mutex_);
    std::vector<Id> ids;
    ids.reserve(children.size());
    for (const std::string& child : children)
        ids.push_back(paths_.find(child));
    // Children of the key that are not in the given set are unfiled too but keep their statuses,
    // since the helper drops the key's whole filing.
    clearAllChildrenLocked(paths_.find(key), ids);
    collectLocked();
}

// Goes depth first: each child with children of its own becomes the key of a nested call. Ids that
// `find` did not know are skipped.
void BadgeHelper::clearAllChildrenLocked(Id key, const std::vector<Id>& children)
{
    for (const Id child : children) {
        if (child == BadgePathTree::kNone)
            continue;
        eraseStatusLocked(child);
        if (const auto grandChildren = childrenLocked(child); !grandChildren.empty())
            clearAllChildrenLocked(child, grandChildren);
    }
    eraseStatusLocked(key);
    dropChildrenLocked(key);
}

std::map<std::string, std::vector<std::string>> BadgeHelper::nodeSnapshot() const
{
    std::shared_lock lock(mutex_);
    std::map<std::string, std::vector<std::string>> snapshot;
    paths_.forEachNode([&](Id id, const std::string& path) {
        // The key is the path without its last name and the slash: "/a/b" has 4 characters, less 1
        // for "b" and 1 for the slash leaves "/a".
        if (paths_.isFiled(id))
            snapshot[path.substr(0, path.size() - paths_.nameOf(id).size() - 1)].push_back(path);
    });
    // Irregular children join the same lists as the regular ones of their key, so the lists are
    // sorted only after both passes.
    for (const auto& [key, children] : irregular_) {
        auto& filed = snapshot[paths_.pathOf(key)];
        for (const Id child : children)
            filed.push_back(paths_.pathOf(child));
    }
    for (auto& [key, children] : snapshot)
        std::sort(children.begin(), children.end());
    return snapshot;
}
