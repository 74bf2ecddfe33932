#pragma once

#include "app/synctree/enums/YVSyncTarget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A check box's state in the selective-sync tree.
enum class YVCheckStatus : int { Mixed = -1, Off = 0, On = 1 };

enum class YVTreeRecordType { Folder, File, Virtual };

// The name under which a folder's listing groups its loose files, the last component of a virtual record.
inline constexpr const char* kNotInFolderFilesName = "<not in folder's files>";

// What one item of the selective-sync tree says about itself (everything but its place in the tree).
struct TreeRecordFields
{
    std::string remoteName;
    YVTreeRecordType type = YVTreeRecordType::Folder;
    // The server path; none on the tab roots (and on group roots the listing gives without one).
    std::optional<std::string> resourcePath;
    std::string resourceKey;
    YVCheckStatus checkstatus = YVCheckStatus::Off;
    std::int64_t childFolderCount = 0;
    std::int64_t checkedChildrenNum = 0;
    std::string groupId;
    std::string shareId;
    std::string sharedFolderId;
    // "memberShare": present on shared folders; its "sharedFolderId" and "isRoot".
    bool hasMemberShare = false;
    std::string memberShareFolderId;
    bool memberShareIsRoot = false;
    // Icons: "shareNo" (0 none), "isShareRoot", "permissionId", "permissionFolderNo", "resourceNo".
    std::int64_t shareNo = 0;
    std::optional<bool> isShareRoot;
    std::string permissionId;
    std::int64_t permissionFolderNo = 0;
    std::int64_t resourceNo = 0;
    std::string groupFolderName;
    std::optional<std::int64_t> resourceSize;
    std::int64_t resourceLocation = 0;
    bool subFolderNoPermission = false;
    // The share and group maps' answers for this record, looked up when it was built: the local name of
    // its share ("name@id.localized") or group, and its share key.
    std::optional<std::string> shareLocalName;
    std::string shareKey;
    std::optional<std::string> groupLocalName;
};

// One item of the selective-sync tree: a server folder, a file or the virtual record of a folder's files.
// Owned by its parent (or by the tab's tree for the root); the GUI thread alone changes a record that is
// in a shown tree, loads build new records elsewhere and hand them over whole.
struct TreeRecord : TreeRecordFields
{
    // Absent until the level is loaded (childrenLoaded); then possibly empty.
    bool childrenLoaded = false;
    std::vector<std::unique_ptr<TreeRecord>> children;
    TreeRecord* parent = nullptr;

    // Takes over the children (sets their parent) and marks the level loaded.
    void setChildren(std::vector<std::unique_ptr<TreeRecord>> list);
    // A deep copy without parent.
    std::unique_ptr<TreeRecord> clone() const;
    // Index of `child` among the children; -1 when not one of them.
    int indexOf(const TreeRecord* child) const;
    // "sharedFolderId", or when that is empty the "sharedFolderId" of "memberShare".
    std::string shareFolderId() const;
};
