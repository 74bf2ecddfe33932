#pragma once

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

// Result codes of the drive's answers, in one place.
namespace ResultCode {
constexpr int Success = 0;
constexpr int ParentNotFound = 1001;
constexpr int FolderExists = 1008;
constexpr int FileExists = 1009;
constexpr int InvalidName = 1016;
constexpr int Locked = 1078;
constexpr int ResourceNotFound = 1101;
constexpr int NoPermission = 1206;
// The listings' answers for a key that does not exist (any more) and for an item the user may not reach.
constexpr int ListingNotFound = 3101;
constexpr int ListingNoAccess = 4101;
constexpr int BadParameter = 9999;
} // namespace ResultCode

// The key the clients use for the personal root.
inline constexpr const char* kPersonalRootAlias = "root";

enum class RootKind { Personal, Shared, Group, Public };
const char* rootKindName(RootKind kind);

// A tree the user reaches: the personal drive, a folder shared with the user, a team folder or a
// shared drive. Each has one root folder item.
struct DriveRoot
{
    RootKind kind = RootKind::Personal;
    std::string rootKey;
    // resourcePath of the root folder; items below it extend it.
    std::string basePath = "/";
    std::int64_t resourceLocation = 0;
    // "R" makes the whole tree read-only for the user.
    std::string ownership = "W";
    // Shares.
    std::string shareId;
    std::int64_t shareNo = 0;
    std::string ownerId;
    std::string ownerName;
    std::string remoteName;
    std::int64_t sharedFolderId = 0;
    std::int64_t inviteDate = 0;
    // Team folders and shared drives.
    std::string groupId;
    std::string name;
    std::string groupFolderType; // "D" team folder, "O" shared drive
    std::string driveType;       // "", "EXT_GROUP", "GROUP", "MESSAGE", "ORGUNIT"
    std::string myRole = "MEMBER";
    // A team folder the user still syncs although the listing of all drives leaves it out; asking
    // for it by id still finds it.
    bool hidden = false;
    std::int64_t createdTime = 0;
};

struct DriveItem
{
    std::string resourceKey;
    std::int64_t resourceNo = 0;
    std::string name;
    std::string parentKey; // empty for a root folder
    std::string rootKey;
    bool isFolder = false;
    std::int64_t size = 0;
    std::int64_t createDate = 0; // milliseconds since 1970
    std::int64_t updateDate = 0;
    // A file's content revision: 1 when made, one more at each change of its content, so two versions
    // of the same size and date are told apart.
    std::int64_t revision = 1;
    bool isLocked = false;
    std::string lockUserId;
    std::int64_t lockDate = 0;
    std::string virus = "none";
    bool isUploaded = true;
    // The user shares this folder with others (0: not shared).
    std::int64_t outgoingShareNo = 0;
    // A permission root: the items at and below it carry this ownership ("R", "W", "N") and permission
    // id, and the root's number as their permission folder; empty when the folder is no permission root.
    std::string accessOwnership;
    std::int64_t accessPermissionId = 0;
    // The user lost access: listings at or below the folder answer 4101.
    bool accessRevoked = false;
    // The record's "updateDate" is sent as null.
    bool updateDateNull = false;
    // The record carries no "updateDate" at all.
    bool updateDateDropped = false;
};

// One change of the store; every change names the folder it happened in.
struct DriveChange
{
    std::int64_t seq = 0;
    std::int64_t time = 0;
    std::string action; // "create", "update", "delete", "move", "rename", "copy", "lock", "unlock"
    std::string resourceKey;
    std::string parentKey;
    std::string oldParentKey; // moves between folders
    std::string rootKey;
    bool isFolder = false;
};

// What the push message of a change needs, taken when the change is recorded. Paths are relative to the
// root's folder ("/" is the root folder itself).
struct ChangeNotice
{
    DriveChange change;
    DriveRoot root;
    std::string path;
    // The folder the item is in.
    std::string parentPath;
    // Where the item was before a move or rename.
    std::string oldPath;
    // Who locked or unlocked it.
    std::string userId;
    // The "UniqueKey" of the request that made the change (see DriveStore::ChangeOrigin).
    std::optional<std::string> clientKey;
};

// An item with what describing it needs.
struct ShareLink
{
    std::int64_t shareNo = 0;
    std::string linkType;
    std::string url;
    // Who may edit through the link ("R": read only, else editing) and its end (ms since 1970; 0: none).
    std::string ownership = "R";
    std::int64_t expireDate = 0;
};

struct ItemView
{
    DriveItem item;
    DriveRoot root;
    std::string path;
    std::int64_t childFolderCount = 0;
    std::optional<ShareLink> link;
    // The user's effective right and the permission that applies (from the nearest permission root, else
    // the tree's own), and whether the item lies at or below a folder whose access was revoked.
    std::string ownership;
    std::int64_t permissionId = 0;
    std::int64_t permissionFolderNo = 0;
    bool revoked = false;
};

struct StoreResult
{
    int code = ResultCode::Success;
    std::string message = "success";
    std::optional<ItemView> view;

    bool ok() const { return code == ResultCode::Success; }
    static StoreResult success(ItemView view);
    static StoreResult failure(int code, std::string message);
};

struct ChildPage
{
    std::vector<ItemView> items;
    std::optional<std::string> nextCursor;
};

struct ChangePage
{
    std::vector<ItemView> folders;
    std::int64_t serverBaseTime = 0;
};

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
    std::string personalRootKey() const;
    // "root" stands for the personal root.
    std::string resolveKey(const std::string& key) const;

    std::optional<ItemView> view(const std::string& key) const;
    std::optional<ItemView> findByPath(const std::string& rootKey, const std::string& path) const;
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
    std::int64_t nextTimeLocked();
    std::string newKeyLocked(std::int64_t resourceNo) const;
    DriveItem& insertLocked(DriveItem item);
    void eraseLocked(const std::string& key);
    // The index of children by name follows a stored item's name and parent: out before they change,
    // in after.
    void unnameLocked(const DriveItem& item);
    void nameLocked(const DriveItem& item);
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
    nlohmann::json toJsonLocked() const;

    const std::filesystem::path data_;
    NowMs now_;
    mutable std::mutex mutex_;
    std::uint64_t seed_ = 0;
    std::int64_t nextNo_ = 1;
    std::int64_t nextShareNo_ = 1;
    std::int64_t lastTime_ = 0;
    // The latest base time a change list handed out; later changes are stamped after it.
    mutable std::int64_t handedOutBase_ = 0;
    std::int64_t tempCounter_ = 0;
    std::string personalRoot_;
    std::vector<DriveRoot> roots_;
    std::map<std::string, DriveItem> items_;
    // Children of each folder by resource number (creation order).
    std::map<std::string, std::map<std::int64_t, std::string>> children_;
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
