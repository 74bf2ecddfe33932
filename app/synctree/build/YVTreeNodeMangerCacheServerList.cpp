// The bulk load of a selected folder: every folder of its sub-tree in one paged list, their files 100
// folders a request, both cached by key and linked by parent key, then turned into nodes top-down.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCacheItemObject.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVTreeNode.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace YVServerValue;
using serverload::childPath;
using serverload::saveShareAttributes;
using serverload::textOf;

constexpr std::size_t kFileBatch = 100;

// The keys as one text for the failure log of getAllSubFiles: "a" and "b" give "a,b", and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& keys)
{
    std::string text;
    for (const auto& key : keys) {
        if (!text.empty())
            text += ",";
        text += key;
    }
    return text;
}

} // namespace

// Works in two phases: the whole listing is cached first, and nodes are touched only when that
// succeeded, so a request that fails halfway cannot leave a tree with half of its server side. The
// cache is still filled when this returns after a success; the next call to cacheSubfolderAndFiles
// empties it before loading again.
void YVTreeNodeManger::loadCurrentFolderAllChildren(const std::shared_ptr<YVMergeFolder>& node,
                                                    const LoadFailure& failure)
{
    if (!node)
        return;
    std::optional<YVError> error;
    if (cacheSubfolderAndFiles(node->resourceKey(), node->getRelativePath(), &error)) {
        loadCacheServerList(node);
        return;
    }
    // A stopped engine makes the caching return false as well. That says nothing about the folder,
    // so it is neither marked nor reported.
    if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return;
    // Whatever stands below a folder that could not be read stays as it is: nothing there looks deleted.
    serverload::markSideUnknown(node);
    if (!failure)
        return;
    // The error handed over points into a local of this call, so the callback must copy what it
    // wants to keep. It is null when the load failed without giving an error.
    failure(node, false, error ? &*error : nullptr);
    // Of the errors only "no access" and "does not exist" are facts about the folder itself; just
    // these two are written as a fail detail, shown in Finder and set as the node's state. Any
    // other error ends with the callback.
    if (!error || (error->code != serverload::kNoAccessCode && error->code != serverload::kNotExistCode))
        return;
    YVSyncDataBaseMgr::addFailDetail(node, 0,
                                     error->code == serverload::kNoAccessCode ? serverload::kFailCodeNoAccess
                                                                              : serverload::kFailCodeNotExist);
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(
        node->getFullPath(YVExistPosition::Local).value_or(node->getRelativePath()), serverload::kFinderStatusFailed,
        false, false);
    node->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Fail));
}

// Emptied before the load so that records of an earlier folder cannot mix with this one, and again
// after a failure: when the folder list arrives but a file request fails, the folders are already
// cached and would otherwise stay behind as a listing without files.
bool YVTreeNodeManger::cacheSubfolderAndFiles(const std::string& resourceKey, const std::string& path,
                                              std::optional<YVError>* error)
{
    releaseCacheData();
    const bool cached = cacheFolderAndFilesWithResourcekey(resourceKey, path, error);
    if (!cached)
        releaseCacheData();
    return cached;
}

