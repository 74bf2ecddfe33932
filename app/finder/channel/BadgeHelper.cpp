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
        identifier = badgeBaseIdentifier(status & kDecorationMask);
        if (status & kLockedBit)
            identifier += "_and_locked";
        else if (status & kLinkBit)
            identifier += "_and_link";
    }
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
    return platform::LocalizedStrings::find(key).value_or(std::string());
}

void BadgeHelper::setBadgeWith(const std::string& path, std::uint16_t status)
{
    // Lock order everywhere: the node tree before the status cache.
    std::shared_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    const auto [it, added] = statusCache_.try_emplace(path, status);
    if (!added && it->second == status)
        return;
    const std::string key = parentKeyOf(path);
    const auto siblings = key.empty() ? nullptr : nodeTree_.getNodeObjectForKey(key);
    const bool counted = siblings && siblings->count(path) != 0;
    if (!added) {
        if (counted)
            countStatusLocked(key, it->second, false);
        it->second = status;
    }
    if (counted)
        countStatusLocked(key, status, true);
}

void BadgeHelper::countStatusLocked(const std::string& key, std::uint16_t status, bool added)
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
    if (counts.empty() && statuses.irregular == 0)
        childStatuses_.erase(key);
}

void BadgeHelper::countChildLocked(const std::string& child, const std::string& key, bool added)
{
    if (key != parentKeyOf(child)) {
        ChildStatuses& statuses = childStatuses_[key];
        statuses.irregular = added ? statuses.irregular + 1 : statuses.irregular - 1;
        if (statuses.counts.empty() && statuses.irregular == 0)
            childStatuses_.erase(key);
        return;
    }
    if (const auto it = statusCache_.find(child); it != statusCache_.end())
        countStatusLocked(key, it->second, added);
}

void BadgeHelper::forgetChildrenLocked(const std::string& key)
{
    childStatuses_.erase(key);
}

void BadgeHelper::eraseStatusLocked(const std::string& path)
{
    const auto it = statusCache_.find(path);
    if (it == statusCache_.end())
        return;
    const std::string key = parentKeyOf(path);
    if (const auto siblings = key.empty() ? nullptr : nodeTree_.getNodeObjectForKey(key);
        siblings && siblings->count(path) != 0)
        countStatusLocked(key, it->second, false);
    statusCache_.erase(it);
}

void BadgeHelper::eraseChildLocked(const std::string& child, const std::string& key)
{
    const auto children = nodeTree_.getNodeObjectForKey(key);
    if (!children || children->count(child) == 0)
        return;
    countChildLocked(child, key, false);
    children->erase(child);
    if (children->empty()) {
        nodeTree_.removeNodeObjectForKey(key);
        forgetChildrenLocked(key);
    }
}

std::uint16_t BadgeHelper::statusForPath(const std::string& path) const
{
    std::shared_lock lock(statusMutex_);
    const auto it = statusCache_.find(path);
    return it == statusCache_.end() ? 0 : it->second;
}

std::string BadgeHelper::identifierWithPath(const std::string& path) const
{
    const std::uint16_t status = statusForPath(path);
    return status == 0 ? std::string() : identifierWith(status);
}

