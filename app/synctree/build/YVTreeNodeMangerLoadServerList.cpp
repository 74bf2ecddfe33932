// The server side of a full build and the engine's folder reloads: the level walks above the selection,
// the root lists of team folders and shared drives, the node makers and the rename rule.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"
#include "app/synctree/build/YVTreeNodeMangerSettings.h"

#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVMqttTopicCommit.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"

#include <nlohmann/json.hpp>

namespace {

using namespace YVServerValue;
using serverload::childPath;
using serverload::kFolderType;
using serverload::kLocalizedSuffix;
using serverload::kSharedFolderName;
using serverload::markRenamed;
using serverload::textOf;

// The comparison is exact, so a record whose "resourceType" is missing or different is handled as
// a file by the walks.
bool isFolderRecord(const nlohmann::json& record)
{
    return textOf(record, "resourceType") == kFolderType;
}

// Store state for a node first seen in a server listing: it stays Local under a Local parent and
// is Online under a parent in any other state.
std::int64_t listedChildStoreState(const YVMergeFolder& parent)
{
    return parent.storeState() == static_cast<std::int64_t>(YVStoreState::Local)
               ? static_cast<std::int64_t>(YVStoreState::Local)
               : static_cast<std::int64_t>(YVStoreState::Online);
}

// The node's name from a level-walk record: the last component of the decomposed "resourcePath". A
// folder's path may end in "/"; one without it names the folder by its own last component all the same.
std::string levelName(const nlohmann::json& record)
{
    return serverload::recordName(record);
}

// First half of a reload: the Server bit is dropped from the direct children, and applying the
// fetched list sets it again on those still listed. Whatever keeps a cleared bit was absent from
// the list or skipped. Grandchildren are not touched.
void clearServerBits(YVTreeNodeManger& manager, const YVMergeFolder& folder, bool files)
{
    folder.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        sub->setExistPos(YVExistPosition::Server, false);
        // The engine is asked after each child, so a stop ends the sweep early and leaves the
        // later children with their old bit.
        stop = !manager.isSyncEngineRunning(YVLogCategoryBuildTreeServer);
    });
    // The root-list reload passes false, which leaves the bits of file children as they are.
    if (!files)
        return;
    folder.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        file->setExistPos(YVExistPosition::Server, false);
        stop = !manager.isSyncEngineRunning(YVLogCategoryBuildTreeServer);
    });
}

// A listing that failed leaves what stands below the folder unknown, never deleted on the server.
void listFailed(const std::shared_ptr<YVMergeFolder>& node, const YVTreeNodeManger::LoadFailure& failure,
                const std::optional<YVError>& error)
{
    // Marking comes before the callback, so the node is already in its unknown state when the
    // caller reacts, and it is marked even when no callback was given.
    serverload::markSideUnknown(node);
    // The error pointer refers to the caller's optional and is valid only during the call; it is
    // null when the request gave no error object, so callbacks must test it.
    if (failure)
        failure(node, false, error ? &*error : nullptr);
}

// "name@id.localized" -> "@id"; "" when the name has no share id.
std::string shareIdOfLocalName(const std::string& localName)
{
    if (!localName.ends_with(kLocalizedSuffix))
        return {};
    const std::string stem = localName.substr(0, localName.size() - std::string_view(kLocalizedSuffix).size());
    const auto at = stem.rfind('@');
    return at == std::string::npos || at + 1 == stem.size() ? std::string() : stem.substr(at);
}

// A null error is not a refusal, so a failure without details still counts against the build.
bool isGroupLevelRefusal(const YVError* error)
{
    return error && (error->code == serverload::kNoAccessCode || error->code == serverload::kNotExistCode);
}

} // namespace

// ---- Full build ----