// The folder list must come first because its keys are what the file requests ask for. Files enter
// the cache only after the last batch has arrived. A false result with an empty error means that
// the engine stopped.
bool YVTreeNodeManger::cacheFolderAndFilesWithResourcekey(const std::string& resourceKey, const std::string& path,
                                                          std::optional<YVError>* error)
{
    YVNetworkError folderError;
    auto folders = YVNetwork::getAllSubFoldersListWithResourceKey(resourceKey, path, &folderError);
    if (!folders) {
        if (error)
            *error = folderError.error;
        return false;
    }
    if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
        return false;
    cacheServerFolder(*folders);
    auto keys = returnResourcekey(&*folders);
    // The files of the requested folder are listed only if its key is among the keys sent, so a
    // list that does not name it needs one of the two repairs below.
    if (std::find(keys.begin(), keys.end(), resourceKey) == keys.end()) {
        // The drive's root comes back under its own key when it was asked for by an alias ("root").
        const auto driveRoot = std::find_if(folders->begin(), folders->end(), [](const nlohmann::json& record) {
            return textOf(record, "resourcePath") == "/";
        });
        if (driveRoot != folders->end()) {
            // Both keys share one set of children, so the files cached later are found under either.
            const std::string realKey = textOf(*driveRoot, "resourceKey");
            if (!relationServerItems)
                relationServerItems = std::make_shared<YVTreeNode<std::string, std::string>>();
            // cacheServerFolder may already have linked the top folders under the real key; that
            // set is reused so they are not lost. If "root" was asked for and the record of "/"
            // has key K, a lookup of "root" then yields the children of K. The alias is not added
            // to the keys, since K is already there and stands for the same folder.
            auto children = relationServerItems->getNodeObjectForKey(realKey);
            if (!children) {
                children = std::make_shared<YVTreeNode<std::string, std::string>::ValueSet>();
                relationServerItems->setNodeValues(children, realKey);
            }
            relationServerItems->setNodeValues(children, resourceKey);
        } else {
            // The selected folder's own files belong to the load whether or not the folder list names it.
            keys.insert(keys.begin(), resourceKey);
        }
    }
    std::optional<YVError> fileError;
    const auto files = getAllSubFiles(keys, path, &fileError);
    // An empty vector alone proves no failure, because folders without files give one too. The
    // error is therefore tested, and the engine once more, before anything is cached.
    if (fileError || !isSyncEngineRunning(YVLogCategoryBuildTreeServer)) {
        if (error)
            *error = fileError;
        return false;
    }
    cahceServerFile(files);
    return true;
}

// The location is worked out once from the selected folder's path and serves each batch. One
// failed batch discards what earlier batches brought, so the caller gets the complete list or
// none. Without keys no request is sent.
std::vector<nlohmann::json> YVTreeNodeManger::getAllSubFiles(const std::vector<std::string>& keys,
                                                             const std::string& path, std::optional<YVError>* error)
{
    std::vector<nlohmann::json> files;
    const auto location = YVResourceConfig::resourceLocationForPath(path);
    for (std::size_t start = 0; start < keys.size(); start += kFileBatch) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer)) {
            // A stopped engine ends the load as a failure: a part of the files is no listing.
            if (error)
                *error = YVError::errorWithDomain("engine is not running", 0);
            return {};
        }
        // With 250 keys the batches cover positions 0 to 99, 100 to 199 and 200 to 249; the
        // minimum keeps the last end from running past the vector.
        const std::vector<std::string> batch(
            keys.begin() + static_cast<std::ptrdiff_t>(start),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), start + kFileBatch)));
        YVNetworkError batchError;
        const auto page = YVNetwork::getAllSubFiles(location, batch, &batchError);
        if (!page) {
            YVLogInfo(YVLogCategoryBuildTreeServer, "file/list failed!\nkeys: {}\nerror: {}", joined(batch),
                      batchError.description());
            if (error)
                *error = batchError.error;
            return {};
        }
        files.insert(files.end(), page->begin(), page->end());
    }
    return files;
}

// Reads nothing but the record's own key and its parent's key, which is why cahceServerFile can
// send file records through it too. A record without its own key is dropped by both calls; one
// without a parent key is cached but linked to nothing, so the top-down walk does not reach it
// through a parent. A stop leaves the cache partly filled, and the walk tests the engine again
// before it uses a record.
void YVTreeNodeManger::cacheServerFolder(const std::vector<nlohmann::json>& records)
{
    for (const auto& record : records) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        const std::string key = textOf(record, "resourceKey");
        addCacheItem(record, key);
        addRelationCacheItem(key, textOf(record, "parentResourceKey"));
    }
}

void YVTreeNodeManger::cahceServerFile(const std::vector<nlohmann::json>& records)
{
    cacheServerFolder(records);
}

