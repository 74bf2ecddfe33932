/*
 * Answers lookups, listings, change lists and sizes from the store's indexes. Each method holds
 * mutex_ for its whole body, so one answer shows one state of the store, while a walk over several
 * pages can see changes made between its calls. Keys are resolved through itemLocked and results
 * are copies built by viewLocked, which keeps callers off the store's own records. changedFolders
 * is the one read that also writes: it raises handedOutBase_.
 */
#include "tests/drive-service/DriveStore.h"

#include <algorithm>
#include <utility>

// The store's reads: lookups, listings, change lists and sizes.

namespace drivesvc {

// ---- reads -----------------------------------------------------------------------------------

std::optional<ItemView> DriveStore::view(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    if (!item)
        return std::nullopt;
    return viewLocked(*item);
}

// Walks down one name at a time from rootKey, which may be any folder. Empty names are skipped, so
// "/A/f.txt" and "A/f.txt" find the same item, and "" or "/" gives the starting item itself.
std::optional<ItemView> DriveStore::findByPath(const std::string& rootKey, const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* at = itemLocked(rootKey);
    if (!at)
        return std::nullopt;
    std::size_t start = 0;
    // A missing name leaves at null and ends the walk before it is dereferenced again. For
    // "/A/f.txt" start goes 0, 1, 3, 9, and 9 is past the length of 8.
    while (at && start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (!name.empty())
            at = childNamedLocked(at->resourceKey, name);
    }
    if (!at)
        return std::nullopt;
    return viewLocked(*at);
}

std::optional<ItemView> DriveStore::latestChildNamed(const std::string& parentKey, const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* folder = itemLocked(parentKey);
    if (!folder)
        return std::nullopt;
    // Looks up by the item's own key, since the key passed in may be an alias such as "root".
    const auto named = named_.find({folder->resourceKey, name});
    if (named == named_.end())
        return std::nullopt;
    // Goes from the back so that, of two children with one name, the later made wins; entries
    // whose key no longer resolves are passed over.
    for (auto it = named->second.rbegin(); it != named->second.rend(); ++it)
        if (const DriveItem* child = itemLocked(it->second))
            return viewLocked(*child);
    return std::nullopt;
}

// Hidden roots are included, so a caller that must leave them out has to check the flag.
std::vector<DriveRoot> DriveStore::roots(std::optional<RootKind> kind) const
{
    std::lock_guard lock(mutex_);
    std::vector<DriveRoot> result;
    for (const auto& root : roots_)
        if (!kind || root.kind == *kind)
            result.push_back(root);
    return result;
}

std::optional<DriveRoot> DriveStore::rootByGroupId(const std::string& groupId) const
{
    std::lock_guard lock(mutex_);
    // Roots without a group carry an empty groupId; the first test keeps an empty request from
    // matching one of them.
    for (const auto& root : roots_)
        if (!root.groupId.empty() && root.groupId == groupId)
            return root;
    return std::nullopt;
}

std::optional<DriveRoot> DriveStore::rootByShareNo(std::int64_t shareNo) const
{
    std::lock_guard lock(mutex_);
    // shareNo is 0 by default in every kind of root, so the kind is checked too.
    for (const auto& root : roots_)
        if (root.kind == RootKind::Shared && root.shareNo == shareNo)
            return root;
    return std::nullopt;
}

// The cursor is the resourceNo of the last item sent, and the next page starts strictly above it.
// Items added with higher numbers during a walk therefore turn up on a later page.
ChildPage DriveStore::children(const std::string& key, std::size_t limit, const std::string& cursor) const
{
    std::lock_guard lock(mutex_);
    ChildPage page;
    const DriveItem* folder = itemLocked(key);
    if (!folder)
        return page;
    const auto kids = children_.find(folder->resourceKey);
    if (kids == children_.end())
        return page;
    std::int64_t after = 0;
    if (!cursor.empty()) {
        // A cursor that is no number, or is out of range, makes stoll throw; the listing then
        // starts from the beginning.
        try {
            after = std::stoll(cursor);
        } catch (const std::exception&) {
            after = 0;
        }
    }
    // With a limit of 0 the loop would call back() on an empty page.
    limit = std::max<std::size_t>(limit, 1);
    for (auto it = kids->second.upper_bound(after); it != kids->second.end(); ++it) {
        // Tested before adding, so a cursor is set only when another entry remains: five children
        // with limit 5 end without one, and with limit 2 give pages of 2, 2 and 1.
        if (page.items.size() == limit) {
            page.nextCursor = std::to_string(page.items.back().item.resourceNo);
            break;
        }
        if (const DriveItem* child = itemLocked(it->second))
            page.items.push_back(viewLocked(*child));
    }
    return page;
}

std::vector<ItemView> DriveStore::subtreeFolders(const std::string& key, std::size_t offset, std::size_t rows) const
{
    std::lock_guard lock(mutex_);
    std::vector<ItemView> result;
    const DriveItem* start = itemLocked(key);
    if (!start || !start->isFolder)
        return result;
    // Breadth first, with the starting folder at index 0. The list grows while it is walked, so
    // the loop uses an index; push_back could invalidate iterators.
    std::vector<const DriveItem*> order{start};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto kids = children_.find(order[i]->resourceKey);
        if (kids == children_.end())
            continue;
        for (const auto& [no, childKey] : kids->second)
            if (const DriveItem* child = itemLocked(childKey); child && child->isFolder)
                order.push_back(child);
    }
    for (std::size_t i = offset; i < order.size() && result.size() < rows; ++i)
        result.push_back(viewLocked(*order[i]));
    return result;
}

