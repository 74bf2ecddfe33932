/*
 * Keeps the children of a folder in two tables, one for folders and one for files, each with its
 * own mutex and an index by resource key that is made on demand. Children are filed under the
 * precomposed form of their name, so adding, finding, renaming and removing all go through
 * nameKey() or a key already in that form. Walks over the children copy the table under its lock
 * and run their callbacks without it. The rest tells the top-level roots apart, applies server
 * data to the share property and extension, and resets whole subtrees.
 */
#include "app/synctree/YVMergeFolder.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVNodeLocks.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kPersonalRootName = "My Drive.localized";
constexpr std::string_view kSharedRootName = "Shared folder.localized";
constexpr std::string_view kGroupRootName = "Group Folder.localized";
constexpr std::string_view kPublicRootName = "Shared Drive.localized";

bool isEngineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

// The lock covers only the lookup; the returned shared pointer keeps the node alive even if it is
// removed from the table right afterwards.
template <typename Node>
std::shared_ptr<Node> findByKey(std::mutex& mutex, const YVChildTable<Node>& table, std::string_view key)
{
    std::lock_guard lock(mutex);
    return table.nodeFor(key);
}

// Plain ASCII is its own precomposed form; most names are.
bool isOwnKey(std::string_view name)
{
    return YVUnicodeText::isPlainAscii(name);
}

// The child of that name: a name that is its own key is looked up as it is, without a copy.
template <typename Node>
std::shared_ptr<Node> findByName(std::mutex& mutex, const YVChildTable<Node>& table, std::string_view name)
{
    if (name.empty())
        return nullptr;
    return isOwnKey(name) ? findByKey(mutex, table, name) : findByKey(mutex, table, YVMergeFolder::nameKey(name));
}

// The key block for filing the node under `key`: the node's own block when its name is the key (then the
// name is stored once), else a block of its own.
YVNodeText keyText(const YVNodeText& nodeTexts, std::string_view key)
{
    return nodeTexts.name() == key ? nodeTexts : YVNodeText::make(key, {});
}

// Entries are added and looked up with this same hash. It only narrows the search, since different
// keys can share a hash.
std::size_t keyHash(std::string_view key)
{
    return std::hash<std::string_view>()(key);
}

// The index helpers run with the table's lock held. A folder makes its index on the first lookup by key.
template <typename Index> void dropIndex(const std::unique_ptr<Index>& index)
{
    if (!index)
        return;
    // The index object stays and is only marked stale; the next lookup by resource key fills it
    // again.
    index->entries.clear();
    index->current = false;
}

// A node without a resource key is left out, which fits the public lookups: they return null for
// an empty key before they reach the index.
template <typename Index, typename Node>
void addToIndex(Index& index, const YVChildTable<Node>& table, std::size_t slot)
{
    if (const std::string key = table.at(slot).node->resourceKey(); !key.empty())
        index.entries.add(keyHash(key), slot);
}

// An entry stored in the table goes into a current index too, unless entries moved to make room.
template <typename Node, typename Index>
void indexStored(const std::unique_ptr<Index>& index, const YVChildTable<Node>& table,
                 std::pair<std::size_t, bool> stored)
{
    if (!stored.second || !index || !index->current)
        return;
    // The index holds slot numbers. Once entries have moved, a recorded slot may belong to another
    // node, so the whole index is dropped instead of being extended.
    if (index->movesAt != table.moves())
        dropIndex(index);
    else
        addToIndex(*index, table, stored.first);
}

// The caller holds the table's lock. The first lookup visits all children to build the index, and
// later ones reuse it until a key or a slot changes.
template <typename Node, typename Index>
std::shared_ptr<Node> findByResourceKey(const YVChildTable<Node>& table, std::unique_ptr<Index>& made,
                                        const std::string& key)
{
    if (!made)
        made = std::make_unique<Index>();
    Index& index = *made;
    // Stale in three cases: it was dropped, a resource key of a held node changed, or entries
    // moved within the table. The key counter is shared by all folders, so a change in one folder
    // makes the others build again at their next lookup too.
    if (!index.current || index.builtAt != YVMergeBase::heldKeyChanges() || index.movesAt != table.moves()) {
        index.entries.clear();
        // Taken before the keys are read: a change while they are read makes the next lookup build again.
        index.builtAt = YVMergeBase::heldKeyChanges();
        index.movesAt = table.moves();
        table.forEach([&](std::size_t slot, const auto&) { addToIndex(index, table, slot); });
        index.current = true;
    }
    std::shared_ptr<Node> found;
    index.entries.forEachMatch(keyHash(key), [&](std::size_t slot) {
        // The node's own key is compared because a matching hash does not prove a matching key.
        if (const auto& node = table.at(slot).node; node->resourceKey() == key)
            found = node;
        return found != nullptr;
    });
    return found;
}

