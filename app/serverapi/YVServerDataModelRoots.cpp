// The server facade's root-folder listings: group folders (with the configured groups the server no
// longer lists), public folders of the shared drive and the folders shared with the user, as they are
// and as selection records for the selective-sync tree; the group tagging of a folder's children and
// the admin service's file filter.
#include "app/serverapi/YVServerDataModel.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVBlockingCall.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerCall.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <algorithm>
#include <set>

namespace {

// Turns server answers about group, public and shared root folders into flat JSON records, some
// carrying a check state for the selection tree. Requests go through YVServerCall::await, and the
// call it gives back holds either an answer or an error, which is tested before anything is read
// from it. The group listing takes two rounds: the server's own drives first, then a lookup of
// configured ids missing from them, and both sets are converted by one field table and saved to
// the resource configuration. The tree listings reuse these root listings, or a walk over the
// shared folders, and add name and check state to each record.
constexpr const char* kDrivesKey = "collaboDrives";
constexpr const char* kDriveIdKey = "collaboDriveId";
constexpr const char* kFolderType = "folder";
constexpr const char* kOwnershipKey = "ownership";
constexpr const char* kNoPermission = "N";

// One source of a group root-folder record field: the drive record's field, and a translation of its
// value (none: the value as it is).
struct DriveField
{
    const char* key;
    // Null means the field has no source, so the key is removed from the record, as happens with
    // resourceNo.
    const char* source;
    // A value outside a non-empty table counts as no value; it is not passed on untranslated.
    std::initializer_list<std::pair<const char*, const char*>> translation;
};

// A drive with type "GROUP" and myRole "MEMBER" gets groupFolderType "D" and pemraUserRole "U",
// while an unlisted type leaves the record with no groupFolderType. The shareNo row maps the field
// to itself, which keeps a value that is there.
const DriveField kDriveFields[] = {
    {"groupFolderName", "collaboDriveName", {}},
    {"groupFolderType",
     "type",
     {{"", "O"}, {"EXT_GROUP", "E"}, {"GROUP", "D"}, {"MESSAGE", "MESSAGE"}, {"ORGUNIT", "G"}}},
    {"groupId", "collaboDriveId", {}},
    {"resourceKey", "rootFileId", {}},
    {"resourceNo", nullptr, {}},
    {"shareNo", "shareNo", {}},
    {"pemraUserRole", "myRole", {{"ADMIN", "M"}, {"MEMBER", "U"}}},
};

// The value of one field for the record, or nothing (the key is then removed).
std::optional<nlohmann::json> driveFieldValue(const nlohmann::json& drive, const DriveField& field)
{
    if (!field.source)
        return std::nullopt;
    const auto* value = YVServerCall::member(drive, field.source);
    if (!value)
        return std::nullopt;
    if (field.translation.size() == 0)
        return *value;
    // The table compares strings, and get_ref throws on a value of another type, so this test has
    // to come first.
    if (!value->is_string())
        return std::nullopt;
    for (const auto& [from, to] : field.translation)
        if (value->get_ref<const std::string&>() == from)
            return nlohmann::json(to);
    return std::nullopt;
}

// The record starts as a copy of the drive, so drive fields that the table does not name survive.
// Values are read from the untouched drive and written to the copy, so no row can disturb the
// source of a later one. A drive that is not an object starts from an empty record.
nlohmann::json groupRootFolderRecord(const nlohmann::json& drive)
{
    nlohmann::json record = drive.is_object() ? drive : nlohmann::json::object();
    for (const auto& field : kDriveFields) {
        // The copy may already hold a key of the same name from the drive, so a field without a
        // value has to be erased and not just left unset.
        if (auto value = driveFieldValue(drive, field))
            record[field.key] = std::move(*value);
        else
            record.erase(field.key);
    }
    record["resourceType"] = kFolderType;
    record[kOwnershipKey] = "W";
    // The text form of the time is replaced by a timestamp under the same key; a missing or
    // non-string time becomes 0.
    const auto* created = YVServerCall::member(drive, "createdTime");
    record["createdTime"] =
        created && created->is_string() ? YVStringAdditions::stringToTimestamp(created->get<std::string>()) : 0;
    return record;
}

// The key is tested before at(), which throws on a missing key; a missing field or a record that
// is not an object is handed to getValidString as a null value.
std::string fieldTextOf(const nlohmann::json& record, const char* key)
{
    return YVCommonTool::getValidString(record.is_object() && record.contains(key) ? record.at(key) : nlohmann::json());
}

// A missing database and a missing list both come back as an empty list, so hiddenGroupIds then
// finds nothing to look up.
YVServerDataModel::ConfigList configEntries()
{
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database)
        return {};
    return database->getConfigInfoList().value_or(YVServerDataModel::ConfigList{});
}