std::vector<ItemView> DriveStore::filesIn(const std::vector<std::string>& folderKeys, std::size_t offset,
                                          std::size_t rows) const
{
    std::lock_guard lock(mutex_);
    std::vector<ItemView> result;
    std::size_t index = 0;
    for (const auto& folderKey : folderKeys) {
        const DriveItem* folder = itemLocked(folderKey);
        if (!folder)
            continue;
        const auto kids = children_.find(folder->resourceKey);
        if (kids == children_.end())
            continue;
        for (const auto& [no, childKey] : kids->second) {
            const DriveItem* child = itemLocked(childKey);
            if (!child || child->isFolder)
                continue;
            // The index counts files across all the folders together, and its increment comes
            // first so that skipped files count too. With one file in each of two folders, offset
            // 1 returns just the second folder's file.
            if (index++ >= offset && result.size() < rows)
                result.push_back(viewLocked(*child));
        }
    }
    return result;
}

ChangePage DriveStore::changedFolders(const std::string& scopeKey, std::int64_t baseTime, std::size_t pageIndex,
                                      std::size_t rows) const
{
    std::lock_guard lock(mutex_);
    ChangePage page;
    const DriveItem* scope = itemLocked(scopeKey);
    // A burst of changes can be stamped ahead of the clock. Taking the later of the two times
    // keeps those changes from being listed again on the next call.
    page.serverBaseTime = std::max(now_(), lastTime_);
    if (!scope) {
        handedOutBase_ = std::max(handedOutBase_, page.serverBaseTime);
        return page;
    }
    // Latest change time of every folder touched after the base time.
    std::unordered_map<std::string, std::int64_t> latest;
    // Drops empty keys, folders that are gone and folders outside the scope. A deleted folder is
    // thus represented by its parent.
    auto touch = [&](const std::string& key, std::int64_t time) {
        if (key.empty())
            return;
        const DriveItem* folder = itemLocked(key);
        if (!folder || !folder->isFolder || !isInsideLocked(key, scope->resourceKey))
            return;
        auto& slot = latest[key];
        slot = std::max(slot, time);
    };
    // The change list is in time order (each change is stamped later than the one before), so the walk
    // starts at the first change after the base time instead of at the beginning of the drive's history.
    const auto first = std::partition_point(changes_.begin(), changes_.end(),
                                            [&](const DriveChange& change) { return change.time <= baseTime; });
    for (auto change = first; change != changes_.end(); ++change) {
        touch(change->parentKey, change->time);
        touch(change->oldParentKey, change->time);
        // A folder that was made or moved is named itself besides its parent: renaming /A/Sub to
        // Sub2 lists /A and /A/Sub2.
        if (change->isFolder && (change->action == "create" || change->action == "rename" || change->action == "move" ||
                                 change->action == "copy"))
            touch(change->resourceKey, change->time);
    }
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& [key, time] : latest)
        ordered.emplace_back(time, key);
    // The map has no fixed order; sorting by time, then key, makes the pages repeatable.
    std::sort(ordered.begin(), ordered.end());
    rows = std::max<std::size_t>(rows, 1);
    // With times 10, 20, 20 and two rows, the first page ends at index 2 and its base becomes
    // min(20, 19) = 19, so the next request still finds both folders of time 20. A page past the
    // end is empty and keeps the full base time.
    const std::size_t begin = pageIndex * rows;
    const std::size_t end = std::min(ordered.size(), begin + rows);
    for (std::size_t i = begin; i < end; ++i)
        page.folders.push_back(viewLocked(*itemLocked(ordered[i].second)));
    // One change can touch two folders at the same time: stop before the next page's first time so
    // a folder that shares it with this page's last one is not lost.
    if (end < ordered.size() && end > begin)
        page.serverBaseTime = std::min(ordered[end - 1].first, ordered[end].first - 1);
    // Done after the base may have been lowered, so the value recorded is the one returned.
    handedOutBase_ = std::max(handedOutBase_, page.serverBaseTime);
    return page;
}

