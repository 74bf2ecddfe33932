/*
 * Keeps a drive's roots, items, share links and change log in memory and writes them to disk as
 * one JSON document, with file contents in separate files named by key. Methods ending in Locked
 * expect the caller to hold mutex_, while the others shown take it themselves where they touch
 * shared state. Items are held in items_, and the child, child folder and name indexes beside it
 * must change together with it, which insertLocked and eraseLocked see to. A change is logged
 * through recordLocked, which stamps it with a strictly rising time and tells the observer. The
 * constructor either loads an existing store or makes a new one with a personal root, and save()
 * writes only when something has changed.
 */
#include "tests/drive-service/DriveStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fmt/core.h>
#include <fstream>
#include <random>
#include <unordered_map>
#include <utility>

namespace drivesvc {

namespace {

constexpr const char* kStoreFile = "store.json";
constexpr const char* kContentFolder = "content";
constexpr const char* kTempFolder = "tmp";

std::int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Scrambles a number so that neighbouring inputs look unrelated. Each step can be undone in 64-bit
// arithmetic (an addition, xor-shifts, multiplications by odd numbers), so two different inputs
// never give the same output. newKeyLocked needs that for unique keys.
std::uint64_t mix(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// An empty base and "/" both mean the top, which avoids a double slash: "/" and "Docs" give
// "/Docs", then "/Docs" and "a.txt" give "/Docs/a.txt".
std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty() || base == "/")
        return "/" + name;
    return base + "/" + name;
}

} // namespace

// The kind is stored as its number, so reordering the RootKind values would change the meaning of
// stores already on disk.
void to_json(nlohmann::json& j, const DriveRoot& r)
{
    j = {{"kind", static_cast<int>(r.kind)},
         {"rootKey", r.rootKey},
         {"basePath", r.basePath},
         {"resourceLocation", r.resourceLocation},
         {"ownership", r.ownership},
         {"shareId", r.shareId},
         {"shareNo", r.shareNo},
         {"ownerId", r.ownerId},
         {"ownerName", r.ownerName},
         {"remoteName", r.remoteName},
         {"sharedFolderId", r.sharedFolderId},
         {"inviteDate", r.inviteDate},
         {"groupId", r.groupId},
         {"name", r.name},
         {"groupFolderType", r.groupFolderType},
         {"driveType", r.driveType},
         {"myRole", r.myRole},
         {"hidden", r.hidden},
         {"createdTime", r.createdTime}};
}

// Fields read with at() are required, and a store without one of them fails to load with an
// exception. A new field needs a default, as hidden has, for older stores to stay readable.
void from_json(const nlohmann::json& j, DriveRoot& r)
{
    r.kind = static_cast<RootKind>(j.at("kind").get<int>());
    j.at("rootKey").get_to(r.rootKey);
    j.at("basePath").get_to(r.basePath);
    j.at("resourceLocation").get_to(r.resourceLocation);
    j.at("ownership").get_to(r.ownership);
    j.at("shareId").get_to(r.shareId);
    j.at("shareNo").get_to(r.shareNo);
    j.at("ownerId").get_to(r.ownerId);
    j.at("ownerName").get_to(r.ownerName);
    j.at("remoteName").get_to(r.remoteName);
    j.at("sharedFolderId").get_to(r.sharedFolderId);
    j.at("inviteDate").get_to(r.inviteDate);
    j.at("groupId").get_to(r.groupId);
    j.at("name").get_to(r.name);
    j.at("groupFolderType").get_to(r.groupFolderType);
    j.at("driveType").get_to(r.driveType);
    j.at("myRole").get_to(r.myRole);
    r.hidden = j.value("hidden", false);
    j.at("createdTime").get_to(r.createdTime);
}

