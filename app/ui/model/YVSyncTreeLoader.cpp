/*
 * Turns the server data model's JSON listings into the records of a sync tree. loadRoot fetches a
 * tab's first level and wraps it with YVSyncTree::makeRoot, while loadLevel fetches one folder's
 * level and returns it unattached. Both narrow the configured rows to the tab first and build
 * records through recordsFromJson and recordFromJson, which call each other for nested children.
 * For shares and groups, loadRoot enters the listing into the shared YVCommonData maps before the
 * records are built, because recordFromJson asks the same object for local names.
 */
#include "app/ui/model/YVSyncTreeLoader.h"

#include "app/foundation/YVCommonData.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/ui/model/YVSyncTree.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace {

// A number the server gives as a number, a decimal string or a boolean.
std::int64_t integerOf(const nlohmann::json& record, const char* key, std::int64_t fallback = 0)
{
    const auto found = record.find(key);
    if (found == record.end())
        return fallback;
    if (found->is_number())
        return found->get<std::int64_t>();
    if (found->is_boolean())
        return found->get<bool>() ? 1 : 0;
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        // from_chars leaves value alone when it can't parse or the number overflows, so "abc"
        // gives the fallback, while "12abc" gives 12.
        std::int64_t value = fallback;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    return fallback;
}

// Values that are not strings are written out as JSON, so an id sent as the number 42 becomes "42"
// and compares equal to one sent as text.
std::string textOf(const nlohmann::json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

YVCheckStatus statusOf(const nlohmann::json& record)
{
    // A missing or unknown value counts as Off.
    const auto value = integerOf(record, "checkstatus");
    if (value == 1)
        return YVCheckStatus::On;
    return value == -1 ? YVCheckStatus::Mixed : YVCheckStatus::Off;
}

YVTreeRecordType typeOf(const std::string& type)
{
    if (type == "file")
        return YVTreeRecordType::File;
    // Missing and unknown types become folders.
    return type == "virtualFolderType" ? YVTreeRecordType::Virtual : YVTreeRecordType::Folder;
}

// Keeps the order of the rows; loadRoot relies on that when it looks at the tab's first row.
YVSyncTreeLoader::ConfigList rowsOf(YVSyncTarget target, const YVSyncTreeLoader::ConfigList& rows)
{
    YVSyncTreeLoader::ConfigList kept;
    for (const auto& row : rows) {
        if (row.syncInfoType == static_cast<std::int64_t>(target))
            kept.push_back(row);
    }
    return kept;
}

} // namespace

std::unique_ptr<TreeRecord> YVSyncTreeLoader::recordFromJson(const nlohmann::json& json, YVSyncTarget target)
{
    auto record = std::make_unique<TreeRecord>();
    // An entry that is no object still yields a default record, never null, because the tree
    // dereferences the records of a list unchecked.
    if (!json.is_object())
        return record;
    record->remoteName = textOf(json, "remoteName");
    record->type = typeOf(textOf(json, "resourceType"));
    // Stays unset when the key is missing or no string, which is not the same as an empty path:
    // YVSyncTree::isExpandable tells the two apart.
    if (const auto path = json.find("resourcePath"); path != json.end() && path->is_string())
        record->resourcePath = path->get<std::string>();
    record->resourceKey = textOf(json, "resourceKey");
    record->checkstatus = statusOf(json);
    record->childFolderCount = integerOf(json, "childFolderCount");
    record->checkedChildrenNum = integerOf(json, "checkedChildrenNum");
    record->groupId = textOf(json, "groupId");
    record->shareId = textOf(json, "shareId");
    record->sharedFolderId = textOf(json, "sharedFolderId");
    if (const auto member = json.find("memberShare"); member != json.end() && member->is_object()) {
        record->hasMemberShare = true;
        record->memberShareFolderId = textOf(*member, "sharedFolderId");
        record->memberShareIsRoot = integerOf(*member, "isRoot") != 0;
    }
    record->shareNo = integerOf(json, "shareNo");
    // Read only when the key is there, so that a missing key leaves the member at its default
    // instead of storing 0.
    if (json.contains("isShareRoot"))
        record->isShareRoot = integerOf(json, "isShareRoot") != 0;
    record->permissionId = textOf(json, "permissionId");
    record->permissionFolderNo = integerOf(json, "permissionFolderNo");
    record->resourceNo = integerOf(json, "resourceNo");
    record->groupFolderName = textOf(json, "groupFolderName");
    if (json.contains("resourceSize"))
        record->resourceSize = integerOf(json, "resourceSize");
    record->resourceLocation = integerOf(json, "resourceLocation");
    record->subFolderNoPermission = integerOf(json, "subFolderNoPermission") != 0;
    auto& maps = YVCommonData::sharedInstance();
    if (target == YVSyncTarget::Share) {
        // fullPathOfNode builds the local path from shareLocalName and shareKey, and
        // findNodeByPath compares shareKey to find the record again.
        record->shareLocalName = maps.getShareNameAndIDWithDic(json);
        record->shareKey = YVCommonData::getShareIDWithDic(json);
    } else if (target == YVSyncTarget::Group || target == YVSyncTarget::Public) {
        record->groupLocalName = maps.getGroupNameAndIdWithDic(json);
    }
    // Nested children take the same target. The counts stay as the listing gave them and are not
    // derived from this array.
    if (const auto children = json.find("children"); children != json.end() && children->is_array())
        record->setChildren(recordsFromJson(*children, target));
    return record;
}