std::vector<DriveChange> DriveStore::changes(std::int64_t afterSeq) const
{
    std::lock_guard lock(mutex_);
    // Numbered in order: the later changes are one tail of the list.
    const auto first = std::partition_point(changes_.begin(), changes_.end(),
                                            [&](const DriveChange& change) { return change.seq <= afterSeq; });
    return {first, changes_.end()};
}

std::vector<ItemView> DriveStore::outgoingShares() const
{
    std::lock_guard lock(mutex_);
    std::vector<ItemView> result;
    for (const auto& [key, item] : items_)
        if (item.outgoingShareNo != 0)
            result.push_back(viewLocked(item));
    // Oldest update first; equal dates come in no fixed order because std::sort is not stable.
    std::sort(result.begin(), result.end(),
              [](const ItemView& a, const ItemView& b) { return a.item.updateDate < b.item.updateDate; });
    return result;
}

// A file gives its own size and an empty folder 0; nullopt means the key is unknown. The explicit
// stack keeps deep trees off the call stack.
std::optional<std::int64_t> DriveStore::totalSize(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    if (!item)
        return std::nullopt;
    std::int64_t total = 0;
    std::vector<const DriveItem*> pending{item};
    while (!pending.empty()) {
        const DriveItem* at = pending.back();
        pending.pop_back();
        if (!at->isFolder) {
            total += at->size;
            continue;
        }
        if (const auto kids = children_.find(at->resourceKey); kids != children_.end())
            for (const auto& [no, childKey] : kids->second)
                if (const DriveItem* child = itemLocked(childKey))
                    pending.push_back(child);
    }
    return total;
}

std::vector<ItemView> DriveStore::allItems() const
{
    std::lock_guard lock(mutex_);
    std::vector<ItemView> result;
    for (const auto& [key, item] : items_)
        result.push_back(viewLocked(item));
    // A folder sorts before its contents, but a sibling may stand between them: "/A copy" comes
    // before "/A/f" because a space sorts below a slash.
    std::sort(result.begin(), result.end(), [](const ItemView& a, const ItemView& b) {
        return std::tie(a.item.rootKey, a.path) < std::tie(b.item.rootKey, b.path);
    });
    return result;
}

} // namespace drivesvc