// Group ids of the configuration that the server's drives lack, in order and each once.
std::vector<std::string> hiddenGroupIds(const nlohmann::json& drives)
{
    // Drives without an id are left out of the set. With drives @1 and configured topics @2, @1,
    // @2 the result is just @2.
    std::set<std::string> listed;
    if (drives.is_array())
        for (const auto& drive : drives)
            if (auto id = fieldTextOf(drive, kDriveIdKey); !id.empty())
                listed.insert(std::move(id));
    std::vector<std::string> hidden;
    for (const auto& entry : configEntries()) {
        if (entry.syncInfoType != static_cast<std::int64_t>(YVSyncTarget::Group) || entry.topic.empty())
            continue;
        // The second test keeps a topic that occurs in several entries from being requested twice,
        // while the vector preserves the configured order.
        if (listed.contains(entry.topic) || std::find(hidden.begin(), hidden.end(), entry.topic) != hidden.end())
            continue;
        hidden.push_back(entry.topic);
    }
    return hidden;
}

// Both bounds are tested, so a last batch that is shorter than count is fine: ids a, b, c with
// from 2 and count 2 give "c".
std::string joined(const std::vector<std::string>& ids, std::size_t from, std::size_t count)
{
    std::string text;
    for (std::size_t i = from; i < from + count && i < ids.size(); ++i)
        text += (text.empty() ? "" : ",") + ids[i];
    return text;
}

// One request to the group folder source, waited for within the facade's bound.
YVServerCall groupFolders(const std::optional<std::string>& ids)
{
    return YVServerCall::await("groupFolderListWithCollaboDriveIds", [&](auto success, auto failure) {
        YVGroupFolderSource::shared()->groupFolderListWithCollaboDriveIds(ids, std::move(success), std::move(failure));
    });
}

} // namespace

// The outcomes differ: a failed request fills the error slot and returns an empty array, whereas
// an answer without a drives array returns nothing and leaves the slot untouched. Neither of them
// reaches the save at the end, so the stored configuration is replaced only after a usable answer.
std::optional<nlohmann::json> YVServerDataModel::getGroupRootFoldersWithError(ErrorSlot error)
{
    const auto call = groupFolders(std::nullopt);
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "getGroupFolderList failed with error: {}", call.error->description());
        if (error)
            *error = call.error;
        return nlohmann::json::array();
    }
    const auto* drives = YVServerCall::member(*call.answer, kDrivesKey);
    if (!drives || !drives->is_array()) {
        YVLogError(YVLogCategoryApiResult, "getGroupFolderList parse failed: {}", call.answer->dump());
        return std::nullopt;
    }
    // The extra groups are added while the drives are still in server form, so both kinds go
    // through the same conversion below.
    nlohmann::json all = *drives;
    for (const auto& hidden : getLocalGroupRootFolders(*drives, nullptr))
        all.push_back(hidden);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& drive : all)
        list.push_back(groupRootFolderRecord(drive));
    // The converted records are saved, not the raw drives, and the added groups are among them.
    YVResourceConfig::saveResourceConfigWithServerList(list, static_cast<std::int64_t>(YVSyncTarget::Group));
    return list;
}

