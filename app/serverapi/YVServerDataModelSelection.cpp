// The selection state of the selective-sync tree: the check state of a server path under the
// configuration entries, the all-children rule, the virtual entry that stands for a folder's files,
// and the selection records of a folder's children.
#include "app/serverapi/YVServerDataModel.h"

#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerCall.h"

#include <array>

namespace {

// Works out whether folders and files on the server are selected, partly selected or not selected
// under the configured sync entries, and builds the child records for the tree. Loading a folder
// fetches its children, drops those without permission when a group id is given, and then gives
// each remaining object a state. Server paths are first brought into the form of the configured
// ones, with root prefix, local folder name and, for files, a virtual folder component. Files do
// not appear as direct children: they are gathered under one virtual entry placed before the real
// folders. The configuration is passed in on each call and no state is kept in between.
constexpr const char* kSelectionFolderType = "folder";
constexpr const char* kCheckStatusKey = "checkstatus";
constexpr const char* kSelectionOwnershipKey = "ownership";
constexpr const char* kSelectionNoPermission = "N";
constexpr const char* kPersonalRootKey = "root";
// These three are written in front of the local folder name by withLocalFolderName; the root of an
// incoming path is recognised by prefixOf instead.
constexpr const char* kGroupPrefixSlash = "/Group Folder.localized/";
constexpr const char* kPublicPrefixSlash = "/Shared Drive.localized/";
constexpr const char* kSharePrefixSlash = "/Shared folder.localized/";

// The prefixes of the root kinds, in the order Personal, Share, Group, Public.
constexpr std::array kRootKinds = {YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group,
                                   YVSyncTarget::Public};

std::string prefixOf(YVSyncTarget kind)
{
    return YVCommonTool::getRootSelectPath(kind);
}

// The stored number is range-checked before the cast, which relies on Public being the highest
// kind. An unknown kind gives "/", which absolute paths already start with, so no prefix is added
// to them.
std::string prefixOf(std::int64_t kind)
{
    if (kind < 0 || kind > static_cast<std::int64_t>(YVSyncTarget::Public))
        return "/";
    return prefixOf(static_cast<YVSyncTarget>(kind));
}

std::string recordTextOf(const nlohmann::json& record, const char* key)
{
    return YVCommonTool::getValidString(record.is_object() && record.contains(key) ? record.at(key) : nlohmann::json());
}

std::string withTrailingSlash(std::string path)
{
    // The root is left alone, as it would otherwise become "//".
    if (path != "/" && !path.ends_with('/'))
        path += '/';
    return path;
}

// The parent folder of a server path ("/A/B/" and "/A/B" give "/A").
std::string parentOf(const std::string& path)
{
    return YVPathText::deletingLastPathComponent(YVStringAdditions::stringByDeletingTrailingSlash(path));
}

// The working path with the group or share folder's server name (its third component) replaced by the
// local folder name that carries the id.
std::string withLocalFolderName(const std::string& working, const std::string& id)
{
    // For a group path "/R/Team/Docs/", with R as the root folder and L as the local name, the
    // result is "/Group Folder.localized/L/Docs/". Personal paths match no branch and come back
    // unchanged, as does a path whose id has no local name.
    std::optional<std::string> localName;
    const char* prefix = nullptr;
    if (working.starts_with(prefixOf(YVSyncTarget::Group))) {
        localName = YVCommonData::sharedInstance().getGroupIdAndNameWithGroupId(id);
        prefix = kGroupPrefixSlash;
    } else if (working.starts_with(prefixOf(YVSyncTarget::Public))) {
        localName = YVCommonData::sharedInstance().getGroupIdAndNameWithGroupId(id);
        prefix = kPublicPrefixSlash;
    } else if (working.starts_with(prefixOf(YVSyncTarget::Share))) {
        localName = YVCommonData::sharedInstance().getShareIdAndNameWithShareID(id);
        prefix = kSharePrefixSlash;
    }
    if (!localName || localName->empty())
        return working;
    // Components: "/", the root folder, the group or share folder, the rest.
    const auto components = YVPathText::pathComponents(working);
    if (components.size() < 3)
        return *localName + working;
    // The rest of the text after the third component, slashes as they were.
    std::size_t end = working.find(components[1]) + components[1].size();
    // The search starts behind the root component, because a folder called "Group" would otherwise
    // be found inside a root called "Group Folder".
    end = working.find(components[2], end) + components[2].size();
    return prefix + *localName + working.substr(end);
}

// "groupId" for ids that start with "@" (groups), "shareId" for the others.
const char* idKeyOf(const std::string& id)
{
    return id.starts_with('@') ? "groupId" : "shareId";
}

} // namespace

