#pragma once

#include <cstdint>
#include <optional>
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

} // namespace drivesvc