template <typename Node>
std::vector<std::pair<std::string, std::shared_ptr<Node>>> snapshotOf(std::mutex& mutex,
                                                                      const YVChildTable<Node>& table)
{
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> snapshot;
    std::lock_guard lock(mutex);
    snapshot.reserve(table.size());
    table.forEach(
        [&](std::size_t, const auto& entry) { snapshot.emplace_back(std::string(entry.key.name()), entry.node); });
    return snapshot;
}

// `stop` is read after each call, so the child that sets it is still handled in full. An empty
// block visits nothing.
template <typename Node> void enumerate(const auto& snapshot, const YVMergeFolder::Block<Node>& block)
{
    if (!block)
        return;
    bool stop = false;
    for (const auto& [key, node] : snapshot) {
        block(key, node, stop);
        if (stop)
            return;
    }
}

} // namespace

YVMergeFolder::YVMergeFolder()
{
    // addSubItem() and the other table methods choose between the folder and file tables by this
    // flag.
    setIsDir(true);
}

YVMergeFolder::~YVMergeFolder() = default;

// Gives the form children are filed under: "e" followed by a combining acute accent becomes the
// single character "é", so both spellings find the same child. Plain ASCII needs no change, and a
// name that is not valid UTF-8 is its own key, byte for byte.
std::string YVMergeFolder::nameKey(std::string_view name)
{
    if (isOwnKey(name))
        return std::string(name);
    if (!YVUnicodeText::isValidUTF8(name))
        return std::string(name);
    return YVUnicodeText::precomposed(name);
}

// The link is made on the first call and handed out again afterwards, so the children share one.
// The node's lock keeps two first calls from making two links.
YVFolderLink YVMergeFolder::linkForChildren(const std::shared_ptr<YVMergeFolder>& self)
{
    std::lock_guard lock(YVNodeLocks::forNode(this));
    if (childLink_.empty())
        childLink_ = YVFolderLink::make(self);
    return childLink_;
}

void YVMergeFolder::addSubItem(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    // weak_from_this() gives a parent only when a shared pointer owns this folder, so a folder has
    // to be made as a shared object before children are added. The parent is set before the name
    // is checked; a node without a name gets the parent but is not filed.
    node->setParent(weak_from_this().lock());
    // The node's block is read once: its name is the key as it is for most names, and no copy is made.
    const YVNodeText texts = node->texts();
    const std::string_view name = texts.name();
    if (name.empty()) {
        YVLogWarn(YVLogCategoryTreeNode, "item has no name, parent name: {}", this->name());
        return;
    }
    YVNodeText key = isOwnKey(name) ? texts : keyText(texts, nameKey(name));
    // Marked before its key is read into an index: any later change of the key is counted.
    node->setFlag(kHeldByFolder, true);
    if (node->isDir()) {
        auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
        if (!folder)
            return;
        std::lock_guard lock(mSubFoldersQueue);
        indexStored(mFoldersByKey, mSubMergeDict, mSubMergeDict.tryEmplace(std::move(key), std::move(folder)));
    } else {
        auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
        if (!file)
            return;
        std::lock_guard lock(mSubFilesQueue);
        indexStored(mFilesByKey, mFilesDict, mFilesDict.tryEmplace(std::move(key), std::move(file)));
    }
}

// `key` is used as it stands and must already be in the form nameKey() gives; `node` must not be
// null. Unlike addSubItem(), this does not set the node's parent.
void YVMergeFolder::replaceChild(const std::string& key, const std::shared_ptr<YVMergeBase>& node)
{
    std::shared_ptr<YVMergeBase> replaced;
    node->setFlag(kHeldByFolder, true);
    YVNodeText keyBlock = keyText(node->texts(), key);
    if (node->isDir()) {
        if (auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node)) {
            std::lock_guard lock(mSubFoldersQueue);
            replaced = mSubMergeDict.assign(std::move(keyBlock), std::move(folder));
            // The index may still list the slot under the old node's resource key, so it is
            // dropped.
            dropIndex(mFoldersByKey);
        }
    } else if (auto file = std::dynamic_pointer_cast<YVMergeFile>(node)) {
        std::lock_guard lock(mSubFilesQueue);
        replaced = mFilesDict.assign(std::move(keyBlock), std::move(file));
        dropIndex(mFilesByKey);
    }
    // `replaced` is released here, outside the lock.
}