// Stores a copy of the record, because the vectors it comes from are locals of the load and are
// gone by the time the nodes are built.
void YVTreeNodeManger::addCacheItem(const nlohmann::json& record, const std::string& forkey)
{
    if (forkey.empty())
        return;
    if (!serverItems)
        serverItems = std::make_shared<YVCacheItemObject<nlohmann::json>>();
    serverItems->cache(std::make_shared<nlohmann::json>(record), forkey);
}

// The second argument is the parent: the child's key is added to the set held under it, the set
// getCacheSubItemtWithResourceKey reads later.
void YVTreeNodeManger::addRelationCacheItem(const std::string& childKey, const std::string& forkey)
{
    if (childKey.empty() || forkey.empty())
        return;
    if (!relationServerItems)
        relationServerItems = std::make_shared<YVTreeNode<std::string, std::string>>();
    relationServerItems->setNodeValue(childKey, forkey);
}

// Keeps the order of the records and leaves out those without a key, since an empty key would name
// no folder in a file request.
std::vector<std::string> YVTreeNodeManger::returnResourcekey(const std::vector<nlohmann::json>* records)
{
    std::vector<std::string> keys;
    if (!records)
        return keys;
    for (const auto& record : *records)
        if (auto key = textOf(record, "resourceKey"); !key.empty())
            keys.push_back(std::move(key));
    return keys;
}

// Joins the two maps: the relation gives the child keys, the item cache their records. A key that
// is linked but has no cached record is left out, so callers may dereference what they get.
std::vector<std::shared_ptr<nlohmann::json>>
YVTreeNodeManger::getCacheSubItemtWithResourceKey(const std::string& resourceKey) const
{
    std::vector<std::shared_ptr<nlohmann::json>> children;
    if (!relationServerItems || !serverItems)
        return children;
    const auto keys = relationServerItems->getNodeObjectForKey(resourceKey);
    if (!keys)
        return children;
    // Sorting makes the merge order independent of how the set iterates; two records that compete
    // for one name are then taken in the same order on every run.
    std::vector<std::string> ordered(keys->begin(), keys->end());
    std::sort(ordered.begin(), ordered.end());
    for (const auto& key : ordered)
        if (auto record = serverItems->getValueForkey(key))
            children.push_back(std::move(record));
    return children;
}

void YVTreeNodeManger::releaseCacheData()
{
    if (serverItems)
        serverItems->clear();
    if (relationServerItems)
        relationServerItems->removeAllObjects();
}

// Calls addCacheListIntoTree for each child record, which calls back here for folders, so the
// sub-tree is walked depth first from the cache without further requests. A folder with no linked
// children ends the descent.
void YVTreeNodeManger::loadCacheServerList(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    const std::string parentPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    for (const auto& record : getCacheSubItemtWithResourceKey(node->resourceKey())) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeServer))
            return;
        addCacheListIntoTree(node, *record, parentPath);
    }
}

