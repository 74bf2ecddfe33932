// The incremental build: the change lists of the four sync targets since the last sync time, the choice
// between merging them and starting over, the order of the merge, and the two small queries the change
// loaders use. A failure reported here or by a change loader ends the build at its next check; the
// engine then runs a full pass.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerChangeList.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"
#include "app/synctree/build/YVTreeNodeMangerSettings.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVServerValue.h"

#include <chrono>
#include <cmath>
#include <set>

namespace {

using serverload::textOf;

// The limit applies to the four targets' entries added together, and the test is strictly greater:
// 100 entries are still merged, 101 end the build.
constexpr std::size_t kMaxChangedFolders = 100;
constexpr std::int64_t kBuildFailureChangeRequest = 4;
constexpr std::int64_t kBuildFailureTooManyChanges = 5;
constexpr std::int64_t kTooManyChangesCode = 101;
constexpr const char* kTooManyChangesDomain = "too many files changed";
constexpr const char* kPersonalRootKey = "root";
constexpr const char* kPersonalRootPath = "/My Drive.localized";
constexpr const char* kFileType = "file";

// The handle may be null when no database is open, so each caller in these functions tests it
// before use.
std::shared_ptr<YVDBMgr> smartBuildDatabase()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// Used for log text alone. The default branch also takes the public target.
const char* targetWord(YVSyncTarget target)
{
    switch (target) {
    case YVSyncTarget::Personal:
        return "personal";
    case YVSyncTarget::Share:
        return "shared";
    case YVSyncTarget::Group:
        return "group";
    default:
        return "public";
    }
}

// A missing list counts as zero, the same as an empty one, so a caller that must tell "failed"
// from "no changes" has to test the pointer as well.
std::size_t countOf(const YVTreeNodeManger::ChangeListPtr& list)
{
    return list ? list->size() : 0;
}

// The base time of a change request: the last sync time in milliseconds, truncated. Nothing when the
// stored time cannot be one.
std::optional<std::int64_t> baseTimeOf(std::chrono::system_clock::time_point lastTime)
{
    const double milliseconds = std::chrono::duration<double>(lastTime.time_since_epoch()).count() * 1000.0;
    // The limit sits just under the largest 64-bit signed value, about 9.223e18, because casting a
    // double outside the integer's range is undefined behaviour. The finite test also turns away
    // NaN, which would pass both comparisons.
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(milliseconds) || milliseconds >= kLimit || milliseconds <= -kLimit)
        return std::nullopt;
    // The cast drops the fraction: 1.9996 seconds become 1999.6 and then 1999 ms. For a time after
    // the epoch the request therefore starts slightly early, not late.
    return static_cast<std::int64_t>(milliseconds);
}

} // namespace

// Takes over the entries and indexes them by resource key. The index stores positions, so the
// order and number of entries must not change afterwards. Entries that are not objects, or have no
// key, stay in the list but cannot be found by key.
YVTreeNodeManger::ChangeList::ChangeList(std::vector<nlohmann::json> changes) : entries(std::move(changes))
{
    byKey.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!entries[index].is_object())
            continue;
        if (auto key = textOf(entries[index], "resourceKey"); !key.empty())
            byKey.emplace(std::move(key), index);
    }
}

// The result points into this list's own entries, so it is valid only while the list is alive.
// Null means that no entry carries the key.
const nlohmann::json* YVTreeNodeManger::ChangeList::find(const std::string& resourceKey) const
{
    if (resourceKey.empty())
        return nullptr;
    const auto found = byKey.find(resourceKey);
    return found == byKey.end() ? nullptr : &entries[found->second];
}

bool YVTreeNodeManger::buildFailureReported() const
{
    return buildFailed_.load();
}

// Sets the flag before calling the engine, so a check made during the callback already sees the
// failure, and the build ends even with no delegate. Nothing is thrown: the running step must
// return by itself, and the next isBuildStepRunning call stops what follows.
void YVTreeNodeManger::reportBuildFailure(std::int64_t code, const std::optional<std::string>& path,
                                          const std::optional<YVError>& error)
{
    buildFailed_.store(true);
    if (const auto engine = delegate())
        engine->buildTreeFailed(code, path, error);
}

// The gate between steps. A reported failure is tested first and ends the build even while the
// engine still runs; otherwise the engine's own state decides. The category only chooses where the
// log line goes.
bool YVTreeNodeManger::isBuildStepRunning(int category)
{
    if (buildFailed_.load()) {
        YVLogInfo(category, "build failure reported, the build ends");
        return false;
    }
    return isSyncEngineRunning(category);
}