bool YVTreeNodeManger::loadServerListForNode(const std::shared_ptr<YVMergeFolder>& node)
{
    // Having no root is not a failure: the build goes on as if the list were empty, and the cache
    // release at the end is skipped because nothing was loaded.
    if (!node) {
        YVLogInfo(YVLogCategoryBuildTreeServer, "no root folder node: nothing listed");
        return true;
    }
    bool status = true;
    // The callback writes to the local status by reference, so the walk has to be done with it
    // before this method returns. One failing folder does not end the walk; its siblings are still
    // listed and each failure is reported by itself.
    loadNextLayerFolder(node, [this, &status](const std::shared_ptr<YVMergeFolder>& failed, bool,
                                              const YVError* error) {
        // A folder the user may not read is flagged and leaves status true, so it does not fail
        // the build. Other codes, and a missing error, fall through to the failure path.
        if (error && error->code == serverload::kNoAccessCode) {
            failed->setAuthPermission(true);
            return;
        }
        YVLogError(YVLogCategoryBuildTreeServer, "build tree load server data failed!\npath: {}\nerror: {}",
                   failed->getRelativePath(), error ? error->description() : std::string("(null)"));
        // Set before the delegate is asked for, so the build is reported as failed even if there
        // is no engine to notify.
        status = false;
        if (const auto engine = delegate())
            engine->buildTreeFailed(serverload::kBuildFailureServerList, failed->getFullPath(YVExistPosition::Local),
                                    error ? std::optional<YVError>(*error) : std::nullopt);
    });
    // Runs after a failed walk as well as after a complete one.
    releaseCacheData();
    return status;
}

bool YVTreeNodeManger::loadServerGroupListForNode(const std::shared_ptr<YVMergeFolder>& node)
{
    // The same contract as loadServerListForNode: true means no listing failed in a way that
    // counts, which includes having nothing to list.
    if (!node) {
        YVLogInfo(YVLogCategoryBuildTreeServer, "no root folder node: nothing listed");
        return true;
    }
    bool status = true;
    loadGroupNextLayerFolder(node, [this, &status](const std::shared_ptr<YVMergeFolder>& failed, bool,
                                                   const YVError* error) {
        YVLogError(YVLogCategoryBuildTreeServer, "loadGroupNextLayerFolder failed!\npath: {}\nerror: {}",
                   failed->getRelativePath(), error ? error->description() : std::string("(null)"));
        // Both no-access and not-exist are tolerated here, where the ordinary walk tolerates only
        // no-access. The refusal has been logged by now, but the engine is not told and status
        // stays true.
        if (isGroupLevelRefusal(error))
            return;
        status = false;
        if (const auto engine = delegate())
            engine->buildTreeFailed(serverload::kBuildFailureServerList, failed->getFullPath(YVExistPosition::Local),
                                    error ? std::optional<YVError>(*error) : std::nullopt);
    });
    releaseCacheData();
    return status;
}

// ---- Level walks ----