// The entry is found by the node's current name and kind, not by its address. A renamed child must
// therefore be refiled with updateSubNodeName() before it can be removed. Once the engine has
// stopped, nothing is removed.
void YVMergeFolder::removeSubItem(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || isEngineStopped())
        return;
    const std::string name = node->name();
    if (name.empty())
        return;
    const std::string key = nameKey(name);
    // Released after the lock.
    std::optional<YVChildTable<YVMergeFolder>::Entry> removedFolder;
    std::optional<YVChildTable<YVMergeFile>::Entry> removedFile;
    if (node->isDir()) {
        std::lock_guard lock(mSubFoldersQueue);
        // Taking an entry out makes recorded slots unreliable, so the index goes with it; when
        // nothing was filed under the key, the index stays.
        if ((removedFolder = mSubMergeDict.extract(key)))
            dropIndex(mFoldersByKey);
    } else {
        std::lock_guard lock(mSubFilesQueue);
        if ((removedFile = mFilesDict.extract(key)))
            dropIndex(mFilesByKey);
    }
}

// Runs with the table's lock held. The outer optional tells whether an entry moved, and the
// pointer inside is what assign() gave back for the target key. It is handed to the caller so that
// a displaced node is not destroyed under the lock.
template <typename Node>
std::optional<std::shared_ptr<Node>> YVMergeFolder::moveEntry(YVChildTable<Node>& table, const std::string& from,
                                                              const std::string& to, const YVMergeBase* onlyNode)
{
    const auto slot = table.find(from);
    // With `onlyNode` given, the entry moves only if it holds that very node; another child filed
    // under the old key stays where it is.
    if (!slot || (onlyNode && table.at(*slot).node.get() != onlyNode))
        return std::nullopt;
    auto entry = table.extract(from);
    // Reading the node's block takes the node's lock, never this folder's.
    YVNodeText key = keyText(entry->node->texts(), to);
    return table.assign(std::move(key), std::move(entry->node));
}

void YVMergeFolder::updateSubNodeName(const std::string& oldName, const std::string& newName, bool isDir)
{
    if (oldName.empty() || newName.empty())
        return;
    const std::string oldKey = nameKey(oldName);
    const std::string newKey = nameKey(newName);
    if (isDir) {
        // Declared before the lock guard and so destroyed after it: if this is the last reference
        // to a displaced folder, its subtree is torn down with the mutex already free.
        std::optional<std::shared_ptr<YVMergeFolder>> replaced;
        std::lock_guard lock(mSubFoldersQueue);
        dropIndex(mFoldersByKey);
        replaced = moveEntry(mSubMergeDict, oldKey, newKey, nullptr);
    } else {
        std::optional<std::shared_ptr<YVMergeFile>> replaced;
        std::lock_guard lock(mSubFilesQueue);
        dropIndex(mFilesByKey);
        replaced = moveEntry(mFilesDict, oldKey, newKey, nullptr);
    }
}

// Unlike the overload that takes only names, this moves the entry only when it holds `node`
// itself, and tells whether it did. With A filed under "a", a call for node B from "a" to "b"
// changes nothing and returns false.
bool YVMergeFolder::updateSubNodeName(const std::shared_ptr<YVMergeBase>& node, const std::string& oldName,
                                      const std::string& newName)
{
    if (!node || oldName.empty() || newName.empty())
        return false;
    const std::string oldKey = nameKey(oldName);
    const std::string newKey = nameKey(newName);
    const auto moveIfHeld = [&](auto& table, std::mutex& mutex, auto& index) {
        // Released after the lock.
        decltype(moveEntry(table, oldKey, newKey, node.get())) replaced;
        std::lock_guard lock(mutex);
        replaced = moveEntry(table, oldKey, newKey, node.get());
        if (replaced)
            dropIndex(index);
        return replaced.has_value();
    };
    return node->isDir() ? moveIfHeld(mSubMergeDict, mSubFoldersQueue, mFoldersByKey)
                         : moveIfHeld(mFilesDict, mSubFilesQueue, mFilesByKey);
}