void YVTreeNodeManger::smartBuildSyncCacheTreeProccess()
{
    // The flag must be cleared before the first check, or a failure left from an earlier build
    // would end this one at once. The stored root listing is dropped for the same reason: it
    // belongs to an earlier pass.
    buildFailed_.store(false);
    personalRootListing_.reset();
    eventsMgr().clear();
    // Builds the failure callback for one target. Row and error are both null when the failure
    // came before any request was made, hence the "(null)" texts. The callback only reports; the
    // check after each getServerChangedFolders call is what ends the build.
    const auto failureOf = [this](YVSyncTarget target) {
        return [this, target](const YVLocalSyncInfo* row, const YVError* error) {
            YVLogError(YVLogCategoryBuildTree, "get {} folder changed file list failed!\nsyncInfo: {}\nerror: {}",
                       targetWord(target), row ? row->description() : std::string("(null)"),
                       error ? error->description() : std::string("(null)"));
            reportBuildFailure(kBuildFailureChangeRequest, rootPath(),
                               error ? std::optional<YVError>(*error) : std::nullopt);
        };
    };
    YVLogInfo(YVLogCategoryBuildTree, "will request server changes for personalTarget");
    // The targets are asked one after another with a check between them, so a failed personal
    // request spares the other three. The tree is not touched until all four answers are in.
    const auto personal = getServerChangedFolders(YVSyncTarget::Personal, failureOf(YVSyncTarget::Personal));
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return;
    YVLogInfo(YVLogCategoryBuildTree, "will request server changes for shareFolderTarget");
    const auto shared = getServerChangedFolders(YVSyncTarget::Share, failureOf(YVSyncTarget::Share));
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return;
    YVLogInfo(YVLogCategoryBuildTree, "will request server changes for groupFolderTarget");
    const auto group = getServerChangedFolders(YVSyncTarget::Group, failureOf(YVSyncTarget::Group));
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return;
    YVLogInfo(YVLogCategoryBuildTree, "will request server changes for publicFolderTarget");
    const auto pub = getServerChangedFolders(YVSyncTarget::Public, failureOf(YVSyncTarget::Public));
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return;

    // For example, 40 + 30 + 20 + 10 = 100 goes on to the merge, while one more entry in any list
    // gives 101 and is reported as a failure with its own code, before the merge has changed
    // anything.
    if (countOf(personal) + countOf(shared) + countOf(group) + countOf(pub) > kMaxChangedFolders) {
        YVLogInfo(YVLogCategoryBuildTree,
                  "server changed folders number greater than 100! personal changed: {}, shared changed: {}, "
                  "group changed: {}, public changed: {}",
                  countOf(personal), countOf(shared), countOf(group), countOf(pub));
        reportBuildFailure(kBuildFailureTooManyChanges, rootPath(),
                           YVError::errorWithDomain(kTooManyChangesDomain, kTooManyChangesCode));
        return;
    }
    YVLogInfo(YVLogCategoryBuildTree, "start loadMergeCacheTreeWithPersonalChanges");
    // The empty braces mean that no share was cancelled, so the merge skips its folder removal and
    // settings reload.
    loadMergeCacheTreeWithPersonalChanges(personal, shared, {}, group, pub);
    const std::size_t changed = countOf(personal) + countOf(shared) + countOf(group) + countOf(pub);
    // A zero total is not enough, since a null list also counts as zero; all four lists must
    // exist. The failure flag is read after the merge because the merge steps can report failures
    // too.
    noServerChange_.store(changed == 0 && personal && shared && group && pub && !buildFailed_.load());
}

// Null means the list could not be completed; an empty list means the server had no changes. The
// callback runs at most once, for a missing base time or a failed request. A stopped build returns
// null without calling it.
YVTreeNodeManger::ChangeListPtr YVTreeNodeManger::getServerChangedFolders(YVSyncTarget target,
                                                                          const ChangeFailure& failure)
{
    const auto rows = filterSyncseting(target);
    const auto facade = smartBuildDatabase();
    const auto lastTime = facade ? facade->getLastSyncTime() : std::nullopt;
    const auto baseTime = lastTime ? baseTimeOf(*lastTime) : std::nullopt;
    if (!baseTime) {
        if (failure)
            failure(nullptr, nullptr);
        return nullptr;
    }
    std::vector<nlohmann::json> entries;
    for (const auto& row : rows) {
        if (!isBuildStepRunning(YVLogCategoryBuildTree))
            return nullptr;
        // The rows already match the target, but a row made from a single file's parent takes
        // isDir from the database and can still be zero here.
        if (row.syncInfoType != static_cast<std::int64_t>(target) || row.isDir == 0)
            continue;
        YVLogInfo(YVLogCategoryBuildTree, "request update list for fileName: {}, reskey: {}, syncType: {}",
                  row.localPath(), row.resourceKey, row.syncInfoType);
        const bool personal = target == YVSyncTarget::Personal;
        // A fresh copy for each request, so every row asks from the same base time.
        std::int64_t requestTime = *baseTime;
        std::optional<YVError> error;
        // The personal target is asked by the fixed root key instead of the row's own key; the row
        // still supplies the location through its server path.
        auto answer = YVServerDataModel::getUpdateListV2(personal ? std::string(kPersonalRootKey) : row.resourceKey,
                                                         YVResourceConfig::resourceLocationForPath(row.serverPath()),
                                                         requestTime, &error);
        // One failed row discards what earlier rows collected, because a partial list would look
        // like a complete one to the merge.
        if (error) {
            if (failure)
                failure(&row, &*error);
            return nullptr;
        }
        // An answer that is not an array, but came without an error, adds nothing and counts as no
        // changes for that row.
        if (answer.is_array())
            for (auto& entry : answer)
                entries.push_back(std::move(entry));
        // The personal root is asked once for everything below it.
        if (personal)
            break;
    }
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return nullptr;
    return std::make_shared<const ChangeList>(std::move(entries));
}