std::vector<std::string> BadgeHelper::cachePathList() const
{
    std::shared_lock lock(statusMutex_);
    std::vector<std::string> paths;
    paths.reserve(statusCache_.size());
    for (const auto& entry : statusCache_)
        paths.push_back(entry.first);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> BadgeHelper::cachePathList(const std::function<bool(const std::string&)>& where) const
{
    std::shared_lock lock(statusMutex_);
    std::vector<std::string> paths;
    for (const auto& entry : statusCache_)
        if (where(entry.first))
            paths.push_back(entry.first);
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::map<std::string, std::uint16_t> BadgeHelper::cacheStatusInfo() const
{
    std::shared_lock lock(statusMutex_);
    return {statusCache_.begin(), statusCache_.end()};
}

void BadgeHelper::removeCacheList()
{
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    statusCache_.clear();
    childStatuses_.clear();
    nodeTree_.removeAllObjects();
}

void BadgeHelper::removeCacheObjectWithPath(const std::string& path)
{
    std::shared_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    eraseStatusLocked(path);
}

void BadgeHelper::addNodeObject(const std::string& child, const std::string& parentKey)
{
    if (child.empty() || parentKey.empty())
        return;
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    const auto children = nodeTree_.getNodeObjectForKey(parentKey);
    if (children && children->count(child) != 0)
        return;
    nodeTree_.setNodeValue(child, parentKey);
    countChildLocked(child, parentKey, true);
}

std::optional<BadgeHelper::ChildSet> BadgeHelper::getNodesObjecForKey(const std::string& key) const
{
    std::shared_lock lock(nodeMutex_);
    const auto children = nodeTree_.getNodeObjectForKey(key);
    if (!children)
        return std::nullopt;
    return *children;
}

std::uint16_t BadgeHelper::highestChildStatus(const std::string& key, std::uint16_t ignoredBits) const
{
    // Lock order everywhere: the node tree before the status cache.
    std::shared_lock nodes(nodeMutex_);
    const auto children = nodeTree_.getNodeObjectForKey(key);
    if (!children)
        return 0;
    std::shared_lock statuses(statusMutex_);
    std::uint16_t highest = 0;
    const auto counted = childStatuses_.find(key);
    if (counted == childStatuses_.end())
        return 0;
    if (counted->second.irregular == 0) {
        for (const auto& [status, count] : counted->second.counts)
            highest = std::max<std::uint16_t>(highest, status & static_cast<std::uint16_t>(~ignoredBits));
        return highest;
    }
    for (const std::string& child : *children) {
        const auto it = statusCache_.find(child);
        if (it != statusCache_.end())
            highest = std::max<std::uint16_t>(highest, it->second & static_cast<std::uint16_t>(~ignoredBits));
    }
    return highest;
}

bool BadgeHelper::hasNodeChild(const std::string& key, const std::string& child) const
{
    std::shared_lock lock(nodeMutex_);
    const auto children = nodeTree_.getNodeObjectForKey(key);
    return children && children->count(child) != 0;
}

bool BadgeHelper::anyChildStatusHas(const std::string& key, std::uint16_t bits) const
{
    std::shared_lock nodes(nodeMutex_);
    const auto children = nodeTree_.getNodeObjectForKey(key);
    if (!children)
        return false;
    std::shared_lock statuses(statusMutex_);
    for (const std::string& child : *children) {
        const auto it = statusCache_.find(child);
        if (it != statusCache_.end() && (it->second & bits))
            return true;
    }
    return false;
}

void BadgeHelper::removeNodeObjectForKey(const std::string& key)
{
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    if (const auto children = nodeTree_.getNodeObjectForKey(key))
        clearAllChildrenLocked(key, ChildSet(*children));
    eraseChildLocked(key, parentKeyOf(key));
}

void BadgeHelper::removeNodeChild(const std::string& child, const std::string& key)
{
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    eraseChildLocked(child, key);
}

void BadgeHelper::removeNodeKey(const std::string& key)
{
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    nodeTree_.removeNodeObjectForKey(key);
    forgetChildrenLocked(key);
}

void BadgeHelper::clearAllChildren(const std::string& key, const ChildSet& children)
{
    std::unique_lock nodes(nodeMutex_);
    std::unique_lock lock(statusMutex_);
    clearAllChildrenLocked(key, children);
}

void BadgeHelper::clearAllChildrenLocked(const std::string& key, const ChildSet& children)
{
    if (children.empty())
        return;
    for (const std::string& child : children) {
        eraseStatusLocked(child);
        if (const auto grandChildren = nodeTree_.getNodeObjectForKey(child); grandChildren && !grandChildren->empty())
            clearAllChildrenLocked(child, ChildSet(*grandChildren));
    }
    eraseStatusLocked(key);
    nodeTree_.removeNodeObjectForKey(key);
    forgetChildrenLocked(key);
}

std::map<std::string, std::vector<std::string>> BadgeHelper::nodeSnapshot() const
{
    std::shared_lock lock(nodeMutex_);
    std::map<std::string, std::vector<std::string>> snapshot;
    for (const auto& [key, children] : nodeTree_.nodeColledtion()) {
        std::vector<std::string> sorted(children->begin(), children->end());
        std::sort(sorted.begin(), sorted.end());
        snapshot[key] = std::move(sorted);
    }
    return snapshot;
}