// The drives come back in server form, for getGroupRootFoldersWithError to convert. The lookup is
// all or nothing: one failed batch, or one answer without drives, gives an empty array even if
// other batches succeeded.
nlohmann::json YVServerDataModel::getLocalGroupRootFolders(const nlohmann::json& drives, ErrorSlot)
{
    const auto hidden = hiddenGroupIds(drives);
    if (hidden.empty()) {
        YVLogInfo(YVLogCategoryApiResult, "No Local Hidden Group");
        return nlohmann::json::array();
    }
    nlohmann::json result = nlohmann::json::array();
    bool answerLacksDrives = false;
    // Ids are sent in slices of kHiddenGroupBatch, so each request carries a bounded
    // comma-separated list.
    for (std::size_t from = 0; from < hidden.size(); from += kHiddenGroupBatch) {
        const auto call = groupFolders(joined(hidden, from, kHiddenGroupBatch));
        if (!call.answer) {
            YVLogError(YVLogCategoryApiResult, "getLocalGroupFolderList failed with error: {}",
                       call.error->description());
            return nlohmann::json::array();
        }
        const auto* batch = YVServerCall::member(*call.answer, kDrivesKey);
        if (!batch || !batch->is_array()) {
            answerLacksDrives = true;
            // The remaining batches are still requested, so a failure in one of them is still
            // logged.
            continue;
        }
        for (const auto& drive : *batch)
            result.push_back(drive);
    }
    // An answer without drives makes the whole lookup unusable.
    return answerLacksDrives ? nlohmann::json::array() : result;
}