// The WITH_DEFAULT form fills a field missing from the JSON from a default-constructed DriveItem,
// so items can gain fields without breaking old stores. DriveChange below uses the strict form,
// where a missing field throws.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DriveItem, resourceKey, resourceNo, name, parentKey, rootKey, isFolder,
                                                size, createDate, updateDate, revision, isLocked, lockUserId, lockDate,
                                                virus, isUploaded, outgoingShareNo, accessOwnership, accessPermissionId,
                                                accessRevoked, updateDateNull, updateDateDropped)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DriveChange, seq, time, action, resourceKey, parentKey, oldParentKey, rootKey,
                                   isFolder)

DriveStore::DriveStore(std::filesystem::path dataFolder, NowMs now)
    : data_(std::move(dataFolder)), now_(now ? std::move(now) : NowMs(systemNowMs))
{
    std::filesystem::create_directories(data_ / kContentFolder);
    std::filesystem::create_directories(data_ / kTempFolder);
    // An existing store brings its own seed, counters and root, so nothing is made anew. load()
    // takes the lock itself and is therefore called before this constructor does.
    if (std::filesystem::exists(data_ / kStoreFile)) {
        load();
        return;
    }
    // random_device gives 32 bits a draw, so two draws are joined into a 64-bit seed. The seed is
    // saved with the store, so keys made after a restart still can't collide with earlier ones.
    seed_ = std::random_device{}();
    seed_ = (seed_ << 32) ^ std::random_device{}();
    std::lock_guard lock(mutex_);
    DriveItem root;
    root.resourceNo = nextNo_++;
    root.resourceKey = newKeyLocked(root.resourceNo);
    // A root item is its own rootKey and has an empty parentKey. The walks up the tree stop at
    // that empty parent.
    root.rootKey = root.resourceKey;
    root.isFolder = true;
    root.createDate = root.updateDate = nextTimeLocked();
    personalRoot_ = root.resourceKey;
    DriveRoot personal;
    personal.rootKey = root.resourceKey;
    roots_.push_back(personal);
    insertLocked(root);
    dirty_ = true;
}

DriveStore::~DriveStore()
{
    save();
}

std::int64_t DriveStore::nowMs() const
{
    return now_();
}

// Remembers the time it returns, so nextTimeLocked can keep later changes above it. With the clock
// at 1000 and the last change at 1005 it returns 1005, and the next change gets 1006 or later.
// That holds even if the clock runs backwards.
std::int64_t DriveStore::handOutServerTime() const
{
    std::lock_guard lock(mutex_);
    handedOutBase_ = std::max({handedOutBase_, now_(), lastTime_});
    return handedOutBase_;
}

std::string DriveStore::personalRootKey() const
{
    std::lock_guard lock(mutex_);
    return personalRoot_;
}

// Swaps the alias for the real key and returns other keys as they are, whether they exist or not.
// It may take the lock through personalRootKey, so code that already holds it uses itemLocked,
// which resolves the alias too.
std::string DriveStore::resolveKey(const std::string& key) const
{
    if (key == kPersonalRootAlias)
        return personalRootKey();
    return key;
}

// ---- internals (the lock is held) ------------------------------------------------------------

std::string DriveStore::newKeyLocked(std::int64_t resourceNo) const
{
    // Within one store, different numbers give different keys, because mix never maps two inputs
    // to one output. The key is 16 hex digits, padded with zeros.
    return fmt::format("{:016x}", mix(seed_ ^ static_cast<std::uint64_t>(resourceNo)));
}

std::int64_t DriveStore::nextTimeLocked()
{
    // Strictly increasing and later than any base time handed out, so a base time always separates
    // earlier changes from later ones, even within one millisecond.
    lastTime_ = std::max({now_(), lastTime_ + 1, handedOutBase_ + 1});
    return lastTime_;
}

// Returns a pointer into items_, or nullptr for an unknown key. The pointer is good only while the
// lock is held and the item isn't erased.
const DriveItem* DriveStore::itemLocked(const std::string& key) const
{
    const auto resolved = key == kPersonalRootAlias ? personalRoot_ : key;
    const auto it = items_.find(resolved);
    return it == items_.end() ? nullptr : &it->second;
}