void YVTreeNodeManger::loadNextLayerFolder(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure)
{
    // Walks one level above the selection. If the node is itself selected, its whole content is
    // loaded; otherwise its children are listed and walkLevelRecord decides for each whether to
    // descend, which may lead back here one level deeper.
    if (!node || !isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return;
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    // At a selected folder the filtering ends: everything below it belongs to the selection, so no
    // per-record comparison is needed at this level.
    if (compareServerSyncList(serverPath, false, node->syncType()) == kSyncListSame) {
        loadCurrentFolderAllChildren(node, failure);
        return;
    }
    const bool sharesRoot = node->isSharedRoot();
    std::optional<nlohmann::json> list;
    // The shares root is listed by its own request instead of by resource key. That request yields
    // no error object, so its failure reaches the callback with a null error.
    if (sharesRoot) {
        list = YVServerDataModel::getShareFolderAllFiles({});
        if (!list) {
            listFailed(node, failure, std::nullopt);
            return;
        }
    } else {
        const std::string key = node->resourceKey();
        // Without a key there is nothing to ask the server for. This is only logged: the failure
        // callback is not called and the node is not marked unknown.
        if (key.empty()) {
            YVLogWarn(YVLogCategoryBuildTreeServer, "request resource list with empty resourceKey: {}",
                      node->getRelativePath());
            return;
        }
        std::optional<YVError> error;
        list = YVServerDataModel::getResourceList(key, node->getRelativePath(), &error);
        if (!list) {
            listFailed(node, failure, error);
            return;
        }
    }
    bool endLevel = false;
    for (const auto& record : *list) {
        // Checked for each record because handling one record can descend through many levels of
        // requests before the next is reached.
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        if (!record.is_object())
            continue;
        walkLevelRecord(node, record, sharesRoot, failure, endLevel);
        // Set when the record caused the whole node to be loaded; the remaining records of this
        // list are covered by that load.
        if (endLevel)
            return;
    }
}

// Handles one record in three steps: settle the local name, refuse it if it cannot be used, then
// compare its path with the selection to decide whether a node is made and how far the walk
// descends. Setting endLevel tells the caller to drop the rest of the level.
void YVTreeNodeManger::walkLevelRecord(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json& record,
                                       bool sharesRoot, const LoadFailure& failure, bool& endLevel)
{
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    const bool isFolder = isFolderRecord(record);
    std::string name = levelName(record);
    // A display name that cannot make a local name refuses the share as a whole.
    bool displayRefused = false;
    // A share takes the name and id form kept by YVCommonData. If none can be formed although the
    // record has a "remoteName", the share is refused; with no "remoteName" either, the name taken
    // from the path stays in use.
    if (sharesRoot) {
        const auto shareName = YVCommonData::sharedInstance().getShareNameAndIDWithDic(record);
        if (shareName && !shareName->empty())
            name = *shareName;
        else if (!textOf(record, "remoteName").empty())
            displayRefused = true;
    }
    // Built before the refusal checks because a refused item is reported by this path.
    const std::string path = childPath(serverPath, name);
    if (displayRefused) {
        serverload::refuseName(path, isFolder, node->syncType(), serverload::kFailCodeInvalidName);
        return;
    }
    // A refused name ends here, before any node is made, so neither the item nor anything below it
    // enters the tree through this walk.
    if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
        serverload::refuseName(path, isFolder, node->syncType(), refusal, node->resourceKey());
        return;
    }
    const std::string key = textOf(record, "resourceKey");
    if (!isFolder) {
        // A file gets a node only if it is selected itself or lies inside the selection. Only the
        // directly selected one also updates the stored sync configuration with its key and path.
        const auto relation = compareServerSyncList(path, true, node->syncType());
        if (relation == kSyncListSame) {
            const auto file = sharesRoot ? makeSubFile(record, path, node) : unityAPIMakeSubFile(record, path, node);
            // makeFile sets the virus type only on files it creates, so a file already in the tree
            // is brought up to date here.
            file->setVirusType(YVMergeFile::getVirusTypeByStringValue(text(find(record, "virus"))));
            checkAndUpdateSyncConfig(key, path, false);
        } else if (relation == kSyncListInside) {
            sharesRoot ? makeSubFile(record, path, node) : unityAPIMakeSubFile(record, path, node);
        }
        return;
    }
    // A share renamed on the server is still the share the user selected under its local name.
    std::string comparedPath = path;
    if (sharesRoot && !key.empty() && !node->getSubFolderByNameHash(name)) {
        if (const auto known = node->getSubFolderByResourcekeyPredicate(key))
            comparedPath = known->getFullPath(YVExistPosition::Server).value_or(path);
    }
    const auto relation = compareServerSyncList(comparedPath, false, node->syncType());
    // A child folder inside the selection means this level belongs to it too, so the node is
    // loaded as a whole instead of record by record.
    if (relation == kSyncListInside) {
        checkAndUpdateSyncConfig(node->resourceKey(), serverPath, true);
        loadCurrentFolderAllChildren(node, failure);
        endLevel = true;
        return;
    }
    // Folders unrelated to the selection get no node and are not requested, which keeps the walk
    // on the branches that lead to selected folders.
    if (relation == kSyncListSame || relation == kSyncListAncestor) {
        const auto folder = sharesRoot ? makeSubFolder(record, path, node) : unityAPIMakeSubFolder(record, path, node);
        if (relation == kSyncListSame)
            checkAndUpdateSyncConfig(key, path, true);
        serverload::resetStoreState(folder);
        // A selected folder is loaded in full; one that merely leads to a selected folder is
        // walked one more level with the same filtering.
        if (relation == kSyncListSame)
            loadCurrentFolderAllChildren(folder, failure);
        else
            loadNextLayerFolder(folder, failure);
    }
    YVMqttTopicCommit::updateTopicPath(serverPath, textOf(record, "groupId"));
}

