#pragma once

#include "tests/drive-service/DriveStoreTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drivesvc {

// The one store behind every API of the service: folders and files with resource keys, their content
// under the data folder, and the change list. Thread-safe; every operation takes one lock briefly.
// Metadata is kept in "<data>/store.json" (written by save()), content in "<data>/content/<key>".
class DriveStore
{
public:
    using NowMs = std::function<std::int64_t()>;

    explicit DriveStore(std::filesystem::path dataFolder, NowMs now = {});
    ~DriveStore();
    DriveStore(const DriveStore&) = delete;
    DriveStore& operator=(const DriveStore&) = delete;

    std::int64_t nowMs() const;
    // The server time a client takes as the base time of a pass: never before a change already stamped
    // (stamps run ahead of the clock in a burst), and later changes are stamped after it, as after a
    // change list's base time.
    std::int64_t handOutServerTime() const;
    std::string personalRootKey() const;
    // "root" stands for the personal root.
    std::string resolveKey(const std::string& key) const;

    std::optional<ItemView> view(const std::string& key) const;
    std::optional<ItemView> findByPath(const std::string& rootKey, const std::string& path) const;
    // The latest made of the items named `name` directly in the folder, without listing the folder.
    std::optional<ItemView> latestChildNamed(const std::string& parentKey, const std::string& name) const;
    std::vector<DriveRoot> roots(std::optional<RootKind> kind = std::nullopt) const;
    std::optional<DriveRoot> rootByGroupId(const std::string& groupId) const;
    std::optional<DriveRoot> rootByShareNo(std::int64_t shareNo) const;

    // Adds a share, team folder or shared drive with an empty root folder named `name`.
    ItemView addRoot(DriveRoot root, const std::string& name);
    // Removes a root the user leaves (its items go with it).
    bool removeRoot(const std::string& rootKey);

    StoreResult makeFolder(const std::string& parentKey, const std::string& name, const std::string& userId = {});
    // Puts the content file (moved into the store) as `name` in the parent; an existing file of that
    // name is replaced when `overwrite`, keeping its key.
    // A new file takes `reservedKey` (from reserveResourceKey) when one is given.
    StoreResult putFile(const std::string& parentKey, const std::string& name, const std::filesystem::path& content,
                        bool overwrite, const std::string& userId = {}, std::optional<std::int64_t> modified = {},
                        const std::string& reservedKey = {});
    // The key (and resource number) a file announced by a check before its upload will get.
    std::string reserveResourceKey();
    StoreResult remove(const std::string& key, const std::string& userId = {});
    StoreResult copy(const std::string& key, const std::string& toParentKey, const std::string& name, bool overwrite,
                     const std::string& userId = {});
    StoreResult move(const std::string& key, const std::string& toParentKey, const std::string& name, bool overwrite,
                     const std::string& userId = {});
    StoreResult lock(const std::string& key, const std::string& userId);
    StoreResult unlock(const std::string& key, const std::string& userId);
    StoreResult setOutgoingShare(const std::string& key, bool shared);
    // The owner renames a share's root folder: its name, display name and the paths of the share's items
    // change; the root keeps its key. Shares only.
    StoreResult renameShareRoot(const std::string& rootKey, const std::string& name);
    // The user's right on a whole share: "R" or "W". Shares only.
    StoreResult setShareOwnership(const std::string& rootKey, const std::string& ownership);
    // Makes the folder a permission root with the ownership and permission id, or revokes the user's
    // access to it.
    StoreResult setAccess(const std::string& key, const std::string& ownership,
                          std::optional<std::int64_t> permissionId, bool revoked);
    // Fields of a record as a test sets them. A raw name is taken as it is, without the name checks; on a
    // root's folder it is also the root's display name. `updateDate` holds nothing for null.
    struct ItemFields
    {
        std::optional<bool> isUploaded;
        std::optional<std::optional<std::int64_t>> updateDate;
        std::optional<bool> dropUpdateDate;
        std::optional<std::string> rawName;
        // The malware verdict of a file ("none", "detected", "checking").
        std::optional<std::string> virus;
        // The lock of a file: held by `lockUserId` when locked.
        std::optional<bool> isLocked;
        std::optional<std::string> lockUserId;
    };
    StoreResult setItemFields(const std::string& key, const ItemFields& fields);

    // Children in creation order; the cursor is opaque to callers.
    ChildPage children(const std::string& key, std::size_t limit, const std::string& cursor) const;
    // The folder and every folder below it, from `offset`, at most `rows`.
    std::vector<ItemView> subtreeFolders(const std::string& key, std::size_t offset, std::size_t rows) const;
    // The files directly in the given folders, from `offset`, at most `rows`.
    std::vector<ItemView> filesIn(const std::vector<std::string>& folderKeys, std::size_t offset,
                                  std::size_t rows) const;
    // Folders of the tree under `scopeKey` that changed after `baseTime`, ordered by their latest
    // change; page `pageIndex` of `rows`. The base time handed back lets the next walk start where
    // this page ended, so no change is lost between pages.
    ChangePage changedFolders(const std::string& scopeKey, std::int64_t baseTime, std::size_t pageIndex,
                              std::size_t rows) const;
    std::vector<DriveChange> changes(std::int64_t afterSeq = 0) const;
    std::vector<ItemView> outgoingShares() const;
    // Bytes of a file, or of every file below a folder; nothing for an unknown key.
    std::optional<std::int64_t> totalSize(const std::string& key) const;
    std::vector<ItemView> allItems() const;

