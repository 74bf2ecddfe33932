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

std::uint64_t mix(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// A name the drive accepts: not empty, no "/", no NUL, not "." or "..".
bool isValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

StoreResult nameExists(const DriveItem& existing)
{
    return StoreResult::failure(existing.isFolder ? ResultCode::FolderExists : ResultCode::FileExists,
                                "the name already exists");
}

std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty() || base == "/")
        return "/" + name;
    return base + "/" + name;
}

} // namespace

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

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DriveItem, resourceKey, resourceNo, name, parentKey, rootKey, isFolder,
                                                size, createDate, updateDate, revision, isLocked, lockUserId, lockDate,
                                                virus, isUploaded, outgoingShareNo, accessOwnership, accessPermissionId,
                                                accessRevoked, updateDateNull, updateDateDropped)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DriveChange, seq, time, action, resourceKey, parentKey, oldParentKey, rootKey,
                                   isFolder)

const char* rootKindName(RootKind kind)
{
    switch (kind) {
    case RootKind::Personal:
        return "my";
    case RootKind::Shared:
        return "shared";
    case RootKind::Group:
    case RootKind::Public:
        return "group";
    }
    return "my";
}

StoreResult StoreResult::success(ItemView view)
{
    StoreResult result;
    result.view = std::move(view);
    return result;
}

