#pragma once

// Helpers the server loaders of the tree builder share: the check of names that come from the server,
// the failed item of a refused name, the mark of a subtree whose server side could not be read, and the
// store-state reset of a node that was just made or refreshed from a server record.

#include "app/database/YVSyncFailCode.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class YVMergeBase;
class YVMergeFolder;

namespace serverload {

inline constexpr std::int64_t kNoAccessCode = 4101;
inline constexpr std::int64_t kNotExistCode = 3101;
inline constexpr std::int64_t kBuildFailureServerList = 6;
// Failed items of a selected folder whose bulk load was refused.
inline constexpr YVSyncFailCode kFailCodeNoAccess = 111;
inline constexpr YVSyncFailCode kFailCodeNotExist = 112;
// A name from the server that cannot stand in the sync root.
inline constexpr YVSyncFailCode kFailCodeInvalidName = 35;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::uint16_t kFinderStatusFailed = 16;
inline constexpr const char* kFolderType = "folder";
inline constexpr const char* kLocalizedSuffix = ".localized";
inline constexpr const char* kSharedFolderName = "Shared folder.localized";

// 0 when the name may become a node's name; else the fail code that refuses it: 18 for more than 255
// bytes, 35 for an empty name, "." or "..", a "/" or a NUL.
YVSyncFailCode nameRefusal(std::string_view name);
// The item's name from a server record, for every way a record enters the tree (full and incremental
// builds, a folder reloaded after a push): the name its "resourcePath" ends in (a folder's path read as
// ending in "/"), decomposed. When the record's own "resourceName" is one nameRefusal() refuses, or the path
// climbs ("." or ".." components), that raw name (or "..") is answered instead, so that the item is refused
// as it is and never turned into another name ("../x" into "x", "a/b" into "b") that takes a sibling's place.
std::string recordName(const nlohmann::json& record);
// Records the refused item as a failed item under its server path, with the key of the server folder it
// was listed in (empty when unknown); nothing on disk is touched.
void recordRefusal(const std::string& serverPath, bool isDir, YVSyncTarget type, YVSyncFailCode code,
                   const std::string& parentKey = {});
// The same, and noted as this build's refusal (see YVTreeNodeManger::noteRefusal).
void refuseName(const std::string& serverPath, bool isDir, YVSyncTarget type, YVSyncFailCode code,
                const std::string& parentKey = {});
// Marks the folder and every node below it: what the server holds there is not known.
void markSideUnknown(const std::shared_ptr<YVMergeFolder>& folder);
// A node in store state Cache without a last-synced row becomes Online.
void resetStoreState(const std::shared_ptr<YVMergeBase>& node);
// The text of a record's key, "" when absent or not text or number.
std::string textOf(const nlohmann::json& record, std::string_view key);
// The path of the named child of the folder at the path, with one "/" between them.
std::string childPath(const std::string& parentPath, const std::string& name);
// The node takes the new name and keeps its old one for the local rename it is scheduled for.
void markRenamed(YVMergeBase& node, const std::string& newName);
// The node's share attributes go to its local item when it has one.
void saveShareAttributes(const YVMergeBase& node);

} // namespace serverload