void YVTreeNodeManger::loadGroupNextLayerFolder(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure)
{
    // Lists the team folders or the public drives directly under their root. Every usable record
    // is compared with the selection, and from each match the ordinary walk or the full load takes
    // over.
    if (!node || !isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return;
    std::optional<YVError> error;
    // Any node that is not the group root is treated as the public root, so callers must pass one
    // of these two.
    const auto list = node->isGroupRoot() ? YVServerDataModel::getGroupRootFoldersWithError(&error)
                                          : YVServerDataModel::getPublicRootFoldersWithError(&error);
    // Either sign of trouble is enough: a list that arrives together with an error is not used.
    if (error || !list) {
        listFailed(node, failure, error);
        return;
    }
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    for (const auto& record : *list) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        if (!record.is_object())
            continue;
        // Only a type that is present and not a folder is rejected; a record without a type is
        // accepted as a folder, since these lists are expected to hold nothing else.
        if (const auto* type = find(record, "resourceType");
            isPresent(type) && textOf(record, "resourceType") != kFolderType) {
            YVLogError(YVLogCategoryBuildTreeServer, "find file in group/public root folder list response:\n{}",
                       record.dump());
            continue;
        }
        const auto localName = YVCommonData::sharedInstance().getGroupNameAndIdWithDic(record);
        // A record for which no local name can be formed continues with an empty name and goes
        // through the same refusal check as the others.
        const std::string name = localName.value_or(std::string());
        const std::string path = childPath(serverPath, name);
        if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
            serverload::refuseName(path, true, node->syncType(), refusal);
            continue;
        }
        // Done before the comparison with the selection, so team folders the user has not selected
        // get their topic path recorded as well.
        YVMqttTopicCommit::updateTopicPath(path, textOf(record, "groupId"));
        const auto relation = compareServerSyncList(path, false, node->syncType());
        // Only a selected folder or one above a selected folder is of use at this level; every
        // other relation is passed over without making a node.
        if (relation != kSyncListSame && relation != kSyncListAncestor)
            continue;
        const auto folder = makeSubFolder(record, path, node);
        serverload::resetStoreState(folder);
        if (relation == kSyncListSame)
            loadCurrentFolderAllChildren(folder, failure);
        else
            loadNextLayerFolder(folder, failure);
    }
}

// ---- Engine-driven reloads ----