// Turns the configuration rows of one target into the folders to ask about: folder rows pass
// unchanged, and file rows are replaced by their parent folder from the database. On a stop it
// returns what it has so far, so the caller must check the build state before using the result.
std::vector<YVLocalSyncInfo> YVTreeNodeManger::filterSyncseting(YVSyncTarget target)
{
    std::vector<YVLocalSyncInfo> result;
    const auto settings = syncSettings();
    if (!settings)
        return result;
    const auto facade = smartBuildDatabase();
    // Parents already added on behalf of a file: with /A/x and /A/y configured, the first adds /A
    // and the second is skipped.
    std::set<std::string> takenParents;
    for (const auto& row : settings->rows) {
        if (!isBuildStepRunning(YVLogCategoryBuildTree))
            return result;
        if (row.syncInfoType != static_cast<std::int64_t>(target))
            continue;
        if (row.isDir != 0) {
            result.push_back(row);
            continue;
        }
        // A single file is asked for through its folder, once per folder.
        const auto fileRow = facade ? facade->getFileInformationDBWithResourcekey(row.resourceKey) : std::nullopt;
        if (!fileRow || takenParents.count(fileRow->parentPath()) != 0)
            continue;
        // The facade needs no test here, since fileRow can only hold a value when the facade
        // exists.
        const auto parentRow = facade->queryItemRelativePathFromFileInformationDB(fileRow->parentPath());
        if (!parentRow)
            continue;
        // Marked only once the parent was found, so a failed lookup does not block the next file
        // of the same folder from trying again.
        takenParents.insert(fileRow->parentPath());
        YVLocalSyncInfo folderRow;
        folderRow.resourceKey = parentRow->resourceKey;
        // Both paths get the folder's relative path; the server path is the one that later selects
        // the request location.
        folderRow.setLocalPath(parentRow->relativePath());
        folderRow.setServerPath(parentRow->relativePath());
        folderRow.syncInfoType = row.syncInfoType;
        folderRow.isDir = static_cast<std::int32_t>(parentRow->isFolder);
        result.push_back(std::move(folderRow));
    }
    return result;
}