StoreResult StoreResult::failure(int code, std::string message)
{
    StoreResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

DriveStore::DriveStore(std::filesystem::path dataFolder, NowMs now)
    : data_(std::move(dataFolder)), now_(now ? std::move(now) : NowMs(systemNowMs))
{
    std::filesystem::create_directories(data_ / kContentFolder);
    std::filesystem::create_directories(data_ / kTempFolder);
    if (std::filesystem::exists(data_ / kStoreFile)) {
        load();
        return;
    }
    seed_ = std::random_device{}();
    seed_ = (seed_ << 32) ^ std::random_device{}();
    std::lock_guard lock(mutex_);
    DriveItem root;
    root.resourceNo = nextNo_++;
    root.resourceKey = newKeyLocked(root.resourceNo);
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

std::string DriveStore::personalRootKey() const
{
    std::lock_guard lock(mutex_);
    return personalRoot_;
}

std::string DriveStore::resolveKey(const std::string& key) const
{
    if (key == kPersonalRootAlias)
        return personalRootKey();
    return key;
}

// ---- internals (the lock is held) ------------------------------------------------------------

std::string DriveStore::newKeyLocked(std::int64_t resourceNo) const
{
    return fmt::format("{:016x}", mix(seed_ ^ static_cast<std::uint64_t>(resourceNo)));
}

std::int64_t DriveStore::nextTimeLocked()
{
    // Strictly increasing and later than any base time handed out, so a base time always separates
    // earlier changes from later ones, even within one millisecond.
    lastTime_ = std::max({now_(), lastTime_ + 1, handedOutBase_ + 1});
    return lastTime_;
}

const DriveItem* DriveStore::itemLocked(const std::string& key) const
{
    const auto resolved = key == kPersonalRootAlias ? personalRoot_ : key;
    const auto it = items_.find(resolved);
    return it == items_.end() ? nullptr : &it->second;
}

DriveItem* DriveStore::itemLocked(const std::string& key)
{
    return const_cast<DriveItem*>(std::as_const(*this).itemLocked(key));
}

const DriveRoot* DriveStore::rootLocked(const std::string& rootKey) const
{
    for (const auto& root : roots_)
        if (root.rootKey == rootKey)
            return &root;
    return nullptr;
}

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
    if (const auto kids = children_.find(item.resourceKey); kids != children_.end())
        for (const auto& [no, childKey] : kids->second)
            if (const DriveItem* child = itemLocked(childKey); child && child->isFolder)
                ++view.childFolderCount;
    if (const auto link = links_.find(item.resourceKey); link != links_.end())
        view.link = link->second;
    view.ownership = view.root.ownership;
    if (const DriveItem* rootFolder = itemLocked(item.rootKey))
        view.permissionId = view.permissionFolderNo = rootFolder->resourceNo;
    bool permissionFound = false;
    for (const DriveItem* at = &item; at; at = at->parentKey.empty() ? nullptr : itemLocked(at->parentKey)) {
        view.revoked = view.revoked || at->accessRevoked;
        if (!permissionFound && !at->accessOwnership.empty()) {
            permissionFound = true;
            view.ownership = at->accessOwnership;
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
    return it == named_.end() || it->second.empty() ? nullptr : itemLocked(it->second.begin()->second);
}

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
    if (!item.parentKey.empty())
        named_[{item.parentKey, item.name}][item.resourceNo] = item.resourceKey;
}

std::optional<StoreResult> DriveStore::checkWritableLocked(const DriveItem& item, const std::string& userId) const
{
    const DriveRoot* root = rootLocked(item.rootKey);
    if (root && root->ownership == "R")
        return StoreResult::failure(ResultCode::NoPermission, "no permission: the folder is read-only");
    if (!item.isFolder && item.isLocked && item.lockUserId != userId)
        return StoreResult::failure(ResultCode::Locked, "the file is locked");
    return std::nullopt;
}

DriveItem& DriveStore::insertLocked(DriveItem item)
{
    const std::string key = item.resourceKey;
    if (!item.parentKey.empty())
        children_[item.parentKey][item.resourceNo] = key;
    auto& stored = items_[key];
    unnameLocked(stored);
    stored = std::move(item);
    nameLocked(stored);
    dirty_ = true;
    return stored;
}

void DriveStore::eraseLocked(const std::string& key)
{
    const auto it = items_.find(key);
    if (it == items_.end())
        return;
    if (const auto kids = children_.find(key); kids != children_.end()) {
        std::vector<std::string> childKeys;
        for (const auto& [no, childKey] : kids->second)
            childKeys.push_back(childKey);
        for (const auto& childKey : childKeys)
            eraseLocked(childKey);
        children_.erase(key);
    }
    if (!it->second.parentKey.empty())
        children_[it->second.parentKey].erase(it->second.resourceNo);
    unnameLocked(it->second);
    std::error_code ignored;
    std::filesystem::remove(data_ / kContentFolder / key, ignored);
    links_.erase(key);
    items_.erase(it);
    dirty_ = true;
}

namespace {

// The maker of the changes made on this thread (the request being served).
thread_local std::optional<std::string> tChangeClientKey;

} // namespace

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

void DriveStore::recordLocked(const std::string& action, const DriveItem& item, const std::string& oldParentKey,
                              const std::string& oldPath, const std::string& userId)
{
    DriveChange change;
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
    observer_(notice);
}

bool DriveStore::isInsideLocked(const std::string& key, const std::string& ancestorKey) const
{
    for (const DriveItem* at = itemLocked(key); at; at = at->parentKey.empty() ? nullptr : itemLocked(at->parentKey))
        if (at->resourceKey == ancestorKey)
            return true;
    return false;
}

// ---- reads -----------------------------------------------------------------------------------

std::optional<ItemView> DriveStore::view(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    if (!item)
        return std::nullopt;
    return viewLocked(*item);
}

std::optional<ItemView> DriveStore::findByPath(const std::string& rootKey, const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const DriveItem* at = itemLocked(rootKey);
    if (!at)
        return std::nullopt;
    std::size_t start = 0;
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
    for (const auto& root : roots_)
        if (!root.groupId.empty() && root.groupId == groupId)
            return root;
    return std::nullopt;
}

std::optional<DriveRoot> DriveStore::rootByShareNo(std::int64_t shareNo) const
{
    std::lock_guard lock(mutex_);
    for (const auto& root : roots_)
        if (root.kind == RootKind::Shared && root.shareNo == shareNo)
            return root;
    return std::nullopt;
}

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
        try {
            after = std::stoll(cursor);
        } catch (const std::exception&) {
            after = 0;
        }
    }
    limit = std::max<std::size_t>(limit, 1);
    for (auto it = kids->second.upper_bound(after); it != kids->second.end(); ++it) {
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
    page.serverBaseTime = std::max(now_(), lastTime_);
    if (!scope) {
        handedOutBase_ = std::max(handedOutBase_, page.serverBaseTime);
        return page;
    }
    // Latest change time of every folder touched after the base time.
    std::unordered_map<std::string, std::int64_t> latest;
    auto touch = [&](const std::string& key, std::int64_t time) {
        if (key.empty())
            return;
        const DriveItem* folder = itemLocked(key);
        if (!folder || !folder->isFolder || !isInsideLocked(key, scope->resourceKey))
            return;
        auto& slot = latest[key];
        slot = std::max(slot, time);
    };
    for (const auto& change : changes_) {
        if (change.time <= baseTime)
            continue;
        touch(change.parentKey, change.time);
        touch(change.oldParentKey, change.time);
        if (change.isFolder && (change.action == "create" || change.action == "rename" || change.action == "move" ||
                                change.action == "copy"))
            touch(change.resourceKey, change.time);
    }
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& [key, time] : latest)
        ordered.emplace_back(time, key);
    std::sort(ordered.begin(), ordered.end());
    rows = std::max<std::size_t>(rows, 1);
    const std::size_t begin = pageIndex * rows;
    const std::size_t end = std::min(ordered.size(), begin + rows);
    for (std::size_t i = begin; i < end; ++i)
        page.folders.push_back(viewLocked(*itemLocked(ordered[i].second)));
    // One change can touch two folders at the same time: stop before the next page's first time so
    // a folder that shares it with this page's last one is not lost.
    if (end < ordered.size() && end > begin)
        page.serverBaseTime = std::min(ordered[end - 1].first, ordered[end].first - 1);
    handedOutBase_ = std::max(handedOutBase_, page.serverBaseTime);
    return page;
}