// Points the table's key at the node's new text block when its name stayed the same, so the old
// block is not kept alive just for the key. A changed name is left to updateSubNodeName().
void YVMergeFolder::shareNewTexts(const YVMergeBase& node, const YVNodeText& before, const YVNodeText& after)
{
    if (before.name() != after.name() || before.name().empty())
        return;
    const auto share = [&](auto& table, std::mutex& mutex) {
        std::lock_guard lock(mutex);
        const auto slot = table.find(before.name());
        // Only an entry that shares the node's old block is switched. A child whose name differs
        // from its key has a key block of its own, which does not depend on the node's texts.
        if (slot && table.at(*slot).node.get() == &node && table.at(*slot).key.isSameBlock(before))
            table.replaceKeyBlock(*slot, after);
    };
    if (node.isDir())
        share(mSubMergeDict, mSubFoldersQueue);
    else
        share(mFilesDict, mSubFilesQueue);
}

YVMergeFolder::Snapshot<YVMergeFolder> YVMergeFolder::folderSnapshot() const
{
    return snapshotOf(mSubFoldersQueue, mSubMergeDict);
}

YVMergeFolder::Snapshot<YVMergeFile> YVMergeFolder::fileSnapshot() const
{
    return snapshotOf(mSubFilesQueue, mFilesDict);
}

void YVMergeFolder::enumerateSubFolders(const Block<YVMergeFolder>& block) const
{
    // The callback runs on a copy with no lock held, so it may add, remove or rename children of
    // this folder. Such changes do not show up in the walk under way.
    enumerate<YVMergeFolder>(folderSnapshot(), block);
}

void YVMergeFolder::enumerateSubFiles(const Block<YVMergeFile>& block) const
{
    enumerate<YVMergeFile>(fileSnapshot(), block);
}

std::shared_ptr<YVMergeFolder> YVMergeFolder::getSubFolderByNameHash(std::string_view name) const
{
    return findByName(mSubFoldersQueue, mSubMergeDict, name);
}

std::shared_ptr<YVMergeFile> YVMergeFolder::getFileByNameHash(std::string_view name) const
{
    return findByName(mSubFilesQueue, mFilesDict, name);
}

std::shared_ptr<YVMergeFolder> YVMergeFolder::getSubFolderByResourcekeyPredicate(const std::string& resourceKey) const
{
    if (resourceKey.empty())
        return nullptr;
    // The lock is held for the whole lookup because even this const method may build or refill the
    // index.
    std::lock_guard lock(mSubFoldersQueue);
    return findByResourceKey(mSubMergeDict, mFoldersByKey, resourceKey);
}

std::shared_ptr<YVMergeFile> YVMergeFolder::getFileByResourcekeyPredicate(const std::string& resourceKey) const
{
    if (resourceKey.empty())
        return nullptr;
    std::lock_guard lock(mSubFilesQueue);
    return findByResourceKey(mFilesDict, mFilesByKey, resourceKey);
}

std::size_t YVMergeFolder::getSubFolderCount() const
{
    std::lock_guard lock(mSubFoldersQueue);
    return mSubMergeDict.size();
}

std::size_t YVMergeFolder::getSubFileCount() const
{
    std::lock_guard lock(mSubFilesQueue);
    return mFilesDict.size();
}

std::optional<std::string> YVMergeFolder::findGroupNameByOwnerIdPredicate(const std::string& groupId) const
{
    for (const auto& [key, folder] : folderSnapshot()) {
        // The shared pointer is taken once, so the extension stays valid if another one is set
        // meanwhile. An unset group id never equals the one asked for.
        const auto extension = folder->extension();
        if (extension && extension->groupId() == groupId)
            return folder->name();
    }
    return std::nullopt;
}

// Both the name and the place count: a folder called "My Drive.localized" deeper in the tree is
// not the personal root.
bool YVMergeFolder::hasRootParentAndName(std::string_view rootFolderName) const
{
    const auto folder = parent();
    return folder && folder->isRoot() && name() == rootFolderName;
}

bool YVMergeFolder::isPersonalRoot() const
{
    return hasRootParentAndName(kPersonalRootName);
}

bool YVMergeFolder::isSharedRoot() const
{
    return hasRootParentAndName(kSharedRootName);
}

bool YVMergeFolder::isGroupRoot() const
{
    return hasRootParentAndName(kGroupRootName);
}

bool YVMergeFolder::isPublicRoot() const
{
    return hasRootParentAndName(kPublicRootName);
}

// True only for the three root folders themselves. The personal root and folders inside a shared
// or group root give false.
bool YVMergeFolder::isNotMyFolder() const
{
    return isSharedRoot() || isGroupRoot() || isPublicRoot();
}

void YVMergeFolder::setFolderInfo(const std::string& name, std::int64_t existPos)
{
    // Replaces any earlier name, unlike YVMergeFile::setFileInfo(), which keeps the one it has.
    setName(name);
    setExistPos(existPos, true);
}