DriveItem* DriveStore::itemLocked(const std::string& key)
{
    // Casting const away is sound here, since this overload runs on a non-const store and the item
    // itself is not const.
    return const_cast<DriveItem*>(std::as_const(*this).itemLocked(key));
}

// The pointer leads into the roots_ vector, so it must not be kept across adding a root, which may
// move the elements.
const DriveRoot* DriveStore::rootLocked(const std::string& rootKey) const
{
    for (const auto& root : roots_)
        if (root.rootKey == rootKey)
            return &root;
    return nullptr;
}

// Collects names from the item upwards and joins them in reverse behind the root's base path. The
// root item has no parent and so adds no name: its path is the base path alone. With base path
// "/Team", a.txt in Docs becomes "/Team/Docs/a.txt".
std::string DriveStore::pathLocked(const DriveItem& item) const
{
    std::vector<const DriveItem*> chain;
    for (const DriveItem* at = &item; at && !at->parentKey.empty(); at = itemLocked(at->parentKey))
        chain.push_back(at);
    const DriveRoot* root = rootLocked(item.rootKey);
    std::string path = root ? root->basePath : "/";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path = joinPath(path, (*it)->name);
    return path;
}

ItemView DriveStore::viewLocked(const DriveItem& item) const
{
    ItemView view;
    view.item = item;
    if (const DriveRoot* root = rootLocked(item.rootKey))
        view.root = *root;
    view.path = pathLocked(item);
    // Folders without subfolders have no entry in childFolders_, in which case the count keeps its
    // default.
    if (const auto folders = childFolders_.find(item.resourceKey); folders != childFolders_.end())
        view.childFolderCount = static_cast<std::int64_t>(folders->second.size());
    if (const auto link = links_.find(item.resourceKey); link != links_.end())
        view.link = link->second;
    view.ownership = view.root.ownership;
    // Until the walk below finds a folder or file with its own access settings, the permission is
    // that of the root folder.
    if (const DriveItem* rootFolder = itemLocked(item.rootKey))
        view.permissionId = view.permissionFolderNo = rootFolder->resourceNo;
    bool permissionFound = false;
    // Starts at the item itself, so its own settings win over those of its parents, and the
    // nearest one found decides ownership and permission. Revocation works differently: one
    // revoked item on the way up is enough, so the walk goes on to the root even after the
    // permission is found.
    for (const DriveItem* at = &item; at; at = at->parentKey.empty() ? nullptr : itemLocked(at->parentKey)) {
        view.revoked = view.revoked || at->accessRevoked;
        if (!permissionFound && !at->accessOwnership.empty()) {
            permissionFound = true;
            view.ownership = at->accessOwnership;
            // A permission id of 0 means that none was set, and the item's own number takes its
            // place.
            view.permissionId = at->accessPermissionId != 0 ? at->accessPermissionId : at->resourceNo;
            view.permissionFolderNo = at->resourceNo;
        }
    }
    return view;
}

const DriveItem* DriveStore::childNamedLocked(const std::string& parentKey, const std::string& name) const
{
    // The first made of that name, as a walk in creation order finds it.
    const auto it = named_.find({parentKey, name});
    // Several items may share a parent and a name, so each name holds a map from number to key.
    // With numbers 4 and 9 under one name, the item numbered 4 is returned.
    return it == named_.end() || it->second.empty() ? nullptr : itemLocked(it->second.begin()->second);
}

// Looks the entry up by the item's current parent and name, so it has to run before either is
// changed; afterwards the old entry could no longer be found. Unknown names are ignored, and a
// name without items left is removed.
void DriveStore::unnameLocked(const DriveItem& item)
{
    const auto it = named_.find({item.parentKey, item.name});
    if (it == named_.end())
        return;
    it->second.erase(item.resourceNo);
    if (it->second.empty())
        named_.erase(it);
}