std::vector<std::unique_ptr<TreeRecord>> YVSyncTreeLoader::recordsFromJson(const nlohmann::json& list,
                                                                           YVSyncTarget target)
{
    std::vector<std::unique_ptr<TreeRecord>> records;
    if (!list.is_array())
        return records;
    records.reserve(list.size());
    for (const auto& entry : list)
        records.push_back(recordFromJson(entry, target));
    return records;
}

std::unique_ptr<TreeRecord> YVSyncTreeLoader::loadRoot(YVSyncTarget target, const ConfigList& rows)
{
    const auto tabRows = rowsOf(target, rows);
    nlohmann::json list;
    auto& maps = YVCommonData::sharedInstance();
    switch (target) {
    case YVSyncTarget::Share:
        list = YVServerDataModel::getSharedFolderStateList(tabRows);
        for (const auto& entry : list)
            maps.addShareDataWithDic(entry);
        break;
    case YVSyncTarget::Group:
    case YVSyncTarget::Public:
        list = target == YVSyncTarget::Group ? YVServerDataModel::getGroupList(tabRows)
                                             : YVServerDataModel::getPublicList(tabRows);
        for (const auto& entry : list)
            maps.addGroupDataWithDic(entry);
        break;
    default: {
        // No answer is treated as an empty listing, so the tab gets a root without children either
        // way.
        list = YVServerDataModel::returnServerSubFolderListInfo(std::string("root"), "/", std::nullopt, tabRows,
                                                                std::nullopt)
                   .value_or(nlohmann::json::array());
        // Only the tab's first row is looked at. If it is "/", an empty listing gives a root that
        // is On instead of Off; with records in the list, their states decide.
        const bool wholeDrive = !tabRows.empty() && tabRows.front().serverPath() == "/";
        return YVSyncTree::makeRoot(target, recordsFromJson(list, target), wholeDrive);
    }
    }
    return YVSyncTree::makeRoot(target, recordsFromJson(list, target));
}

YVSyncTreeLoader::Level YVSyncTreeLoader::loadLevel(const LevelRequest& request, const ConfigList& rows)
{
    Level level;
    // The top level is asked for by the key "root", whatever resourceKey the request carries.
    const auto key = request.path == "/" ? std::string("root") : request.resourceKey;
    const std::optional<std::string> group =
        request.groupId.empty() ? std::nullopt : std::optional<std::string>(request.groupId);
    // The callback writes into level by reference, so it may run only during this call. An empty
    // groupId has become "no group" above, and the folder's state goes along as a plain integer.
    const auto list = YVServerDataModel::returnServerSubFolderListInfo(
        key, request.path, group, rowsOf(request.target, rows), static_cast<int>(request.state),
        [&level](bool droppedNoPermission, const nlohmann::json&) {
            level.subFolderNoPermission = droppedNoPermission;
        });
    // A missing list becomes a level without records; the permission flag set by the callback is
    // kept.
    level.records = recordsFromJson(list.value_or(nlohmann::json::array()), request.target);
    return level;
}