void YVTreeNodeManger::loadChildrenItems(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure)
{
    // Reloads a folder in a fixed order: fetch the list, clear the children's Server bits, apply
    // the records, then repeat for the folders reloadRecord hands back. Only the middle two steps
    // hold the tree's lock.
    if (!node || !isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return;
    const std::string key = node->resourceKey();
    if (key.empty()) {
        YVLogWarn(YVLogCategoryBuildTreeServer, "{} resourceKey not valid: {}", node->getRelativePath(), key);
        return;
    }
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    // Only an unrelated folder is left alone. One above the selection is still listed, and
    // reloadRecord filters its children.
    if (compareServerSyncList(serverPath, false, node->syncType()) == kSyncListUnrelated)
        return;
    std::optional<YVError> error;
    const auto list = YVServerDataModel::getResourceList(key, node->getRelativePath(), &error);
    // Returning before the bits are cleared matters: a failed request must not make the children
    // look absent from the server.
    if (!list) {
        listFailed(node, failure, error);
        return;
    }
    // The list was fetched without the tree's lock; the records go in under it, and the folders below
    // are fetched after it is released.
    std::vector<std::shared_ptr<YVMergeFolder>> below;
    {
        const std::lock_guard tree(treeLock());
        // Must share one lock scope with the loop below, or another thread could see the children
        // without their Server bit and take them for deleted.
        clearServerBits(*this, *node, true);
        for (const auto& record : *list) {
            // A stop also abandons the folders gathered so far, since the method returns without
            // reaching the descent.
            if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
                return;
            // A record withheld by permission is treated as if it were not listed: its node, if
            // there is one, keeps the cleared bit.
            if (!record.is_object() || isNeedDeleteByPermission(record))
                continue;
            if (auto folder = reloadRecord(node, record, failure))
                below.push_back(std::move(folder));
        }
    }
    for (const auto& folder : below)
        loadChildrenItems(folder, failure);
}

// Applies one record to the tree during a reload and returns a folder only if its content has to
// be fetched next. Null covers files, refused names, unselected items and folders that need no
// descent. Called with the tree's lock held, it leaves the request for the next level to the
// caller.
std::shared_ptr<YVMergeFolder> YVTreeNodeManger::reloadRecord(const std::shared_ptr<YVMergeFolder>& node,
                                                              const nlohmann::json& record, const LoadFailure&)
{
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    const bool isFolder = isFolderRecord(record);
    const std::string name = levelName(record);
    const std::string path = childPath(serverPath, name);
    if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
        serverload::refuseName(path, isFolder, node->syncType(), refusal, node->resourceKey());
        return nullptr;
    }
    const std::string key = textOf(record, "resourceKey");
    if (!isFolder) {
        // A file whose upload is not complete on the server has nothing to fetch yet, so no node
        // is made or refreshed for it.
        if (!boolValue(find(record, "isUploaded")))
            return nullptr;
        const auto relation = compareServerSyncList(path, true, node->syncType());
        if (relation == kSyncListSame) {
            unityAPIMakeSubFile(record, path, node);
            checkAndUpdateSyncConfig(key, path, false);
        } else if (relation == kSyncListInside) {
            unityAPIMakeSubFile(record, path, node);
        }
        return nullptr;
    }
    // Unlike the full build, a folder inside the selection gets its own node here and is descended
    // into separately.
    const auto relation = compareServerSyncList(path, false, node->syncType());
    if (relation == kSyncListUnrelated)
        return nullptr;
    const auto folder = unityAPIMakeSubFolder(record, path, node);
    updatePermissionInfo(folder, record);
    serverload::resetStoreState(folder);
    // A folder above the selection is refreshed but not entered, and it leaves no entry in the
    // sync configuration.
    if (relation == kSyncListAncestor)
        return nullptr;
    checkAndUpdateSyncConfig(key, path, true);
    // Folders that already exist locally end the descent; only those without a local side are
    // listed further.
    return folder->isExist(YVExistPosition::Local) ? nullptr : folder;
}