void DriveStore::nameLocked(const DriveItem& item)
{
    // Roots have no parent and are left out, so a lookup by name never finds one.
    if (!item.parentKey.empty())
        named_[{item.parentKey, item.name}][item.resourceNo] = item.resourceKey;
}

void DriveStore::linkChildLocked(const std::string& parentKey, const DriveItem& item)
{
    children_[parentKey][item.resourceNo] = item.resourceKey;
    if (item.isFolder)
        childFolders_[parentKey].insert(item.resourceNo);
}

// Safe to repeat, as links that aren't there are skipped. The folder set is dropped once it is
// empty.
void DriveStore::unlinkChildLocked(const std::string& parentKey, const DriveItem& item)
{
    if (const auto kids = children_.find(parentKey); kids != children_.end())
        kids->second.erase(item.resourceNo);
    if (const auto folders = childFolders_.find(parentKey); folders != childFolders_.end()) {
        folders->second.erase(item.resourceNo);
        if (folders->second.empty())
            childFolders_.erase(folders);
    }
}

// An empty result means that the write may go on. A read-only root refuses everyone, the lock
// holder included, and is checked first. A lock stops only other users, and only on files: a lock
// flag on a folder has no effect.
std::optional<StoreResult> DriveStore::checkWritableLocked(const DriveItem& item, const std::string& userId) const
{
    const DriveRoot* root = rootLocked(item.rootKey);
    if (root && root->ownership == "R")
        return StoreResult::failure(ResultCode::NoPermission, "no permission: the folder is read-only");
    if (!item.isFolder && item.isLocked && item.lockUserId != userId)
        return StoreResult::failure(ResultCode::Locked, "the file is locked");
    return std::nullopt;
}

// Adds an item or replaces the one with the same key. It links the item to its new parent but
// leaves a former parent's link alone, so a move to another parent also needs unlinkChildLocked
// with the old one.
DriveItem& DriveStore::insertLocked(DriveItem item)
{
    const std::string key = item.resourceKey;
    if (!item.parentKey.empty())
        linkChildLocked(item.parentKey, item);
    auto& stored = items_[key];
    // For a new key this is a blank item and nothing is found; for a replaced one it removes the
    // old name before the item is overwritten.
    unnameLocked(stored);
    stored = std::move(item);
    nameLocked(stored);
    dirty_ = true;
    return stored;
}

// Removes an item with everything below it, children first, along with contents and links. It logs
// no change, so telling clients about the removal is up to the caller.
void DriveStore::eraseLocked(const std::string& key)
{
    const auto it = items_.find(key);
    if (it == items_.end())
        return;
    if (const auto kids = children_.find(key); kids != children_.end()) {
        // The keys are copied first because each nested call unlinks its child from the very map
        // being walked.
        std::vector<std::string> childKeys;
        for (const auto& [no, childKey] : kids->second)
            childKeys.push_back(childKey);
        for (const auto& childKey : childKeys)
            eraseLocked(childKey);
        children_.erase(key);
    }
    childFolders_.erase(key);
    if (!it->second.parentKey.empty())
        unlinkChildLocked(it->second.parentKey, it->second);
    unnameLocked(it->second);
    std::error_code ignored;
    // Folders have no content file, so a missing file is normal here and other errors are passed
    // over too.
    std::filesystem::remove(data_ / kContentFolder / key, ignored);
    links_.erase(key);
    items_.erase(it);
    dirty_ = true;
}

namespace {

// The maker of the changes made on this thread (the request being served).
thread_local std::optional<std::string> tChangeClientKey;

} // namespace

// Names the maker of the changes for as long as this object lives and puts the former one back
// afterwards, so scopes can nest. The value belongs to the thread, so changes made on another
// thread don't carry it.
DriveStore::ChangeOrigin::ChangeOrigin(std::optional<std::string> clientKey)
    : previous_(std::exchange(tChangeClientKey, std::move(clientKey)))
{
}

