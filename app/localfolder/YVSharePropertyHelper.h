#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

class YVFileMemberShare;
class YVFileSharedProperty;
class YVMergeBase;
class YVMergeExtension;

// The share and group records of a node kept beside its local item, the resource key in a placeholder's
// marker and the placeholder-target flag of new folder trees. Class operations; any thread. Reads take
// at most 4 KiB and decode strictly: a value of another shape reads as absent (with one log line).
class YVSharePropertyHelper
{
public:
    static constexpr const char* kSharePropertyKey = "yorvi_share_property";
    static constexpr const char* kGroupExtensionKey = "yorvi_group_extension";

    // YES when the member share is the root of a share owned by the user.
    static bool isSharedRootFolder(const YVFileMemberShare* memberShare, const std::string& userId);
    // The same test on a member-share dictionary of a server listing.
    static bool isSharedRootFolder2(const nlohmann::json& memberShare, const std::string& userId);

    static bool saveSharePropertyToPath(const std::string& path, const YVFileSharedProperty* value);
    static std::optional<YVFileSharedProperty> getShareProperty(const std::string& path);
    static bool deleteExtrShareProperty(const std::string& path);
    static bool saveGroupExtensionToPath(const std::string& path, const YVMergeExtension* value);
    static std::optional<YVMergeExtension> getGroupExtension(const std::string& path);
    static bool deleteExtGroupExtension(const std::string& path);
    // Saves each record when given, else deletes it.
    static void updateExtraAttribute(const std::string& path, const YVFileSharedProperty* shareProperty,
                                     const YVMergeExtension* groupExtension);
    // For a node that exists locally: its records beside its local item.
    static void saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node);

    // Replaces the placeholder marker by the archived resource key; NO when either is empty.
    static bool saveResourcekey(const std::string& resourceKey, const std::string& toPath);
    // The resource key in the marker; nothing while it still holds the integer mark.
    static std::optional<std::string> getResourcekeyByPath(const std::string& path);

    static bool addSubSparsefileOwnerFlagKeyForFolder(const std::string& folderPath);
    // Flags the folder and every folder below it (symbolic links are not followed). NO when the engine
    // is stopped before the walk; a stop during the walk ends it with YES.
    static bool recursiveAddSubSparsefileFlagKeyForPath(const std::string& folderPath);
};