// Entries are tried in order and the first one that is related to the path decides the result;
// unrelated entries are passed over. An empty configuration means not selected.
int YVServerDataModel::returnCheckStaus(const ConfigList& configList, const std::string& resourcePath, bool isFolder,
                                        const std::optional<std::string>& andGroupId)
{
    std::string working = resourcePath;
    if (configList.empty())
        return kCheckNotSelected;
    // The whole root of a kind is selected.
    if (configList.size() == 1)
        for (const auto kind : kRootKinds)
            if (configList.front().serverPath() == prefixOf(kind))
                return kCheckSelected;
    // A folder's own files are selected through its virtual folder, so "/A/x.txt" is compared as
    // x.txt inside the virtual folder of "/A". An entry for that virtual folder then covers the
    // file, while an entry for a subfolder of "/A" does not.
    if (!isFolder)
        working = YVPathText::appendingPathComponent(
            YVPathText::appendingPathComponent(parentOf(working), kVirtualFolderName),
            YVPathText::lastPathComponent(working));
    const bool hasId = andGroupId && !andGroupId->empty();
    for (const auto& entry : configList) {
        const std::string prefix = prefixOf(entry.syncInfoType);
        if (!working.starts_with(prefix))
            working = prefix + working;
        // This has to follow the prefix step, because withLocalFolderName recognises the kind of
        // root by the prefix.
        if (hasId)
            working = withLocalFolderName(working, *andGroupId);
        std::string entryPath = entry.serverPath();
        // Both sides get the slash so that folders are compared in the same form; file paths stay
        // without one.
        if (isFolder) {
            entryPath = withTrailingSlash(entryPath);
            working = withTrailingSlash(working);
        }
        // With an entry "/A/B/", the paths "/A/B/" and "/A/B/C/" are selected, "/A/" is partly
        // selected because the entry lies inside it, and "/A/D/" moves on to the next entry.
        switch (YVCommonDef::comparePath(working, entryPath)) {
        case YVCommonDef::kSamePath:
        case YVCommonDef::kPathInsideBase:
            return kCheckSelected;
        case YVCommonDef::kBaseInsidePath:
            return kCheckPartly;
        default:
            break;
        }
    }
    return kCheckNotSelected;
}

// Counts the entries that lie directly below the path, not deeper ones. A folder with 3 subfolders
// needs 4 such entries: one for each subfolder and one for its files. Entries are counted rather
// than distinct paths, so the list has to hold each of them once.
bool YVServerDataModel::isAllChildFolderSelect(const std::string& path, const ConfigList& configList,
                                               std::int64_t childrenCount)
{
    if (path.empty())
        return false;
    std::string working = path;
    std::int64_t count = 0;
    for (const auto& entry : configList) {
        for (const auto kind : kRootKinds) {
            const std::string prefix = prefixOf(kind);
            if (entry.serverPath().starts_with(prefix)) {
                // The root prefix is added only if the path lacks it, so further entries of the
                // same kind do not add it again.
                if (!working.starts_with(prefix))
                    working = prefix + working;
                break;
            }
        }
        const std::string parent = withTrailingSlash(parentOf(entry.serverPath()));
        if (YVCommonDef::comparePath(working, parent) == YVCommonDef::kSamePath)
            ++count;
    }
    // The folder's files count as one more child.
    return count != 0 && count == childrenCount + 1;
}