void YVMergeFolder::setServerPropertyWithServerData(const nlohmann::json& serverData)
{
    using namespace YVServerValue;
    const auto* linkShare = find(serverData, "linkShare");
    const auto* memberShare = find(serverData, "memberShare");
    std::shared_ptr<const YVFileSharedProperty> property;
    if (isPresent(linkShare) || isPresent(memberShare))
        property = std::make_shared<const YVFileSharedProperty>(
            YVFileSharedProperty::sharePropertyMemberShare(memberShare, linkShare));
    // Set before the personal check, so personal folders get it too. Data with neither share
    // passes null here, replacing an earlier property.
    setSharePropery(property);
    if (syncType() == YVSyncTarget::Personal)
        return;

    const auto current = extension();
    // Works on a copy, since the current extension is immutable and others may be reading it.
    // Fields the server data does not cover here, such as the stored indentity, carry over.
    YVMergeExtension updated = current ? *current : YVMergeExtension();
    updated.setGroupFolderType(text(find(serverData, "groupFolderType")));
    if (const auto* role = find(serverData, "pemraUserRole"); isPresent(role)) {
        updated.setPemraUserRole(text(role));
    } else {
        // The role flows down the tree.
        const auto folder = parent();
        // Only the direct parent is asked, so server data must reach parents before children. With
        // the role "M" on the parent and none in this folder's data, the folder takes "M" and can
        // pass it on in turn.
        const auto parentExtension = folder ? folder->extension() : nullptr;
        updated.setPemraUserRole(parentExtension ? parentExtension->pemraUserRole() : std::nullopt);
    }
    updated.setGroupId(text(find(serverData, "groupId")));
    updated.setOwnerIdc(text(find(serverData, "ownerIdc")));
    updated.setOriginShareNo(number(find(serverData, "shareNo")));
    updated.loadShareTypeWithProperty(property.get());
    const auto userId = YVPreferences::getUserIDNum();
    const auto& member = property ? property->memberShare() : std::nullopt;
    // True only if the member share is the root of a share, the user id is known and it equals the
    // share's owner.
    setIsMySharedRootFolder(member && member->isRoot() && userId && member->ownerId() == *userId);
    // Must follow setOriginShareNo(), whose number is the fallback. Only folders of the group
    // target can get the permission id as their share number.
    updated.setShareNo(updated.loadShareNoWithShareProperty(property.get(), syncType() == YVSyncTarget::Group));
    setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
}

// Resets the descendants, not this folder itself: they lose their resource key and their server
// and DB existence, and take the given job and state.
void YVMergeFolder::setNodeStates(std::int32_t state, std::int64_t job, std::uint16_t badge)
{
    auto& services = YVTreeNodeServices::shared();
    const auto reset = [&](YVMergeBase& child) {
        child.setResourceKey(std::string());
        child.setSyncInfo(job, state);
        child.setExistPos(YVExistPosition::Server, false);
        child.setExistPos(YVExistPosition::DB, false);
    };
    const auto sendBadge = [&](const YVMergeBase& child, bool isLocked) {
        // A child without a local path has no item to show a badge on, so no message is sent.
        if (const auto path = child.getFullPath(YVExistPosition::Local))
            services.sendMessageToUpdateFinderIcon(*path, badge, isLocked, child.isLink());
    };
    enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        // The walk ends after the current child, which is still reset and given its badge. Each
        // recursion level checks again, so a stop also ends the walks above it.
        stop = isEngineStopped();
        reset(*file);
        sendBadge(*file, file->isLocked());
    });
    enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& folder, bool& stop) {
        stop = isEngineStopped();
        reset(*folder);
        // Goes down before this folder's own badge is sent, so the badges of its content go out
        // first.
        folder->setNodeStates(state, job, badge);
        sendBadge(*folder, false);
    });
}

void YVMergeFolder::clearChildren()
{
    // The tables are swapped into these locals, which are destroyed at the end of the method. By
    // then both locks are free, so destroying a large subtree does not block other users of this
    // folder.
    YVChildTable<YVMergeFolder> folders;
    YVChildTable<YVMergeFile> files;
    {
        std::lock_guard lock(mSubFoldersQueue);
        dropIndex(mFoldersByKey);
        folders.swap(mSubMergeDict);
    }
    {
        std::lock_guard lock(mSubFilesQueue);
        dropIndex(mFilesByKey);
        files.swap(mFilesDict);
    }
}