std::vector<DriveChange> DriveStore::changes(std::int64_t afterSeq) const
{
    std::lock_guard lock(mutex_);
    std::vector<DriveChange> result;
    for (const auto& change : changes_)
        if (change.seq > afterSeq)
            result.push_back(change);
    return result;
}

std::vector<ItemView> DriveStore::outgoingShares() const
{
    std::lock_guard lock(mutex_);
    std::vector<ItemView> result;
    for (const auto& [key, item] : items_)
        if (item.outgoingShareNo != 0)
            result.push_back(viewLocked(item));
    std::sort(result.begin(), result.end(),
              [](const ItemView& a, const ItemView& b) { return a.item.updateDate < b.item.updateDate; });
    return result;
}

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
    std::sort(result.begin(), result.end(), [](const ItemView& a, const ItemView& b) {
        return std::tie(a.item.rootKey, a.path) < std::tie(b.item.rootKey, b.path);
    });
    return result;
}

std::filesystem::path DriveStore::contentPath(const std::string& key) const
{
    return data_ / kContentFolder / key;
}

std::filesystem::path DriveStore::newTempPath()
{
    std::lock_guard lock(mutex_);
    return data_ / kTempFolder / fmt::format("recv-{}-{}", ::getpid(), ++tempCounter_);
}

// ---- changes ---------------------------------------------------------------------------------

ItemView DriveStore::addRoot(DriveRoot root, const std::string& name)
{
    std::lock_guard lock(mutex_);
    DriveItem folder;
    folder.resourceNo = nextNo_++;
    folder.resourceKey = newKeyLocked(folder.resourceNo);
    folder.rootKey = folder.resourceKey;
    folder.name = name;
    folder.isFolder = true;
    folder.createDate = folder.updateDate = nextTimeLocked();
    root.rootKey = folder.resourceKey;
    if (root.kind == RootKind::Shared && root.shareNo == 0)
        root.shareNo = 1000 + nextShareNo_++;
    if (root.kind == RootKind::Shared && root.basePath == "/")
        root.basePath = "/" + name;
    if (root.inviteDate == 0)
        root.inviteDate = folder.createDate;
    if (root.createdTime == 0)
        root.createdTime = folder.createDate;
    roots_.push_back(root);
    const auto& stored = insertLocked(folder);
    return viewLocked(stored);
}

bool DriveStore::removeRoot(const std::string& rootKey)
{
    std::lock_guard lock(mutex_);
    if (rootKey == personalRoot_)
        return false;
    const auto it =
        std::find_if(roots_.begin(), roots_.end(), [&](const DriveRoot& r) { return r.rootKey == rootKey; });
    if (it == roots_.end())
        return false;
    roots_.erase(it);
    eraseLocked(rootKey);
    return true;
}

