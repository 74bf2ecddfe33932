/*
 * Changes the tree of folders and files held in the store and keeps its indexes, dates and content
 * files in step. A typical operation takes the lock, looks up the items, runs the checks that may
 * refuse it, edits the item maps, stamps a time and answers with a view of the result. Tree
 * operations and file locks also go into the change list through recordLocked, while share, access
 * and field settings only alter the stored state. Helpers ending in Locked expect the caller to
 * hold mutex_ already, and it is not recursive, so they must not call a public method that locks.
 * Numbers for items come from nextNo_, and numbers for shares and links from nextShareNo_.
 */
#include "tests/drive-service/DriveStore.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <utility>

// The store's changes: roots, folders, files, copies and moves, locks, shares, links and the fields tests set.

namespace drivesvc {

namespace {

// A name the drive accepts: not empty, no "/", no NUL, not "." or "..".
bool isValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The code follows the kind of the item already there, not of the one coming in: a file copied
// onto a folder's name is refused with FolderExists.
StoreResult nameExists(const DriveItem& existing)
{
    return StoreResult::failure(existing.isFolder ? ResultCode::FolderExists : ResultCode::FileExists,
                                "the name already exists");
}
} // namespace

// ---- changes ---------------------------------------------------------------------------------

ItemView DriveStore::addRoot(DriveRoot root, const std::string& name)
{
    // The new folder gets no parentKey, and an empty parentKey is how remove and move recognise a
    // root and refuse to touch it. Its own key serves as its rootKey, and the same key ties the
    // DriveRoot entry to the folder.
    std::lock_guard lock(mutex_);
    DriveItem folder;
    folder.resourceNo = nextNo_++;
    folder.resourceKey = newKeyLocked(folder.resourceNo);
    folder.rootKey = folder.resourceKey;
    folder.name = name;
    folder.isFolder = true;
    folder.createDate = folder.updateDate = nextTimeLocked();
    root.rootKey = folder.resourceKey;
    // Zero asks for a number from the counter shared with outgoing shares and links: with
    // nextShareNo_ at 1 the share gets 1001 and the counter moves to 2. A number given by the
    // caller is kept.
    if (root.kind == RootKind::Shared && root.shareNo == 0)
        root.shareNo = 1000 + nextShareNo_++;
    // A base path of "/" counts as not chosen, so a share named "Team" gets "/Team"; any other
    // path is kept.
    if (root.kind == RootKind::Shared && root.basePath == "/")
        root.basePath = "/" + name;
    // Dates left at zero take the folder's creation stamp, so a caller can still set older ones.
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
    // The personal root stays for the life of the store; asking to remove it gives false, as an
    // unknown key does.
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

std::optional<StoreResult> DriveStore::checkNewChildLocked(const DriveItem* parent, const std::string& name,
                                                       const std::string& userId) const
{
    // The parent comes first because the right is checked on *parent, so a null pointer must be
    // turned away before that. Callers pass the result of itemLocked unchecked and may dereference
    // the parent once nothing is returned.
    if (!parent || !parent->isFolder)
        return StoreResult::failure(ResultCode::ParentNotFound, "the parent folder does not exist");
    if (!isValidName(name))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    return checkWritableLocked(*parent, userId);
}

StoreResult DriveStore::makeFolder(const std::string& parentKey, const std::string& name, const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const DriveItem* parent = itemLocked(parentKey);
    if (auto refused = checkNewChildLocked(parent, name, userId))
        return *refused;
    // The refusal carries the view of the item that holds the name, so the caller learns its key
    // without a second lookup. That item may be a file as well as a folder.
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, name)) {
        auto result = nameExists(*existing);
        result.view = viewLocked(*existing);
        return result;
    }
    DriveItem folder;
    // The number is taken only after all the checks, so a refused request uses none up.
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
    if (auto refused = checkNewChildLocked(parent, name, userId))
        return *refused;
    std::error_code error;
    // The size is read before the content is moved, as the source path no longer exists
    // afterwards. The cast value means nothing when error is set, hence the check right after it.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(content, error));
    if (error)
        return StoreResult::failure(ResultCode::BadParameter, "the content cannot be read");

    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, name)) {
        // A file never takes the place of a folder here, even with overwrite; only a file of the
        // same name can be replaced.
        if (existing->isFolder)
            return StoreResult::failure(ResultCode::FolderExists, "a folder of that name exists");
        if (!overwrite)
            return StoreResult::failure(ResultCode::FileExists, "a file of that name exists");
        if (auto refused = checkWritableLocked(*existing, userId))
            return *refused;
        // The content is moved before the metadata is touched, so a failed rename leaves size,
        // date and revision as they were. A rename works only within one file system, which is why
        // received content belongs at a path from newTempPath under the data folder.
        std::filesystem::rename(content, contentPath(existing->resourceKey), error);
        if (error)
            return StoreResult::failure(ResultCode::BadParameter, "the content cannot be stored");
        // The lookup by name gives a const item; this one fetches the same item for writing.
        DriveItem* file = itemLocked(existing->resourceKey);
        file->size = size;
        // nextTimeLocked runs even when a date is given, because the argument of value_or is
        // evaluated first. With modified at 5000 the file's date is 5000 and the stamp goes
        // unused.
        file->updateDate = modified.value_or(nextTimeLocked());
        ++file->revision;
        dirty_ = true;
        recordLocked("update", *file);
        return StoreResult::success(viewLocked(*file));
    }
    DriveItem file;
    // A reservation is used up by the file that takes it, so two files cannot share a key. A key
    // that is not reserved is ignored and the file gets a fresh number and key.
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
    // Only the update date follows the client's value; the creation date stays the store's own
    // stamp.
    file.updateDate = modified.value_or(file.createDate);
    // The item enters the maps only once its content is in place, so a failed rename leaves no
    // file listed without content.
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
    // The number is spent at once, so items made between the check and the upload get later ones.
    // If 40 is reserved and a folder is then made, the folder gets 41 and the upload still gets
    // 40, which places it before the folder in creation order.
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
    // Erasing destroys the stored item that the pointer refers to, so the key, the view and the
    // change record all work from this copy. The view is built before the erase, while the item is
    // still in the tree.
    const DriveItem copyOfItem = *item;
    auto result = StoreResult::success(viewLocked(copyOfItem));
    eraseLocked(copyOfItem.resourceKey);
    recordLocked("delete", copyOfItem);
    return result;
}