// The files must already carry their check state, since the state of the whole entry is derived
// from them. Returns nothing without files or without a path, so an empty folder gets no virtual
// entry.
std::optional<nlohmann::json> YVServerDataModel::checkVirtualFolder(const nlohmann::json& files,
                                                                    const std::string& withParentPath,
                                                                    const std::string& withParentReskey,
                                                                    const ConfigList& withConfigList,
                                                                    const std::optional<std::string>& withGroupId)
{
    if (!files.is_array() || files.empty() || withParentPath.empty())
        return std::nullopt;
    std::int64_t checked = 0;
    for (const auto& file : files)
        if (const auto* state = YVServerCall::member(file, kCheckStatusKey); state && *state == kCheckSelected)
            ++checked;
    std::string id = withGroupId.value_or("");
    // An id given by the caller is used as it is. Otherwise all files are searched for a groupId
    // before any shareId is considered, and the first non-empty one is taken.
    for (const char* key : {"groupId", "shareId"}) {
        for (const auto& file : files) {
            if (!id.empty())
                break;
            id = recordTextOf(file, key);
        }
    }
    // The configuration gives the starting state, and a full set of checked files overrides it.
    // With 2 of 3 files checked the state from the path stands; with 3 of 3 the entry becomes
    // selected.
    int state = returnCheckStaus(withConfigList, withParentPath, true, id);
    const auto count = static_cast<std::int64_t>(files.size());
    if (checked == count && checked > 0)
        state = kCheckSelected;
    // The virtual folder has no key of its own on the server, so it carries the parent's resource
    // key, and its type sets it apart from a real folder.
    nlohmann::json entry = {
        {"resourcePath", withParentPath},
        {"remoteName", kVirtualFolderName},
        {"resourceType", kVirtualFolderType},
        {kCheckStatusKey, state},
        {"childFolderCount", static_cast<std::uint64_t>(count)},
        {"checkedChildrenNum", checked},
        {"children", files},
        {"resourceKey", withParentReskey},
    };
    if (!id.empty())
        entry[idKeyOf(id)] = id;
    return entry;
}

// Folder paths are expected to end with a slash: "/A/B/" splits into "", "A", "B" and "", and the
// part before the last, "B", is the name. With fewer than three parts, as in "/A", the last part
// is taken. Anything that is not a folder uses the last path component.
std::string YVServerDataModel::returnNameBasedResourcePath(const std::string& path, const std::string& andType)
{
    if (andType != kSelectionFolderType)
        return YVPathText::lastPathComponent(path);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts.size() < 3 ? parts.back() : parts[parts.size() - 2];
}

nlohmann::json YVServerDataModel::returnFoldersAndFilesWithResult(const nlohmann::json& result,
                                                                  const std::string& parentReskey,
                                                                  const ConfigList& configList,
                                                                  std::optional<int> withState)
{
    // A clear parent state can be passed down to the files as it is. A partly selected parent says
    // nothing about a single file, so each file is then checked against the configuration.
    const bool filesTakeParentState = withState && (*withState == kCheckNotSelected || *withState == kCheckSelected);
    nlohmann::json folders = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    std::optional<std::string> lastId;
    std::string virtualPath;
    if (!result.is_array())
        return folders;
    for (const auto& source : result) {
        if (!source.is_object())
            continue;
        nlohmann::json record = source;
        // Name and comparisons use the decomposed form, while the record keeps its resourcePath as
        // received.
        const std::string path = YVUnicodeText::decomposed(recordTextOf(record, "resourcePath"));
        const std::string type = recordTextOf(record, "resourceType");
        record["remoteName"] = returnNameBasedResourcePath(path, type);
        std::optional<std::string> id;
        if (auto groupId = recordTextOf(record, "groupId"); !groupId.empty())
            id = groupId;
        else if (const auto* shareId = YVServerCall::member(record, "shareId")) {
            // A shareId may arrive as a number, so a non-string value is written out as text: 42
            // becomes "42". It is used only if the record has no groupId.
            const std::string text = shareId->is_string() ? shareId->get<std::string>() : shareId->dump();
            if (!text.empty())
                id = text;
        }
        // The last id found among the children is handed to the virtual entry, which has no server
        // record to take one from.
        if (id)
            lastId = id;
        // The children share one parent, so the first usable path is enough to place the virtual
        // folder.
        if (virtualPath.empty())
            virtualPath = YVPathText::appendingPathComponent(parentOf(path), kVirtualFolderName);
        if (type == kSelectionFolderType) {
            int state = returnCheckStaus(configList, path, true, id);
            const auto* children = YVServerCall::member(record, "childFolderCount");
            // A missing or non-numeric count is taken as 0, in which case a single entry directly
            // below the folder is enough for the all-children rule.
            const std::int64_t childCount = children && children->is_number() ? children->get<std::int64_t>() : 0;
            // Entries below a folder make it partly selected at first; it is raised to selected if
            // they cover all its children. With 2 subfolders that takes 3 entries.
            if (state == kCheckPartly && isAllChildFolderSelect(path, configList, childCount))
                state = kCheckSelected;
            record[kCheckStatusKey] = state;
            folders.push_back(std::move(record));
        } else {
            record[kCheckStatusKey] = filesTakeParentState ? *withState : returnCheckStaus(configList, path, false, id);
            files.push_back(std::move(record));
        }
    }
    // A folder that holds only files gives an empty list, except at the personal root, where the
    // files are shown even without a folder beside them.
    const bool showFiles = !folders.empty() || (parentReskey == kPersonalRootKey && !files.empty());
    if (showFiles)
        if (auto entry = checkVirtualFolder(files, virtualPath, parentReskey, configList, lastId))
            folders.insert(folders.begin(), std::move(*entry));
    return folders;
}