StoreResult DriveStore::makeFolder(const std::string& parentKey, const std::string& name, const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const DriveItem* parent = itemLocked(parentKey);
    if (!parent || !parent->isFolder)
        return StoreResult::failure(ResultCode::ParentNotFound, "the parent folder does not exist");
    if (!isValidName(name))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, name)) {
        auto result = nameExists(*existing);
        result.view = viewLocked(*existing);
        return result;
    }
    DriveItem folder;
    folder.resourceNo = nextNo_++;
    folder.resourceKey = newKeyLocked(folder.resourceNo);
    folder.name = name;
    folder.parentKey = parent->resourceKey;
    folder.rootKey = parent->rootKey;
    folder.isFolder = true;
    folder.createDate = folder.updateDate = nextTimeLocked();
    const DriveItem& stored = insertLocked(folder);
    recordLocked("create", stored);
    return StoreResult::success(viewLocked(stored));
}

StoreResult DriveStore::putFile(const std::string& parentKey, const std::string& name,
                                const std::filesystem::path& content, bool overwrite, const std::string& userId,
                                std::optional<std::int64_t> modified, const std::string& reservedKey)
{
    std::lock_guard lock(mutex_);
    const DriveItem* parent = itemLocked(parentKey);
    if (!parent || !parent->isFolder)
        return StoreResult::failure(ResultCode::ParentNotFound, "the parent folder does not exist");
    if (!isValidName(name))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(content, error));
    if (error)
        return StoreResult::failure(ResultCode::BadParameter, "the content cannot be read");

    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, name)) {
        if (existing->isFolder)
            return StoreResult::failure(ResultCode::FolderExists, "a folder of that name exists");
        if (!overwrite)
            return StoreResult::failure(ResultCode::FileExists, "a file of that name exists");
        if (auto refused = checkWritableLocked(*existing, userId))
            return *refused;
        std::filesystem::rename(content, contentPath(existing->resourceKey), error);
        if (error)
            return StoreResult::failure(ResultCode::BadParameter, "the content cannot be stored");
        DriveItem* file = itemLocked(existing->resourceKey);
        file->size = size;
        file->updateDate = modified.value_or(nextTimeLocked());
        ++file->revision;
        dirty_ = true;
        recordLocked("update", *file);
        return StoreResult::success(viewLocked(*file));
    }
    DriveItem file;
    if (const auto reserved = reservedKeys_.find(reservedKey); reserved != reservedKeys_.end()) {
        file.resourceNo = reserved->second;
        file.resourceKey = reserved->first;
        reservedKeys_.erase(reserved);
    } else {
        file.resourceNo = nextNo_++;
        file.resourceKey = newKeyLocked(file.resourceNo);
    }
    file.name = name;
    file.parentKey = parent->resourceKey;
    file.rootKey = parent->rootKey;
    file.size = size;
    file.createDate = nextTimeLocked();
    file.updateDate = modified.value_or(file.createDate);
    std::filesystem::rename(content, contentPath(file.resourceKey), error);
    if (error)
        return StoreResult::failure(ResultCode::BadParameter, "the content cannot be stored");
    const DriveItem& stored = insertLocked(file);
    recordLocked("create", stored);
    return StoreResult::success(viewLocked(stored));
}

std::string DriveStore::reserveResourceKey()
{
    std::lock_guard lock(mutex_);
    const std::int64_t resourceNo = nextNo_++;
    dirty_ = true;
    const auto key = newKeyLocked(resourceNo);
    reservedKeys_[key] = resourceNo;
    return key;
}

StoreResult DriveStore::remove(const std::string& key, const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    if (!item)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist");
    if (item->parentKey.empty())
        return StoreResult::failure(ResultCode::NoPermission, "a root folder cannot be deleted");
    if (auto refused = checkWritableLocked(*item, userId))
        return *refused;
    const DriveItem copyOfItem = *item;
    auto result = StoreResult::success(viewLocked(copyOfItem));
    eraseLocked(copyOfItem.resourceKey);
    recordLocked("delete", copyOfItem);
    return result;
}

std::optional<StoreResult> DriveStore::checkTargetLocked(const DriveItem& item, const DriveItem* parent,
                                                         const std::string& newName, const char* verb) const
{
    if (!parent || !parent->isFolder)
        return StoreResult::failure(ResultCode::ParentNotFound, "the target folder does not exist");
    if (!isValidName(newName))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    if (item.isFolder && isInsideLocked(parent->resourceKey, item.resourceKey))
        return StoreResult::failure(ResultCode::ParentNotFound, fmt::format("a folder cannot be {} into itself", verb));
    return std::nullopt;
}

