#pragma once

#include "app/database/YVFailItemInfo.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/ui/model/YVSyncTree.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One folder or file to synchronise, as the controller takes it.
struct YVSelectedFolder
{
    std::string fullPath;
    bool isFolder = true;
    YVSyncTarget syncType = YVSyncTarget::Personal;
    std::string resourceKey;
    // Only in records built from the tree.
    std::optional<std::int64_t> resourceLocation;
    std::string sharedFolderId;
    std::optional<std::int64_t> resourceSize;
    // The virtual record of a folder's files ("resourceType" "virtualFolderType").
    bool isVirtual = false;

    bool operator==(const YVSelectedFolder&) const = default;
};

// Turns the checked trees into the selection: the records of checked items, the local paths of unchecked
// ones, and of those the turned-off folders that touch the stored configuration. Works on whatever trees it
// is given (the recomputation hands it copies); one instance per scan.
class YVSyncSelection
{
public:
    YVSyncSelection(std::vector<YVLocalSyncInfo> orgConfigList, std::int64_t userResourceLocation);

    // Adds one tab's records.
    void scan(const YVSyncTree* tree);
    // A tab whose tree has not loaded yet keeps what the stored configuration selects in it.
    void keepStored(YVSyncTarget target);

    const std::vector<YVSelectedFolder>& selectedFolders() const { return selected_; }
    // Unchecked paths: a folder's with a trailing "/", a file's or a virtual item's without.
    const std::vector<std::string>& deleteArr() const { return deleteArr_; }
    // The unchecked paths that equal, hold or lie inside a stored configuration row.
    std::vector<std::string> deletedFolders() const;

    // The records as the controller's selection takes them.
    static nlohmann::json toJson(const std::vector<YVSelectedFolder>& folders);
    // YES when one of the rows lies at or inside the unchecked path `p` (a file row matched through its
    // folder's "<not in folder's files>" entry when p is one).
    static bool findItem(const std::string& p, const std::vector<YVFailItemInfo>& rows);
    // The failed rows that lie at or inside one of the turned-off folders.
    static std::vector<YVFailItemInfo> failedUnder(const std::vector<YVFailItemInfo>& rows,
                                                   const std::vector<std::string>& deletedFolders);
    // A file's path under its folder's "<not in folder's files>" entry.
    static std::string virtualPathOfFile(const std::string& path);

private:
    void collect(const YVSyncTree& tree, const TreeRecord& record, const std::string& sharedFolderId,
                 std::int64_t location);
    void collectChecked(const YVSyncTree& tree, const TreeRecord& record, const std::string& sharedFolderId,
                        std::int64_t location);
    void collectUnchecked(const YVSyncTree& tree, const TreeRecord& record);
    void collectMixed(const YVSyncTree& tree, const TreeRecord& record, const std::string& sharedFolderId,
                      std::int64_t location);
    // The stored rows of the target at or below `path` ("/" for all), as records.
    void addStoredRows(YVSyncTarget target, const std::string& path, const std::string& sharedFolderId,
                       std::optional<std::int64_t> location);

    std::vector<YVLocalSyncInfo> orgConfigList_;
    std::int64_t userResourceLocation_;
    std::vector<YVSelectedFolder> selected_;
    std::vector<std::string> deleteArr_;
};