// A record with "resourceSize" is taken as a file, one without as a folder. Both kinds look for an
// existing node by name, then by key, and make a new one last. The parent must not be null.
void YVTreeNodeManger::addCacheListIntoTree(const std::shared_ptr<YVMergeFolder>& parent,
                                            const nlohmann::json& cacheItem, const std::string& parentPath)
{
    const std::string key = textOf(cacheItem, "resourceKey");
    const YVSyncTarget type = parent->syncType();
    if (isPresent(find(cacheItem, "resourceSize"))) {
        // Left before any node is touched, so a local file of the same name does not gain a server
        // side from an unfinished upload.
        if (!boolValue(find(cacheItem, "isUploaded")))
            return;
        const std::string name = textOf(cacheItem, "resourceName");
        const std::string path = childPath(parentPath, name);
        if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
            serverload::refuseName(path, false, type, refusal, parent->resourceKey());
            return;
        }
        const auto date = getModifyDateFromAttributes(&cacheItem);
        const std::int64_t size = integerValue(find(cacheItem, "resourceSize"));
        const auto virus = YVMergeFile::getVirusTypeByStringValue(text(find(cacheItem, "virus")));
        const bool locked = boolValue(find(cacheItem, "isLocked"));
        // The name decides before the key: a file deleted and uploaded again under the same name
        // has a new key, and the node found by name simply takes it over.
        if (const auto file = parent->getFileByNameHash(name)) {
            file->setFileInfo(name, text(find(cacheItem, "resourceNo")), size, date,
                              static_cast<std::int64_t>(YVExistPosition::Server));
            file->setRevision(integerValue(find(cacheItem, "revision")), YVExistPosition::Server);
            file->setResourceKey(key);
            file->setVirusType(virus);
            file->setIsLocked(locked);
            return;
        }
        const auto renamed = key.empty() ? nullptr : parent->getFileByResourcekeyPredicate(key);
        // The key alone does not make a rename here: the last-synced size must also equal the
        // server's. With 2048 bytes on both sides the node is kept; with 2048 and 2050 the record
        // goes on to makeSubFile.
        if (renamed && renamed->isSame(1, 4) && renamed->getSize(YVExistPosition::DB) == size) {
            checkWhetherNeedRename(renamed, key, name);
            // Passes the node's own name, read after checkWhetherNeedRename, so that filling in
            // the server side does not overwrite the name that check settled on.
            renamed->setFileInfo(renamed->name(), size, date, static_cast<std::int64_t>(YVExistPosition::Server));
            renamed->setRevision(integerValue(find(cacheItem, "revision")), YVExistPosition::Server);
            renamed->setIsLocked(locked);
            renamed->setVirusType(virus);
            setServerProperty(renamed, cacheItem, type);
            saveShareAttributes(*renamed);
            return;
        }
        saveShareAttributes(*makeSubFile(cacheItem, path, parent));
        return;
    }
    // Permission is judged on the "memberShare" object when there is one, otherwise on the record
    // itself. The record of "/" is a root and no child of the parent. Returning here also leaves
    // out the whole sub-tree, because the descent starts at the end of this method.
    if (isNeedDeleteByPermission(find(cacheItem, "memberShare") ? *find(cacheItem, "memberShare") : cacheItem) ||
        textOf(cacheItem, "resourcePath") == "/")
        return;
    const std::string name = serverload::recordName(cacheItem);
    const std::string path = childPath(parentPath, name);
    if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
        serverload::refuseName(path, true, type, refusal, parent->resourceKey());
        return;
    }
    std::shared_ptr<YVMergeFolder> folder = parent->getSubFolderByNameHash(name);
    if (folder) {
        folder->setResourceKey(key);
        folder->setResourceNo(integerValue(find(cacheItem, "resourceNo")));
        folder->setExistPos(YVExistPosition::Server, true);
        setServerProperty(folder, cacheItem, type);
        saveShareAttributes(*folder);
        if (const auto property = folder->sharePropery();
            property && property->memberShare() && folder->isExist(YVExistPosition::Local)) {
            // Only "R" and "W" change the state on disk. Another value, or none, leaves the folder
            // as it is, and the comparison also guarantees a value before it is dereferenced.
            const auto& ownership = property->memberShare()->ownership();
            if (ownership == "R" || ownership == "W")
                YVFileTypeManager::setFolderReadOnly(folder, *ownership == "R");
        }
    } else if ((folder = key.empty() ? nullptr : parent->getSubFolderByResourcekeyPredicate(key))) {
        // Has to run before the descent, which builds the children's paths from this folder's
        // server path.
        checkWhetherNeedRename(folder, key, name);
        folder->setExistPos(YVExistPosition::Server, true);
    } else {
        folder = makeSubFolder(cacheItem, path, parent);
        saveShareAttributes(*folder);
    }
    // Comes last because the descent looks up the children by this folder's resource key and
    // merges them into its existing nodes.
    loadCacheServerList(folder);
}