// Refreshes the team folders or public drives already in the tree without creating any. Children
// are matched by resource key, because the key still matches when the display name has changed on
// the server.
void YVTreeNodeManger::updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& node,
                                                           const LoadFailure& failure)
{
    if (!node || !isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return;
    std::optional<YVError> error;
    const bool isPublic = node->isPublicRoot();
    const auto list = isPublic ? YVServerDataModel::getPublicRootFoldersWithError(&error)
                               : YVServerDataModel::getGroupRootFoldersWithError(&error);
    // As in loadChildrenItems, leaving here keeps the Server bits as they were, so a failed
    // request does not turn every team folder into a missing one.
    if (error || !list) {
        listFailed(node, failure, error);
        return;
    }
    // Fetched without the tree's lock; applied under it.
    const std::lock_guard tree(treeLock());
    clearServerBits(*this, *node, false);
    for (const auto& record : *list) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        if (!record.is_object())
            continue;
        // A listed folder with no node is skipped; adding it is not part of this refresh.
        const auto child = node->getSubFolderByResourcekeyPredicate(textOf(record, "resourceKey"));
        if (!child)
            continue;
        child->setExistPos(YVExistPosition::Server, true);
        const std::string groupId = textOf(record, "groupId");
        // The two lists keep the display name under different fields.
        const std::string display = textOf(record, isPublic ? "name" : "groupFolderName");
        const std::string name = display + groupId + kLocalizedSuffix;
        const auto refusal = serverload::nameRefusal(name);
        // A refused name is reported, but the child keeps its old name and its Server bit, so it
        // is not taken for deleted.
        if (refusal != kYVSyncFailCodeSuccess) {
            serverload::refuseName(childPath(node->getFullPath(YVExistPosition::Server).value_or(""), name), true,
                                   node->syncType(), refusal);
        } else if (!YVUnicodeText::equalIgnoringCase(name, child->name())) {
            // Re-keyed under the new name, so that lookups by name find the team folder again.
            node->removeSubItem(child);
            markRenamed(*child, name);
            node->addSubItem(child);
            YVCommonData::sharedInstance().addGroupDataWithDic(record);
            // Comes after the rename so that the path read from the child already ends in the new
            // name.
            YVMqttTopicCommit::updateTopicInfo(
                YVDriveTopic{groupId, child->getFullPath(YVExistPosition::Server).value_or(std::string())});
        }
        // Runs for every matched child, including those whose name was refused or has not changed.
        updateUserRole(child, record);
    }
}

// ---- Node makers ----

std::shared_ptr<YVMergeFile> YVTreeNodeManger::makeSubFile(const nlohmann::json& record, const std::string& fullPath,
                                                           const std::shared_ptr<YVMergeFolder>& parent)
{
    // The last argument picks how the record's fields are read in applyServerRecord; finding or
    // creating the node works the same either way.
    return makeFile(record, fullPath, parent, false);
}