std::optional<StoreResult> DriveStore::replaceLocked(const DriveItem& existing, const DriveItem& incoming,
                                                     bool overwrite, const std::string& userId)
{
    if (!overwrite || isInsideLocked(incoming.resourceKey, existing.resourceKey))
        return nameExists(existing);
    if (auto refused = checkWritableLocked(existing, userId))
        return refused;
    const DriveItem replaced = existing;
    eraseLocked(replaced.resourceKey);
    recordLocked("delete", replaced);
    return std::nullopt;
}

std::string DriveStore::copyTreeLocked(const DriveItem& source, const std::string& toParentKey, const std::string& name)
{
    const DriveItem* parent = itemLocked(toParentKey);
    DriveItem copied = source;
    copied.resourceNo = nextNo_++;
    copied.resourceKey = newKeyLocked(copied.resourceNo);
    copied.name = name;
    copied.parentKey = toParentKey;
    copied.rootKey = parent->rootKey;
    copied.isLocked = false;
    copied.lockUserId.clear();
    copied.lockDate = 0;
    copied.outgoingShareNo = 0;
    copied.createDate = copied.updateDate = nextTimeLocked();
    if (!source.isFolder) {
        std::error_code ignored;
        std::filesystem::copy_file(contentPath(source.resourceKey), contentPath(copied.resourceKey),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    const std::string newKey = copied.resourceKey;
    insertLocked(copied);
    if (source.isFolder) {
        std::vector<DriveItem> kids;
        if (const auto it = children_.find(source.resourceKey); it != children_.end())
            for (const auto& [no, childKey] : it->second)
                kids.push_back(*itemLocked(childKey));
        for (const auto& kid : kids)
            copyTreeLocked(kid, newKey, kid.name);
    }
    return newKey;
}

StoreResult DriveStore::copy(const std::string& key, const std::string& toParentKey, const std::string& name,
                             bool overwrite, const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const DriveItem* source = itemLocked(key);
    if (!source)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist");
    const DriveItem* parent = itemLocked(toParentKey);
    const std::string newName = name.empty() ? source->name : name;
    if (auto refused = checkTargetLocked(*source, parent, newName, "copied"))
        return *refused;
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, newName)) {
        if (existing->resourceKey == source->resourceKey)
            return nameExists(*existing);
        if (auto refused = replaceLocked(*existing, *source, overwrite, userId))
            return *refused;
    }
    const DriveItem sourceCopy = *source;
    const std::string newKey = copyTreeLocked(sourceCopy, parent->resourceKey, newName);
    const DriveItem& stored = *itemLocked(newKey);
    recordLocked("copy", stored);
    return StoreResult::success(viewLocked(stored));
}

StoreResult DriveStore::move(const std::string& key, const std::string& toParentKey, const std::string& name,
                             bool overwrite, const std::string& userId)
{
    std::lock_guard lock(mutex_);
    DriveItem* item = itemLocked(key);
    if (!item)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist");
    if (item->parentKey.empty())
        return StoreResult::failure(ResultCode::NoPermission, "a root folder cannot be moved");
    const DriveItem* parent = itemLocked(toParentKey);
    const std::string newName = name.empty() ? item->name : name;
    if (auto refused = checkTargetLocked(*item, parent, newName, "moved"))
        return *refused;
    if (auto refused = checkWritableLocked(*item, userId))
        return *refused;
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, newName);
        existing && existing->resourceKey != item->resourceKey) {
        if (auto refused = replaceLocked(*existing, *item, overwrite, userId))
            return *refused;
    }
    const std::string oldParent = item->parentKey;
    const std::string oldPath = rootPathLocked(*item);
    const bool renamedOnly = oldParent == parent->resourceKey;
    children_[oldParent].erase(item->resourceNo);
    children_[parent->resourceKey][item->resourceNo] = item->resourceKey;
    unnameLocked(*item);
    item->parentKey = parent->resourceKey;
    item->name = newName;
    nameLocked(*item);
    if (item->rootKey != parent->rootKey) {
        // The item and everything below it now belong to the target's tree.
        std::vector<std::string> pending{item->resourceKey};
        while (!pending.empty()) {
            DriveItem* at = itemLocked(pending.back());
            pending.pop_back();
            at->rootKey = parent->rootKey;
            if (const auto kids = children_.find(at->resourceKey); kids != children_.end())
                for (const auto& [no, childKey] : kids->second)
                    pending.push_back(childKey);
        }
    }
    dirty_ = true;
    recordLocked(renamedOnly ? "rename" : "move", *item, renamedOnly ? std::string() : oldParent, oldPath);
    return StoreResult::success(viewLocked(*item));
}

