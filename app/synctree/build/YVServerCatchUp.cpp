/*
 * Decides whether the next build may ask the server for changes from a later time than the start
 * of the finished pass. It first gathers the change entries of the sync targets, then, if there
 * are more than an incremental build takes, lists each named folder on the server and compares it
 * with the database rows of its children. The first difference, failure or stop ends the work with
 * no value, so the caller's own start time stands. Nothing is written to the database here.
 */
#include "app/synctree/build/YVServerCatchUp.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace {

using namespace YVServerValue;
using serverload::textOf;

constexpr const char* kPersonalChangesKey = "root";

struct ChangedFolders
{
    std::vector<nlohmann::json> entries;
    std::int64_t baseTime = 0;
};

// The change entries of every sync target since `since`, asked as the incremental build asks them, and the
// earliest base time the answers gave; nothing after a failed request or a stop.
std::optional<ChangedFolders> changedFolders(std::int64_t since, const YVServerCatchUp::Running& running)
{
    ChangedFolders result;
    std::optional<std::int64_t> earliest;
    auto& trees = YVTreeNodeManger::shareManager();
    if (trees.buildFailureReported())
        return std::nullopt;
    for (const auto target : {YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group, YVSyncTarget::Public}) {
        for (const auto& row : trees.filterSyncseting(target)) {
            if (!running())
                return std::nullopt;
            if (row.syncInfoType != static_cast<std::int64_t>(target) || row.isDir == 0)
                continue;
            const bool personal = target == YVSyncTarget::Personal;
            // Passed in as the time to ask from and read again after the call: an answer that does
            // not move it past `since` is treated like a failed request, as it offers no later
            // time to return.
            std::int64_t baseTime = since;
            std::optional<YVError> error;
            auto answer = YVServerDataModel::getUpdateListV2(
                personal ? std::string(kPersonalChangesKey) : row.resourceKey,
                YVResourceConfig::resourceLocationForPath(row.serverPath()), baseTime, &error);
            if (error || baseTime <= since)
                return std::nullopt;
            // The earliest time is the one that holds for all targets: with answers of 5000 and
            // 4800 the result is 4800, since asking from 5000 could miss what changed in the
            // second target in between.
            earliest = std::min(earliest.value_or(baseTime), baseTime);
            if (answer.is_array())
                for (auto& entry : answer)
                    result.entries.push_back(std::move(entry));
            // The personal target is asked about as a whole through one fixed key, so one row is
            // enough; the other targets are asked row by row with their own keys.
            if (personal)
                break;
        }
    }
    // The rows are taken only while no build failure stands (a failure cuts them short).
    if (!earliest || trees.buildFailureReported())
        return std::nullopt;
    result.baseTime = *earliest;
    return result;
}

// Fractions are cut off, so dates of 12.2 and 12.9 seconds compare as equal; a missing date
// becomes 0.
std::int64_t wholeSeconds(const std::optional<std::chrono::system_clock::time_point>& date)
{
    if (!date)
        return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

// True when the record shows the item as its last-synced row has it: what a build would merge from it
// changes nothing.
bool recordMatchesRow(const nlohmann::json& record, const YVFileInformationDB& row)
{
    if (!boolValue(find(record, "isUploaded")))
        return false;
    const bool folder = textOf(record, "resourceType") == serverload::kFolderType;
    if (folder != (row.isFolder != 0))
        return false;
    // The row's name is decomposed first, so that a name stored in composed form does not count as
    // a difference for its spelling alone.
    if (serverload::recordName(record) != YVUnicodeText::decomposed(row.fileName()))
        return false;
    // A folder is compared by kind and name only; its size, date and revision are not looked at,
    // nor are its own children.
    if (folder)
        return true;
    // A row without a date makes the build list its folder whatever the change lists say.
    const auto rowDate = YVCommonTool::rowStringToDate(row.fileTime);
    if (!rowDate)
        return false;
    const std::int64_t revision = integerValue(find(record, "revision"));
    // A row with revision 0 accepts whatever revision the server gives, while a row with revision
    // 6 refuses a record with 7. All the other values must be equal.
    return integerValue(find(record, "resourceSize")) == row.fileSize &&
           wholeSeconds(YVTreeNodeManger::getModifyDateFromAttributes(&record)) == wholeSeconds(rowDate) &&
           (row.revision == 0 || revision == row.revision) &&
           boolValue(find(record, "isLocked")) == (row.isLocked != 0) &&
           YVMergeFile::getVirusTypeByStringValue(text(find(record, "virus"))) == row.virusType;
}

// True when the folder of the change entry lists on the server as the database holds its children. The
// personal root is listed by every incremental build anyway.
bool folderMatchesDatabase(YVDBMgr& database, const nlohmann::json& entry)
{
    const std::string key = textOf(entry, "resourceKey");
    if (key.empty())
        return false;
    if (textOf(entry, "parentKey").empty() && textOf(entry, "resourcePath") == "/")
        return true;
    const auto folder = database.getFileInformationDBWithResourcekey(key);
    if (!folder || folder->isFolder == 0)
        return false;
    std::optional<YVError> error;
    const auto listing = YVServerDataModel::getResourceList(key, folder->relativePath(), &error);
    const auto rows = database.getItemsWithParentPathFromFileInformationDB(folder->relativePath());
    // The counts must agree because the loop below walks only the server's records: with three
    // rows and two records, the row left over would go unnoticed.
    if (!listing || !listing->is_array() || !rows || rows->size() != listing->size())
        return false;
    // The map points into `rows`, which must stay unchanged while it is used. A row without a key,
    // or two rows with the same key, cannot be paired with a record and fail the folder.
    std::unordered_map<std::string, const YVFileInformationDB*> byKey;
    byKey.reserve(rows->size());
    for (const auto& row : *rows)
        if (row.resourceKey.empty() || !byKey.emplace(row.resourceKey, &row).second)
            return false;
    for (const auto& record : *listing) {
        if (!record.is_object())
            return false;
        const auto row = byKey.find(textOf(record, "resourceKey"));
        if (row == byKey.end() || !recordMatchesRow(record, *row->second))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::int64_t> YVServerCatchUp::laterBaseTime(std::int64_t passStart, const Running& running)
{
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!database || !running())
        return std::nullopt;
    const auto changed = changedFolders(passStart, running);
    if (!changed)
        return std::nullopt;
    // Entries are counted, not distinct folders, so a folder named in two answers counts twice. At
    // 100 entries the pass's start stays, and from 101 on the folders are checked.
    if (changed->entries.size() <= kIncrementalLimit) {
        YVLogInfo(YVLogCategoryBuildTree, "{} folders changed while the pass ran, the next build lists them",
                  changed->entries.size());
        return std::nullopt;
    }
    std::size_t checked = 0;
    for (const auto& entry : changed->entries) {
        if (!running())
            return std::nullopt;
        if (!entry.is_object() || !folderMatchesDatabase(*database, entry)) {
            YVLogInfo(YVLogCategoryBuildTree,
                      "changed folder {} differs from the database, the next build asks from the pass's start",
                      entry.is_object() ? textOf(entry, "resourceKey") : std::string("(not a record)"));
            return std::nullopt;
        }
        ++checked;
    }
    YVLogInfo(YVLogCategoryBuildTree, "the {} folders changed while the pass ran hold what the database holds",
              checked);
    return changed->baseTime;
}