// A missing key returns nothing, while a failed load returns an empty array, so the two can be
// told apart. After a failed load the callback is not called.
std::optional<nlohmann::json> YVServerDataModel::returnServerSubFolderListInfo(
    const std::optional<std::string>& resourceKey, const std::string& withRelativePath,
    const std::optional<std::string>& withGroupID, const ConfigList& withConfigList, std::optional<int> withOrginalSate,
    const PermissionBlock& withBlock)
{
    if (!resourceKey || resourceKey->empty())
        return std::nullopt;
    const auto location = YVResourceConfig::resourceLocationForResourceKey(*resourceKey, withRelativePath);
    std::optional<YVError> error;
    auto list = getResourceList(resourceKey, location, &error);
    if (!list) {
        YVLogError(YVLogCategoryApiResult, "load file list failed!\npath: {}\nerror: {}", withRelativePath,
                   error ? error->description() : std::string());
        return nlohmann::json::array();
    }
    bool dropped = false;
    // Without a group id no record is dropped, whatever its ownership, and the callback is told
    // that nothing was removed.
    if (withGroupID && !withGroupID->empty()) {
        nlohmann::json kept = nlohmann::json::array();
        for (auto& record : *list) {
            const auto* ownership = YVServerCall::member(record, kSelectionOwnershipKey);
            if (ownership && *ownership == kSelectionNoPermission) {
                dropped = true;
                continue;
            }
            // The given id replaces one the record already has under the same key, unlike
            // returnServerGroupSubFolderWithRsk, which only fills gaps. An id such as "@12" goes
            // to groupId, one without "@" to shareId.
            if (record.is_object())
                record[idKeyOf(*withGroupID)] = *withGroupID;
            kept.push_back(std::move(record));
        }
        list = std::move(kept);
    }
    // The callback gets the list after filtering but before names, check states and the virtual
    // entry are added.
    if (withBlock)
        withBlock(dropped, *list);
    return returnFoldersAndFilesWithResult(*list, *resourceKey, withConfigList, withOrginalSate);
}

// Passing no callback is fine, as the full version tests it before the call.
std::optional<nlohmann::json> YVServerDataModel::returnServerSubFolderListInfo(
    const std::optional<std::string>& resourceKey, const std::string& withRelativePath,
    const std::optional<std::string>& withGroupID, const ConfigList& withConfigList, std::optional<int> withOrginalSate)
{
    return returnServerSubFolderListInfo(resourceKey, withRelativePath, withGroupID, withConfigList, withOrginalSate,
                                         nullptr);
}