StoreResult DriveStore::lock(const std::string& key, const std::string& userId)
{
    return setLock(key, userId, true);
}

StoreResult DriveStore::unlock(const std::string& key, const std::string& userId)
{
    return setLock(key, userId, false);
}

StoreResult DriveStore::setLock(const std::string& key, const std::string& userId, bool locked)
{
    std::lock_guard lock(mutex_);
    DriveItem* item = itemLocked(key);
    if (!item || item->isFolder)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the file does not exist");
    if (item->isLocked && item->lockUserId != userId)
        return StoreResult::failure(ResultCode::Locked, "the file is locked by another user");
    item->isLocked = locked;
    item->lockUserId = locked ? userId : std::string();
    item->lockDate = locked ? nextTimeLocked() : 0;
    dirty_ = true;
    recordLocked(locked ? "lock" : "unlock", *item, {}, {}, userId);
    return StoreResult::success(viewLocked(*item));
}

StoreResult DriveStore::setOutgoingShare(const std::string& key, bool shared)
{
    std::lock_guard lock(mutex_);
    DriveItem* item = itemLocked(key);
    if (!item || !item->isFolder)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the folder does not exist");
    item->outgoingShareNo = shared ? (item->outgoingShareNo ? item->outgoingShareNo : 1000 + nextShareNo_++) : 0;
    item->updateDate = nextTimeLocked();
    dirty_ = true;
    return StoreResult::success(viewLocked(*item));
}

DriveRoot* DriveStore::shareRootLocked(const std::string& rootKey)
{
    for (auto& root : roots_)
        if (root.rootKey == rootKey && root.kind == RootKind::Shared)
            return &root;
    return nullptr;
}

StoreResult DriveStore::renameShareRoot(const std::string& rootKey, const std::string& name)
{
    std::lock_guard lock(mutex_);
    DriveRoot* root = shareRootLocked(rootKey);
    DriveItem* folder = itemLocked(rootKey);
    if (!root || !folder)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the share does not exist");
    if (!isValidName(name))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    unnameLocked(*folder);
    folder->name = name;
    nameLocked(*folder);
    folder->updateDate = nextTimeLocked();
    if (!root->remoteName.empty())
        root->remoteName = name;
    root->basePath = "/" + name;
    dirty_ = true;
    return StoreResult::success(viewLocked(*folder));
}

StoreResult DriveStore::setShareOwnership(const std::string& rootKey, const std::string& ownership)
{
    std::lock_guard lock(mutex_);
    DriveRoot* root = shareRootLocked(rootKey);
    DriveItem* folder = itemLocked(rootKey);
    if (!root || !folder)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the share does not exist");
    if (ownership != "R" && ownership != "W")
        return StoreResult::failure(ResultCode::BadParameter, "the right is \"R\" or \"W\"");
    root->ownership = ownership;
    folder->updateDate = nextTimeLocked();
    dirty_ = true;
    return StoreResult::success(viewLocked(*folder));
}

ShareLink DriveStore::createLink(const std::string& key, const std::string& linkType)
{
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    auto& link = links_[item ? item->resourceKey : key];
    if (link.shareNo == 0)
        link.shareNo = 1000 + nextShareNo_++;
    link.linkType = linkType;
    link.url = fmt::format("https://links.invalid/{}", link.shareNo);
    dirty_ = true;
    return link;
}