    const std::filesystem::path& dataFolder() const { return data_; }
    std::filesystem::path contentPath(const std::string& key) const;
    // A fresh path under the data folder for content being received.
    std::filesystem::path newTempPath();

    ShareLink createLink(const std::string& key, const std::string& linkType);
    // The link with its right and end as given (the control routes' set-up).
    std::optional<ShareLink> createLink(const std::string& key, const std::string& linkType,
                                        const std::string& ownership, std::int64_t expireDate);
    std::optional<ShareLink> link(const std::string& key) const;
    bool deleteLink(const std::string& key, std::int64_t shareNo);

    // Called with every change as it is recorded, under the store's lock: it may only queue it.
    using ChangeObserver = std::function<void(const ChangeNotice&)>;
    void setChangeObserver(ChangeObserver observer);
    // While one lives, the changes made on its thread name `clientKey` as their maker.
    class ChangeOrigin
    {
    public:
        explicit ChangeOrigin(std::optional<std::string> clientKey);
        ~ChangeOrigin();
        ChangeOrigin(const ChangeOrigin&) = delete;
        ChangeOrigin& operator=(const ChangeOrigin&) = delete;

    private:
        std::optional<std::string> previous_;
    };

    // Writes the metadata when it changed since the last save. False when it could not be written; the
    // changes are then written by the next save.
    bool save();

private:
    ItemView viewLocked(const DriveItem& item) const;
    std::string pathLocked(const DriveItem& item) const;
    const DriveItem* itemLocked(const std::string& key) const;
    DriveItem* itemLocked(const std::string& key);
    const DriveRoot* rootLocked(const std::string& rootKey) const;
    DriveRoot* shareRootLocked(const std::string& rootKey);
    const DriveItem* childNamedLocked(const std::string& parentKey, const std::string& name) const;
    std::optional<StoreResult> checkWritableLocked(const DriveItem& item, const std::string& userId) const;
    // Why a new item `name` cannot go into `parent` (missing or no folder, a name the drive refuses, no right
    // to write there); nothing when it can.
    std::optional<StoreResult> checkNewChildLocked(const DriveItem* parent, const std::string& name,
                                                   const std::string& userId) const;
    std::int64_t nextTimeLocked();
    std::string newKeyLocked(std::int64_t resourceNo) const;
    DriveItem& insertLocked(DriveItem item);
    void eraseLocked(const std::string& key);
    // The index of children by name follows a stored item's name and parent: out before they change,
    // in after.
    void unnameLocked(const DriveItem& item);
    void nameLocked(const DriveItem& item);
    // The children index (and the one of child folders, which a view counts) follows a stored item's parent.
    void linkChildLocked(const std::string& parentKey, const DriveItem& item);
    void unlinkChildLocked(const std::string& parentKey, const DriveItem& item);
    // The item's path below its root's folder.
    std::string rootPathLocked(const DriveItem& item) const;
    void recordLocked(const std::string& action, const DriveItem& item, const std::string& oldParentKey = {},
                      const std::string& oldPath = {}, const std::string& userId = {});
    StoreResult setLock(const std::string& key, const std::string& userId, bool locked);
    // A copy or move of `item` ("copied", "moved") as `newName` into `parent`: the folder, the name, not into
    // the item itself.
    std::optional<StoreResult> checkTargetLocked(const DriveItem& item, const DriveItem* parent,
                                                 const std::string& newName, const char* verb) const;
    // Replaces the item of the target name with `incoming` when `overwrite` allows it and it is writable.
    std::optional<StoreResult> replaceLocked(const DriveItem& existing, const DriveItem& incoming, bool overwrite,
                                             const std::string& userId);
    std::string copyTreeLocked(const DriveItem& source, const std::string& toParentKey, const std::string& name);
    bool isInsideLocked(const std::string& key, const std::string& ancestorKey) const;
    void load();
    struct Snapshot;
    Snapshot snapshotLocked() const;

    const std::filesystem::path data_;
    NowMs now_;
    mutable std::mutex mutex_;
    std::mutex saveMutex_;
    std::uint64_t seed_ = 0;
    std::int64_t nextNo_ = 1;
    std::int64_t nextShareNo_ = 1;
    std::int64_t lastTime_ = 0;
    // The latest base time a change list or the server time handed out; later changes are stamped after it.
    mutable std::int64_t handedOutBase_ = 0;
    std::int64_t tempCounter_ = 0;
    std::string personalRoot_;
    std::vector<DriveRoot> roots_;
    std::map<std::string, DriveItem> items_;
    // Children of each folder by resource number (creation order).
    std::map<std::string, std::map<std::int64_t, std::string>> children_;
    // The resource numbers of the folders among them, so a view counts them without walking a large folder.
    std::map<std::string, std::set<std::int64_t>> childFolders_;
    // The same by (parent key, name), so that a name is checked without walking a large folder.
    std::map<std::pair<std::string, std::string>, std::map<std::int64_t, std::string>> named_;
    std::vector<DriveChange> changes_;
    std::map<std::string, ShareLink> links_;
    // Reserved key -> resource number.
    std::map<std::string, std::int64_t> reservedKeys_;
    bool dirty_ = false;
    ChangeObserver observer_;
};

} // namespace drivesvc