std::shared_ptr<YVMergeFile> YVTreeNodeManger::unityAPIMakeSubFile(const nlohmann::json& record,
                                                                   const std::string& fullPath,
                                                                   const std::shared_ptr<YVMergeFolder>& parent)
{
    return makeFile(record, fullPath, parent, true);
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::makeSubFolder(const nlohmann::json& record,
                                                               const std::string& fullPath,
                                                               const std::shared_ptr<YVMergeFolder>& parent)
{
    return makeFolder(record, fullPath, parent, false);
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::unityAPIMakeSubFolder(const nlohmann::json& record,
                                                                       const std::string& fullPath,
                                                                       const std::shared_ptr<YVMergeFolder>& parent)
{
    return makeFolder(record, fullPath, parent, true);
}

// Returns the node for a listed file, looked up first by name, then by key, and created only if
// both fail. Callers therefore always get a node and may pass the same record again without
// producing a duplicate.
std::shared_ptr<YVMergeFile> YVTreeNodeManger::makeFile(const nlohmann::json& record, const std::string& fullPath,
                                                        const std::shared_ptr<YVMergeFolder>& parent, bool unity)
{
    // The name comes from the path, not from the record, because for shares and team folders the
    // caller has already replaced the server's name with the local form.
    const std::string name = YVPathText::lastPathComponent(fullPath);
    const std::string key = textOf(record, "resourceKey");
    const auto date = getModifyDateFromAttributes(&record);
    const std::int64_t size = integerValue(find(record, "resourceSize"));
    const bool locked = boolValue(find(record, "isLocked"));
    auto file = parent->getFileByNameHash(name);
    if (!file && !key.empty()) {
        // The same item under another name on the server: a rename, not a second file.
        if (auto renamed = parent->getFileByResourcekeyPredicate(key)) {
            // The rename can be refused, and then the node keeps its old name. It is reused all
            // the same, since the key proves it to be the same item.
            checkWhetherNeedRename(renamed, key, name);
            file = std::move(renamed);
        }
    }
    if (file) {
        // Read before setResourceKey overwrites it; the test below needs the old key to notice a
        // change.
        const std::string previousKey = file->resourceKey();
        // All conditions are needed: the file must be an online placeholder that exists on disk,
        // and the server must have given it a new, non-empty key.
        if (file->storeState() == static_cast<std::int64_t>(YVStoreState::Online) && !key.empty() &&
            previousKey != key && file->isExist(YVExistPosition::Local)) {
            // The placeholder carries the key it is fetched by: it follows the server's new key.
            if (const auto local = file->getFullPath(YVExistPosition::Local))
                YVSharePropertyHelper::saveResourcekey(key, *local);
        }
        file->setResourceKey(key);
        file->setResourceNo(integerValue(find(record, "resourceNo")));
        file->setIsLocked(locked);
        // Passes the node's own name instead of the one in the record, so a refused rename or a
        // mere difference in case is not forced through here.
        file->setFileInfo(file->name(), size, date, static_cast<std::int64_t>(YVExistPosition::Server));
        file->setRevision(integerValue(find(record, "revision")), YVExistPosition::Server);
    } else {
        file = YVMergeFile::make();
        file->setFileInfo(name, size, date, static_cast<std::int64_t>(YVExistPosition::Server));
        file->setRevision(integerValue(find(record, "revision")), YVExistPosition::Server);
        file->setResourceKey(key);
        file->setVirusType(YVMergeFile::getVirusTypeByStringValue(text(find(record, "virus"))));
        file->setIsLocked(locked);
        file->setSyncType(parent->syncType());
        // Only a new node gets a store state; an existing one keeps what the local side has
        // established.
        file->setStoreState(listedChildStoreState(*parent));
        file->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(name));
        // The name has to be set before this call, because the parent finds its children by name.
        parent->addSubItem(file);
        mapTreeNode(file, fullPath);
    }
    // Shared by both branches, so permissions and server properties are refreshed on every listing
    // and not just on creation.
    applyServerRecord(record, file, parent, unity);
    return file;
}

// Properties come first, then the read-only state, each from the pair of setters that matches the
// record's layout. The sync type is the parent's, so a child is always read as part of the same
// sync target.
void YVTreeNodeManger::applyServerRecord(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& node,
                                         const std::shared_ptr<YVMergeFolder>& parent, bool unity)
{
    if (unity) {
        setUnityServerProperty(node, record, parent->syncType());
        setUnityReadOnly(record, node, parent);
    } else {
        setServerProperty(node, record, parent->syncType());
        setReadOnly(record, node, parent);
    }
}

// The folder counterpart of makeFile, with the same search by name, then key, then creation. It
// also works out whether the folder is a share root of the user's own.
std::shared_ptr<YVMergeFolder> YVTreeNodeManger::makeFolder(const nlohmann::json& record, const std::string& fullPath,
                                                            const std::shared_ptr<YVMergeFolder>& parent, bool unity)
{
    const std::string name = YVPathText::lastPathComponent(fullPath);
    const std::string key = textOf(record, "resourceKey");
    bool mySharedRoot = false;
    if (unity) {
        // Both fields are required: "isShareRoot" true with "shareNo" 0 or missing gives false.
        mySharedRoot = boolValue(find(record, "isShareRoot")) && integerValue(find(record, "shareNo")) != 0;
    } else if (const auto* memberShare = find(record, "memberShare"); memberShare && memberShare->is_object()) {
        mySharedRoot =
            YVSharePropertyHelper::isSharedRootFolder2(*memberShare, YVPreferences::getUserIDNum().value_or(""));
    }
    auto folder = parent->getSubFolderByNameHash(name);
    if (!folder && !key.empty()) {
        if (auto renamed = parent->getSubFolderByResourcekeyPredicate(key)) {
            checkWhetherNeedRename(renamed, key, name);
            folder = std::move(renamed);
        }
    }
    if (folder) {
        folder->setResourceKey(key);
        folder->setResourceNo(integerValue(find(record, "resourceNo")));
        folder->setExistPos(YVExistPosition::Server, true);
        // Set again on every listing, so a folder that has stopped being shared loses the mark.
        folder->setIsMySharedRootFolder(mySharedRoot);
    } else {
        folder = std::make_shared<YVMergeFolder>();
        folder->setFolderInfo(name, static_cast<std::int64_t>(YVExistPosition::Server));
        folder->setParent(parent);
        folder->setResourceKey(key);
        folder->setIsMySharedRootFolder(mySharedRoot);
        folder->setStoreState(listedChildStoreState(*parent));
        folder->setSyncType(parent->syncType());
        parent->addSubItem(folder);
        mapTreeNode(folder, fullPath);
    }
    applyServerRecord(record, folder, parent, unity);
    return folder;
}

// ---- Rename rule ----

void YVTreeNodeManger::checkWhetherNeedRename(const std::shared_ptr<YVMergeBase>& node, const std::string& withResKey,
                                              const std::string& withName)
{
    // Acts only if the key proves both sides to be the same item and the names really differ under
    // comparePath. An empty key proves nothing, so such a node is never renamed here.
    if (!node || withResKey.empty() || withName.empty() || withResKey != node->resourceKey() ||
        YVCommonDef::comparePath(withName, node->name()) == YVCommonDef::kSamePath)
        return;
    const auto parent = node->parent();
    // Only direct children of the shares root qualify; a folder deeper inside a share is renamed
    // like any other item.
    const bool topShare = node->syncType() == YVSyncTarget::Share && parent && parent->isSharedRoot() &&
                          parent->name() == kSharedFolderName;
    if (!topShare) {
        // The refusal is reported under the new path while the node keeps its old name.
        if (const auto refusal = serverload::nameRefusal(withName); refusal != kYVSyncFailCodeSuccess) {
            serverload::refuseName(
                childPath(parent ? parent->getFullPath(YVExistPosition::Server).value_or("") : "", withName),
                node->isDir(), node->syncType(), refusal, parent ? parent->resourceKey() : std::string());
            return;
        }
        markRenamed(*node, withName);
        return;
    }
    // A shared folder at the top of the shares is named by its share: ask the server for its path.
    YVNetworkError error;
    const auto info = YVNetwork::getFileInfoWithResourceKey(
        withResKey, YVResourceConfig::resourceLocationForResourceKey(withResKey, node->getRelativePath()), &error);
    // Without a path no reliable name can be built, so the node keeps its current name; a later
    // listing with the same key can try again.
    if (!info || info->resourcePath().empty()) {
        YVLogError(YVLogCategoryBuildTreeServer, "get file info for renamed share failed: {}", error.description());
        return;
    }
    auto& names = YVCommonData::sharedInstance();
    std::string newName = YVServerDataModel::returnNameBasedResourcePath(info->resourcePath(), kFolderType);
    nlohmann::json shareRecord = info->dictionary();
    // The share keeps its id through a rename: the map or the current local name tells it.
    std::string shareId = names.getShareIdWithShareNameAndID(node->name()).value_or(shareIdOfLocalName(node->name()));
    // Last resort after the name map and the local name: the id is taken from the server's own
    // record.
    if (shareId.empty())
        shareId = YVCommonData::getShareIDWithDic(shareRecord);
    // The record is completed with the new name and the id before it goes into the name map, which
    // later lookups use to turn a local name back into its share id.
    shareRecord["remoteName"] = newName;
    if (!shareId.empty())
        shareRecord["shareId"] = shareId;
    if (!newName.ends_with(kLocalizedSuffix) && !shareId.empty())
        newName += (shareId.starts_with('@') ? "" : "@") + shareId + kLocalizedSuffix;
    // Checked on the finished name, since the added id and suffix are part of what must be valid
    // locally.
    if (const auto refusal = serverload::nameRefusal(newName); refusal != kYVSyncFailCodeSuccess) {
        serverload::refuseName(childPath(parent->getFullPath(YVExistPosition::Server).value_or(""), newName), true,
                               node->syncType(), refusal);
        return;
    }
    if (YVUnicodeText::equalIgnoringCase(newName, node->name()))
        return;
    // Reached only by a rename that will be applied, so a refused or unchanged name leaves the map
    // untouched.
    names.addShareDataWithDic(shareRecord);
    markRenamed(*node, newName);
}