std::optional<ShareLink> DriveStore::createLink(const std::string& key, const std::string& linkType,
                                                const std::string& ownership, std::int64_t expireDate)
{
    if (!view(key))
        return std::nullopt;
    createLink(key, linkType);
    std::lock_guard lock(mutex_);
    const DriveItem* item = itemLocked(key);
    auto& link = links_[item ? item->resourceKey : key];
    link.ownership = ownership;
    link.expireDate = expireDate;
    dirty_ = true;
    return link;
}

std::optional<ShareLink> DriveStore::link(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = links_.find(key);
    if (it == links_.end())
        return std::nullopt;
    return it->second;
}

bool DriveStore::deleteLink(const std::string& key, std::int64_t shareNo)
{
    std::lock_guard lock(mutex_);
    const auto it = links_.find(key);
    if (it == links_.end() || (shareNo != 0 && it->second.shareNo != shareNo))
        return false;
    links_.erase(it);
    dirty_ = true;
    return true;
}

StoreResult DriveStore::setAccess(const std::string& key, const std::string& ownership,
                                  std::optional<std::int64_t> permissionId, bool revoked)
{
    std::lock_guard lock(mutex_);
    DriveItem* item = itemLocked(key);
    if (!item)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist");
    if (!item->isFolder)
        return StoreResult::failure(ResultCode::BadParameter, "access is set on folders");
    item->accessOwnership = ownership;
    item->accessPermissionId = permissionId.value_or(0);
    item->accessRevoked = revoked;
    dirty_ = true;
    return StoreResult::success(viewLocked(*item));
}

StoreResult DriveStore::setItemFields(const std::string& key, const ItemFields& fields)
{
    std::lock_guard lock(mutex_);
    DriveItem* item = itemLocked(key);
    if (!item)
        return StoreResult::failure(ResultCode::ResourceNotFound, "the resource does not exist");
    if (fields.isUploaded)
        item->isUploaded = *fields.isUploaded;
    if (fields.updateDate) {
        item->updateDateNull = !fields.updateDate->has_value();
        item->updateDate = fields.updateDate->value_or(item->updateDate);
    }
    if (fields.dropUpdateDate)
        item->updateDateDropped = *fields.dropUpdateDate;
    if (fields.virus)
        item->virus = *fields.virus;
    if (fields.isLocked) {
        item->isLocked = *fields.isLocked;
        item->lockUserId = *fields.isLocked ? fields.lockUserId.value_or(item->lockUserId) : std::string();
    }
    if (fields.rawName) {
        unnameLocked(*item);
        item->name = *fields.rawName;
        nameLocked(*item);
        for (auto& root : roots_) {
            if (root.rootKey != item->resourceKey)
                continue;
            if (root.kind == RootKind::Shared) {
                root.remoteName = *fields.rawName;
                root.basePath = "/" + *fields.rawName;
            } else
                root.name = *fields.rawName;
        }
    }
    dirty_ = true;
    return StoreResult::success(viewLocked(*item));
}

// ---- persistence -----------------------------------------------------------------------------

nlohmann::json DriveStore::toJsonLocked() const
{
    nlohmann::json links = nlohmann::json::object();
    for (const auto& [key, link] : links_)
        links[key] = {{"shareNo", link.shareNo},
                      {"linkType", link.linkType},
                      {"url", link.url},
                      {"ownership", link.ownership},
                      {"expireDate", link.expireDate}};
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [key, item] : items_)
        items.push_back(item);
    return {{"seed", seed_},
            {"nextNo", nextNo_},
            {"nextShareNo", nextShareNo_},
            {"lastTime", lastTime_},
            {"personalRoot", personalRoot_},
            {"roots", roots_},
            {"items", items},
            {"changes", changes_},
            {"links", links}};
}

bool DriveStore::save()
{
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_)
            return true;
        text = toJsonLocked().dump();
        dirty_ = false;
    }
    const auto target = data_ / kStoreFile;
    auto temp = target;
    temp += ".tmp";
    bool written = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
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
    for (const auto& entry : json.at("items"))
        insertLocked(entry.get<DriveItem>());
    for (const auto& [key, link] : json.at("links").items())
        links_[key] = ShareLink{link.at("shareNo").get<std::int64_t>(), link.at("linkType").get<std::string>(),
                                link.at("url").get<std::string>(), link.value("ownership", std::string("R")),
                                link.value("expireDate", std::int64_t{0})};
    dirty_ = false;
}

} // namespace drivesvc