DriveStore::ChangeOrigin::~ChangeOrigin()
{
    tChangeClientKey = std::move(previous_);
}

void DriveStore::setChangeObserver(ChangeObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Like pathLocked but counted from the root folder, without its base path: where that gives
// "/Team/Docs/a.txt", this gives "/Docs/a.txt". The root itself is "/".
std::string DriveStore::rootPathLocked(const DriveItem& item) const
{
    std::vector<const DriveItem*> chain;
    for (const DriveItem* at = &item; at && !at->parentKey.empty(); at = itemLocked(at->parentKey))
        chain.push_back(at);
    std::string path = "/";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path = joinPath(path, (*it)->name);
    return path;
}

// Call it once the item is in its new place, because the parent and the current path are read from
// the store. The old parent and old path can no longer be worked out by then, so the caller passes
// them in.
void DriveStore::recordLocked(const std::string& action, const DriveItem& item, const std::string& oldParentKey,
                              const std::string& oldPath, const std::string& userId)
{
    DriveChange change;
    // Numbers go on from the last entry, which is loaded with the store, so they keep rising
    // across restarts.
    change.seq = changes_.empty() ? 1 : changes_.back().seq + 1;
    change.time = nextTimeLocked();
    change.action = action;
    change.resourceKey = item.resourceKey;
    change.parentKey = item.parentKey;
    change.oldParentKey = oldParentKey;
    change.rootKey = item.rootKey;
    change.isFolder = item.isFolder;
    changes_.push_back(change);
    dirty_ = true;
    if (!observer_)
        return;
    ChangeNotice notice;
    notice.change = change;
    if (const DriveRoot* root = rootLocked(item.rootKey))
        notice.root = *root;
    notice.path = rootPathLocked(item);
    if (const DriveItem* parent = item.parentKey.empty() ? nullptr : itemLocked(item.parentKey))
        notice.parentPath = rootPathLocked(*parent);
    notice.oldPath = oldPath;
    notice.userId = userId;
    notice.clientKey = tChangeClientKey;
    // Runs with the store's lock held, so notices arrive in the order of the changes. The observer
    // should be quick and must not wait for another thread that needs the store.
    observer_(notice);
}

// An item counts as inside itself, and an unknown key is inside nothing. The alias is resolved for
// key only; ancestorKey must be a real key.
bool DriveStore::isInsideLocked(const std::string& key, const std::string& ancestorKey) const
{
    for (const DriveItem* at = itemLocked(key); at; at = at->parentKey.empty() ? nullptr : itemLocked(at->parentKey))
        if (at->resourceKey == ancestorKey)
            return true;
    return false;
}

// Contents are filed under the key and not the name, so renaming or moving an item leaves its file
// where it is.
std::filesystem::path DriveStore::contentPath(const std::string& key) const
{
    return data_ / kContentFolder / key;
}

// Only makes up a name and creates no file. The counter keeps names apart within the process, and
// the process id keeps them apart from those of an earlier run.
std::filesystem::path DriveStore::newTempPath()
{
    std::lock_guard lock(mutex_);
    return data_ / kTempFolder / fmt::format("recv-{}-{}", ::getpid(), ++tempCounter_);
}

// ---- persistence -----------------------------------------------------------------------------

// What a save writes, copied under the lock; the slow part, the JSON text, is made after the lock is let go,
// so requests do not wait for the whole store to be written out.
struct DriveStore::Snapshot
{
    // snapshotLocked fills these fields by position, so their order here and there must stay the
    // same.
    std::uint64_t seed = 0;
    std::int64_t nextNo = 0;
    std::int64_t nextShareNo = 0;
    std::int64_t lastTime = 0;
    std::string personalRoot;
    std::vector<DriveRoot> roots;
    std::vector<DriveItem> items;
    std::vector<DriveChange> changes;
    std::map<std::string, ShareLink> links;

    nlohmann::json toJson() const
    {
        nlohmann::json linkObject = nlohmann::json::object();
        for (const auto& [key, link] : links)
            linkObject[key] = {{"shareNo", link.shareNo},
                               {"linkType", link.linkType},
                               {"url", link.url},
                               {"ownership", link.ownership},
                               {"expireDate", link.expireDate}};
        return {{"seed", seed},
                {"nextNo", nextNo},
                {"nextShareNo", nextShareNo},
                {"lastTime", lastTime},
                {"personalRoot", personalRoot},
                {"roots", roots},
                {"items", items},
                {"changes", changes},
                {"links", linkObject}};
    }
};

DriveStore::Snapshot DriveStore::snapshotLocked() const
{
    // The indexes are left out because load() rebuilds them from the items. The empty braces hold
    // the place of the items, which are copied below from map to list.
    Snapshot snapshot{seed_, nextNo_, nextShareNo_, lastTime_, personalRoot_, roots_, {}, changes_, links_};
    snapshot.items.reserve(items_.size());
    for (const auto& [key, item] : items_)
        snapshot.items.push_back(item);
    return snapshot;
}

// Returns true when the store is on disk, also when there was nothing to write, and false when
// writing failed.
bool DriveStore::save()
{
    // One save at a time, from its copy to its rename, so an older copy never overwrites a newer one.
    std::lock_guard saving(saveMutex_);
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_)
            return true;
        snapshot = snapshotLocked();
        // Cleared under the same lock as the copy. A change made while the file is being written
        // sets it again and is picked up by the next save.
        dirty_ = false;
    }
    const std::string text = snapshot.toJson().dump();
    const auto target = data_ / kStoreFile;
    // The temporary file sits beside the target, so the rename stays within one folder and
    // replaces the old store in one step. A crash before it leaves the old file whole.
    auto temp = target;
    temp += ".tmp";
    bool written = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // The stream remembers earlier failures, so this one check covers opening, writing and
        // flushing. The block then closes the file before the rename.
        written = static_cast<bool>(out.flush());
    }
    std::error_code error;
    if (written)
        std::filesystem::rename(temp, target, error);
    if (written && !error)
        return true;
    // The changes stay to be written by the next save; the file keeps the last complete metadata.
    std::filesystem::remove(temp, error);
    std::lock_guard lock(mutex_);
    dirty_ = true;
    return false;
}