// Returns nothing in three cases: the request failed, the answer carries a non-zero code, or it
// has no result array. The first two fill the error slot; the third leaves it as it was.
std::optional<nlohmann::json> YVServerDataModel::getPublicRootFoldersWithError(ErrorSlot error)
{
    // The connector is declared outside the callback so that it stays alive for the whole wait.
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("getPublicRootFolders", [&](auto success, auto failure) {
        connector.sendPublicFolderListSuccess(std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "getPublicFolderList failed with error: {}", call.error->description());
        if (error)
            *error = call.error;
        return std::nullopt;
    }
    // A request can succeed and still be refused by the server, so the code in the answer is
    // tested before the result is read.
    if (YVAnswer::code(*call.answer) != 0) {
        if (error)
            *error = errorOfAnswer(*call.answer);
        return std::nullopt;
    }
    const auto* result = YVServerCall::member(*call.answer, "result");
    if (!result || !result->is_array())
        return std::nullopt;
    // Public records are saved as received, without the field table that group drives go through.
    YVResourceConfig::saveResourceConfigWithServerList(*result, static_cast<std::int64_t>(YVSyncTarget::Public));
    return *result;
}

// A failed listing is only logged and ends in an empty list, because an empty array and a missing
// one both leave nothing to loop over.
nlohmann::json YVServerDataModel::getGroupList(const ConfigList& configList)
{
    std::optional<YVError> error;
    const auto groups = getGroupRootFoldersWithError(&error);
    if (error)
        YVLogLocal(YVLogCategoryApiResult, "request group root folders fail：{}", error->description());
    nlohmann::json list = nlohmann::json::array();
    for (auto record : groups.value_or(nlohmann::json::array())) {
        const std::string name = fieldTextOf(record, "groupFolderName");
        const std::string groupId = fieldTextOf(record, "groupId");
        // A group named Design is passed as "/Design"; returnCheckStaus puts the root prefix in
        // front and uses the group id to find the local folder name.
        record["checkstatus"] = returnCheckStaus(configList, "/" + name, true, groupId);
        record["remoteName"] = name;
        list.push_back(std::move(record));
    }
    return list;
}

nlohmann::json YVServerDataModel::getPublicList(const ConfigList& configList)
{
    nlohmann::json list = nlohmann::json::array();
    for (auto record : getPublicRootFoldersWithError(nullptr).value_or(nlohmann::json::array())) {
        // Assigning by key to a value such as a number or an array would throw, so records that
        // are not objects are skipped.
        if (!record.is_object())
            continue;
        const std::string name = fieldTextOf(record, "name");
        const std::string groupId = fieldTextOf(record, "groupId");
        record["checkstatus"] = returnCheckStaus(configList, "/" + name, true, groupId);
        record["remoteName"] = name;
        // The child count is set to 1 and the path emptied whatever the server sent, so neither
        // can be used later as the real value.
        record["childFolderCount"] = 1;
        record["resourceType"] = kFolderType;
        record["resourcePath"] = "";
        list.push_back(std::move(record));
    }
    return list;
}

// The callback writes to a local variable, so it has to run before this function returns; the
// error is read right after the walk.
nlohmann::json YVServerDataModel::getSharedFolderStateList(const ConfigList& configList)
{
    std::optional<YVError> walkError;
    const auto shared = getShareFolderAllFiles([&](const std::optional<YVError>& error) { walkError = error; });
    return getSharedFolderWithResult(shared, walkError, configList);
}

// An error wins over a result: if both are given, the records are discarded and the list is empty.
nlohmann::json YVServerDataModel::getSharedFolderWithResult(const std::optional<nlohmann::json>& result,
                                                            const std::optional<YVError>& error,
                                                            const ConfigList& configList)
{
    nlohmann::json list = nlohmann::json::array();
    if (error) {
        YVLogError(YVLogCategoryApiResult, "getSharedFolderWithResult failed: {}", error->description());
        return list;
    }
    if (!result || !result->is_array())
        return list;
    for (auto record : *result) {
        if (!record.is_object())
            continue;
        const std::string path = fieldTextOf(record, "resourcePath");
        record["remoteName"] = returnNameBasedResourcePath(path, fieldTextOf(record, "resourceType"));
        const std::string shareId = YVCommonData::getShareIDWithDic(record);
        // The record's own resourcePath is compared here, not a path built from its name as in the
        // group and public lists.
        record["checkstatus"] = returnCheckStaus(configList, path, true, shareId);
        list.push_back(std::move(record));
    }
    return list;
}

// The group id is only filled in where a record has none, so an id sent by the server is kept. A
// missing key and a failed load both return nothing.
std::optional<nlohmann::json>
YVServerDataModel::returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey,
                                                     const std::string& path,
                                                     const std::optional<std::string>& withGroupID)
{
    if (!resourceKey || resourceKey->empty())
        return std::nullopt;
    auto list = getResourceList(resourceKey, path, nullptr);
    if (!list || !withGroupID || withGroupID->empty())
        return list;
    for (auto& record : *list)
        if (record.is_object() && fieldTextOf(record, "groupId").empty())
            record["groupId"] = *withGroupID;
    return list;
}

// Only an explicit "N" removes a record; one without an ownership field is kept. Input that is not
// an array gives an empty array.
nlohmann::json YVServerDataModel::filterNopermissionItem(const nlohmann::json& records)
{
    nlohmann::json kept = nlohmann::json::array();
    if (!records.is_array())
        return kept;
    for (const auto& record : records) {
        const auto* ownership = YVServerCall::member(record, kOwnershipKey);
        if (!ownership || *ownership != kNoPermission)
            kept.push_back(record);
    }
    return kept;
}

// The answer is handed back whole, including its code; a failed request is logged and returns
// nothing.
std::optional<nlohmann::json> YVServerDataModel::getAdminFilterFileList(const std::string& domainId)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("getAdminFilterFileList", [&](auto success, auto failure) {
        connector.sendAdminForFilterFileList(domainId, std::move(success), std::move(failure));
    });
    if (!call.answer)
        YVLogError(YVLogCategoryApiResult, "getAdminFilterFileList failed with error: {}", call.error->description());
    return call.answer;
}