// Checks only the target, not the rights: copy and move call checkWritableLocked afterwards, when
// the parent is known to exist. The verb only fills the error text.
std::optional<StoreResult> DriveStore::checkTargetLocked(const DriveItem& item, const DriveItem* parent,
                                                         const std::string& newName, const char* verb) const
{
    if (!parent || !parent->isFolder)
        return StoreResult::failure(ResultCode::ParentNotFound, "the target folder does not exist");
    if (!isValidName(newName))
        return StoreResult::failure(ResultCode::InvalidName, "the name is not allowed");
    // Moving "/A" into "/A/B" would make the folder its own ancestor and cut the branch off from
    // its root. Files hold no children, so they skip the test.
    if (item.isFolder && isInsideLocked(parent->resourceKey, item.resourceKey))
        return StoreResult::failure(ResultCode::ParentNotFound, fmt::format("a folder cannot be {} into itself", verb));
    return std::nullopt;
}

std::optional<StoreResult> DriveStore::replaceLocked(const DriveItem& existing, const DriveItem& incoming,
                                                     bool overwrite, const std::string& userId)
{
    // Even with overwrite, an item that contains the incoming one is not replaced. Moving "/A/B"
    // to the top as "A" would otherwise erase "/A", and the item being moved with it.
    if (!overwrite || isInsideLocked(incoming.resourceKey, existing.resourceKey))
        return nameExists(existing);
    if (auto refused = checkWritableLocked(existing, userId))
        return refused;
    // The copy outlives the erase, which frees the item behind the reference; the delete record is
    // written from it. Returning nothing tells the caller that the name is now free.
    const DriveItem replaced = existing;
    eraseLocked(replaced.resourceKey);
    recordLocked("delete", replaced);
    return std::nullopt;
}