void YVTreeNodeManger::loadMergeCacheTreeWithPersonalChanges(const ChangeListPtr& personal,
                                                             const ChangeListPtr& withSharedChanges,
                                                             const std::vector<YVLocalSyncInfo>& withCanceledShare,
                                                             const ChangeListPtr& withGroupChanges,
                                                             const ChangeListPtr& withPublicChanges)
{
    if (!isBuildStepRunning(YVLogCategoryBuildTree))
        return;
    // Cancelled shares go first, and the configuration is reloaded once after the last of them, so
    // the loading steps below work with the settings that remain.
    if (!withCanceledShare.empty()) {
        for (const auto& row : withCanceledShare) {
            if (!isBuildStepRunning(YVLogCategoryBuildTree))
                return;
            cancelShareDeleteFolder(row);
        }
        YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
        syncSettingListChanged();
    }
    {
        // Drops refusals left from an earlier pass, so that the list read at the end holds only
        // those of this one.
        std::lock_guard lock(refusalsMutex_);
        refusals_.clear();
    }
    YVLogInfo(YVLogCategoryBuildTree, "start loadLocalAllSubItemsOld");
    // The local items are loaded before any server change is applied, and without them the merge
    // does not start.
    if (!loadLocalAllSubItemsOld())
        return;
    // Each step first makes sure no failure was reported before it: a failed step ends the merge.
    const auto step = [this](const char* line) {
        if (!isBuildStepRunning(YVLogCategoryBuildTree))
            return false;
        YVLogInfo(YVLogCategoryBuildTree, "{}", line);
        return true;
    };
    if (!step("start loadServerRootFileChanges personalRoot"))
        return;
    loadServerRootFileChanges(personalRoot());
    if (!step("start loadChangesFolderFileListFromServer personalRoot"))
        return;
    // The loaders get plain pointers, which may be null; the shared pointers held by this
    // function's parameters keep the lists alive through the calls.
    loadChangesFolderFileListFromServer(personalRoot(), personal.get());
    if (!step("start loadChangesFolderFileListFromServer sharedRoot"))
        return;
    loadChangesFolderFileListFromServer(sharedRoot(), withSharedChanges.get());
    if (!step("start checkSharedRootChanges sharedRoot"))
        return;
    checkSharedRootChanges(sharedRoot());
    if (!step("start loadChangesForRootGroupAndPublicFromServer groupRoot"))
        return;
    loadChangesForRootGroupAndPublicFromServer(groupRoot(), withGroupChanges.get());
    if (!step("start loadChangesForRootGroupAndPublicFromServer publicRoot"))
        return;
    loadChangesForRootGroupAndPublicFromServer(publicRoot(), withPublicChanges.get());
    personalRootListing_.reset();

    // The last loader has no step after it to notice its failure, so the flag is read once more
    // here. Stopping now leaves the failed items of the last pass in the database.
    if (buildFailed_.load()) {
        YVLogInfo(YVLogCategoryBuildTree, "build failure reported, failed items kept");
        return;
    }
    if (!delegate()) {
        YVLogInfo(YVLogCategoryBuildTree, "delegate null, need return");
        return;
    }
    if (!delegate()->isSyncEngineRunning()) {
        YVLogInfo(YVLogCategoryBuildTree, "engine is not runnning");
        return;
    }
    YVLogInfo(YVLogCategoryBuildTree, "start dbmgr removeAllFailItems");
    std::vector<Refusal> refusals;
    {
        // Swapping the list out keeps the lock short: the database work below runs on a local copy
        // without holding the mutex.
        std::lock_guard lock(refusalsMutex_);
        refusals.swap(refusals_);
    }
    if (const auto facade = smartBuildDatabase()) {
        // The removal has to come before the refusals are recorded again, or it would wipe them as
        // well.
        facade->removeAllFailItems();
        // The names this pass refused stay said: only the last pass's failures are cleared.
        for (const auto& refusal : refusals)
            recordRefusalAgain(refusal);
    }
    YVLogInfo(YVLogCategoryBuildTree, "finish dbmgr removeAllFailItems");
}

// Finds the change entry for a tree node by its resource key. Null stands for no list, no node, a
// stopped build or no matching entry. The pointer belongs to the list and must not outlive it.
const nlohmann::json* YVTreeNodeManger::queryChangesFolder(const ChangeList* changes,
                                                           const std::shared_ptr<YVMergeBase>& withTree)
{
    if (!changes || !withTree || !isBuildStepRunning(YVLogCategoryBuildTree))
        return nullptr;
    return changes->find(withTree->resourceKey());
}

// Lists the files directly in the personal root that the sync settings concern. No value means the
// listing failed, while an empty vector means it succeeded and nothing matched.
std::optional<std::vector<nlohmann::json>> YVTreeNodeManger::getRootFileChangedByServer()
{
    personalRootListing_.reset();
    std::optional<YVError> error;
    const auto list = YVServerDataModel::getResourceList(std::string(kPersonalRootKey), std::string(), &error);
    if (!list || !list->is_array()) {
        YVLogError(YVLogCategoryBuildTree, "get personal root file list failed: {}",
                   error ? error->description() : std::string("(null)"));
        return std::nullopt;
    }
    // The whole listing is stored, folders included, and not just the files kept below. The merge
    // drops it after its last loader.
    personalRootListing_ = std::make_shared<const nlohmann::json>(*list);
    const auto facade = smartBuildDatabase();
    std::vector<nlohmann::json> kept;
    for (const auto& item : *list) {
        if (!item.is_object() || textOf(item, "resourceType") != kFileType)
            continue;
        const std::string key = textOf(item, "resourceKey");
        // A file the database knows is judged by its stored path; one without a row gets a path
        // built from the personal root and the name the server sent.
        const auto row = facade && !key.empty() ? facade->getFileInformationDBWithResourcekey(key) : std::nullopt;
        const std::string relative =
            row ? row->relativePath()
                : YVPathText::appendingPathComponent(kPersonalRootPath, textOf(item, "resourcePath"));
        // Only files unrelated to the configured rows are left out; every other comparison result
        // keeps the item.
        if (compareServerSyncList(relative, true, YVSyncTarget::Personal) != kSyncListUnrelated)
            kept.push_back(item);
    }
    return kept;
}