// Throws if the file isn't valid JSON or lacks a required field, so the constructor fails instead
// of starting with an empty store.
void DriveStore::load()
{
    std::ifstream in(data_ / kStoreFile, std::ios::binary);
    const auto json = nlohmann::json::parse(in);
    std::lock_guard lock(mutex_);
    json.at("seed").get_to(seed_);
    json.at("nextNo").get_to(nextNo_);
    json.at("nextShareNo").get_to(nextShareNo_);
    json.at("lastTime").get_to(lastTime_);
    json.at("personalRoot").get_to(personalRoot_);
    json.at("roots").get_to(roots_);
    json.at("changes").get_to(changes_);
    // Going through insertLocked rebuilds the child and name indexes. The order of the items
    // doesn't matter, as a child can be linked before its parent is there.
    for (const auto& entry : json.at("items"))
        insertLocked(entry.get<DriveItem>());
    for (const auto& [key, link] : json.at("links").items())
        links_[key] = ShareLink{link.at("shareNo").get<std::int64_t>(), link.at("linkType").get<std::string>(),
                                link.at("url").get<std::string>(), link.value("ownership", std::string("R")),
                                link.value("expireDate", std::int64_t{0})};
    // insertLocked has marked the store as changed, but it matches the file at this point, so
    // there is nothing to save.
    dirty_ = false;
}

} // namespace drivesvc