// Copies the item depth first and returns the key of the new top item. It records no change
// itself: copy records a single "copy" for the top, however many items lie below.
std::string DriveStore::copyTreeLocked(const DriveItem& source, const std::string& toParentKey, const std::string& name)
{
    const DriveItem* parent = itemLocked(toParentKey);
    // Starts from all the fields of the source, then replaces identity, place and dates. The lock
    // and the outgoing share belong to the original alone, so the copy starts without them.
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
    // The copy must be stored before the recursion, since each child looks up its new parent by
    // key and reads the root key from it.
    insertLocked(copied);
    if (source.isFolder) {
        std::vector<DriveItem> kids;
        // Children are visited in order of resource number, so the copies keep the creation order.
        // With nextNo_ at 20, a folder holding files 5 and 9 becomes 20, and its files 21 and 22.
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
    // An empty name keeps the source's own name, for a copy as for a move.
    const std::string newName = name.empty() ? source->name : name;
    if (auto refused = checkTargetLocked(*source, parent, newName, "copied"))
        return *refused;
    // Only the target folder has to be writable; the source is just read.
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, newName)) {
        // Copying an item onto itself is refused whatever overwrite says, as replacing would erase
        // the source before it is read.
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
    // A move takes the item out of its old place, so both the item and the target folder must be
    // writable, unlike a copy.
    if (auto refused = checkWritableLocked(*item, userId))
        return *refused;
    if (auto refused = checkWritableLocked(*parent, userId))
        return *refused;
    // A hit on the item itself is not a conflict: moving it to its current folder under its
    // current name goes through and is recorded as a rename.
    if (const DriveItem* existing = childNamedLocked(parent->resourceKey, newName);
        existing && existing->resourceKey != item->resourceKey) {
        if (auto refused = replaceLocked(*existing, *item, overwrite, userId))
            return *refused;
    }
    // The old parent and path must be read before the edits below, since both are derived from
    // fields that are about to change.
    const std::string oldParent = item->parentKey;
    const std::string oldPath = rootPathLocked(*item);
    const bool renamedOnly = oldParent == parent->resourceKey;
    unlinkChildLocked(oldParent, *item);
    linkChildLocked(parent->resourceKey, *item);
    // The name index is keyed by parent and name, so the entry has to go while the item still
    // holds the old values. Done after the two assignments, it would look under the new pair and
    // leave the old name taken.
    unnameLocked(*item);
    item->parentKey = parent->resourceKey;
    item->name = newName;
    nameLocked(*item);
    if (item->rootKey != parent->rootKey) {
        // The item and everything below it now belong to the target's tree.
        std::vector<std::string> pending{item->resourceKey};
        // Walks the subtree with an explicit stack instead of recursion, so a deep tree does not
        // use up the call stack. A move within one root skips this, as no root key changes there.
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
    // A change of folder is a "move" with the old parent's key, even when the name changes too.
    // Within the same folder it is a "rename" with no old parent; the old path is passed in both
    // cases.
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

// Serves both lock and unlock. The holder may lock again, which renews lockDate, while another
// user is refused for either request as long as the lock stands. Folders cannot be locked and are
// answered as not found.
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
    // Sharing an already shared folder keeps its number. Ending the share resets it to 0, so
    // sharing again draws a new one: with nextShareNo_ at 7 it is 1007.
    item->outgoingShareNo = shared ? (item->outgoingShareNo ? item->outgoingShareNo : 1000 + nextShareNo_++) : 0;
    item->updateDate = nextTimeLocked();
    dirty_ = true;
    return StoreResult::success(viewLocked(*item));
}

// Finds a root by key only when its kind is Shared, so its callers answer "not found" for other
// roots. The pointer leads into the roots_ vector and is valid only until a root is added or
// removed, so it must not be kept past the lock.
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
    // The name index must drop the old name before the field changes and take the new one after,
    // as in move.
    unnameLocked(*folder);
    folder->name = name;
    nameLocked(*folder);
    folder->updateDate = nextTimeLocked();
    // An empty remoteName stays empty; only one already set follows the new name. The base path
    // changes in either case.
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
    // The subscript makes an empty entry when there is none, and share number 0 marks it as new. A
    // later call for the same item keeps the number and URL and changes only the type.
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
    // Checked first so that an unknown key gives nothing and leaves no entry behind, which the
    // other createLink would make.
    if (!view(key))
        return std::nullopt;
    createLink(key, linkType);
    // Taken only now because the createLink call above locks the same mutex; holding it earlier
    // would deadlock.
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
    // Share number 0 matches whatever link the key has; any other number must equal the link's
    // own.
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
    // No permission id is stored as 0, so a call without one clears an earlier id.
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
    // The outer optional says whether to touch the date, the inner one whether it is null. An
    // inner null sets the flag and keeps the old number; a value of 5000 stores 5000 and clears
    // the flag.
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
        // The user id counts only together with isLocked. Locking without one keeps the holder
        // already stored, and unlocking clears it.
        item->lockUserId = *fields.isLocked ? fields.lockUserId.value_or(item->lockUserId) : std::string();
    }
    if (fields.rawName) {
        unnameLocked(*item);
        item->name = *fields.rawName;
        nameLocked(*item);
        // On a root's folder the name is held in the root entry too, so both must change together.
        // A share keeps it in remoteName and basePath, other kinds in name; a raw name "x/y" gives
        // a share the base path "/x/y".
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

} // namespace drivesvc
