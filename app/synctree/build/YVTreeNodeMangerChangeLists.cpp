// The server side of an incremental build: folders the change lists do not name keep their last-synced
// server side, named folders are listed and merged record by record, folders new on the server are
// loaded whole; the files of the personal root, the shares at the top of the shares root and the team
// folders and shared drives are matched against their own lists.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerChangeList.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVMqttTopicCommit.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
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
using serverload::markRenamed;
using serverload::saveShareAttributes;
using serverload::textOf;

// The code given to reportBuildFailure whenever a listing this build depends on could not be read.
constexpr std::int64_t kBuildFailureChangeLoad = 7;
// Positions as integers, the form in which setFileInfo, setSize and setDate are called below;
// setExistPos and setRevision are called with either form.
constexpr auto kServer = static_cast<std::int64_t>(YVExistPosition::Server);
constexpr auto kDB = static_cast<std::int64_t>(YVExistPosition::DB);

std::string describe(const std::optional<YVError>& error)
{
    return error ? error->description() : std::string("(null)");
}

// The node's name from a resource-list record: the decomposed last component of "resourcePath"; a folder's
// path is read as ending in "/".
std::string recordName(const nlohmann::json& record)
{
    return serverload::recordName(record);
}

// A file whose upload has not finished is not on the server yet: it would be downloaded half.
bool isUploadedFile(const nlohmann::json& record)
{
    // A folder has no content to wait for, so it passes whatever "isUploaded" says.
    return textOf(record, "resourceType") == kFolderType || boolValue(find(record, "isUploaded"));
}

// The read-only state of the folder's member share, on the folder and everything in it.
void applyFolderReadOnly(const std::shared_ptr<YVMergeFolder>& folder)
{
    // Reads the share property from the node, so the caller must have stored the record's
    // properties first. The folder has to be on disk, since the state is applied there; an
    // ownership other than "R" or "W" changes nothing.
    const auto property = folder->sharePropery();
    if (!property || !property->memberShare() || !folder->isExist(YVExistPosition::Local))
        return;
    const auto& ownership = property->memberShare()->ownership();
    if (ownership == "R" || ownership == "W")
        YVFileTypeManager::setFolderReadOnly(folder, *ownership == "R");
}

// YES when the server's name is not the last-synced one: a folder renamed on disk only keeps its new name.
bool isServerRename(const std::shared_ptr<YVMergeFolder>& node, const std::string& serverName)
{
    // Compares the server's name with the database row of the node's key, not with the node's
    // name. Row "A", disk "B" and server "A" give false, and the local name "B" survives; server
    // "C" gives true. Both names are decomposed first, so an accented letter stored as one code
    // point or as two does not count as a rename. Without a database, key or row the answer is
    // true and checkWhetherNeedRename is left to decide.
    const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr();
    const std::string key = node->resourceKey();
    const auto row = facade && !key.empty() ? facade->getFileInformationDBWithResourcekey(key) : std::nullopt;
    return !row || YVUnicodeText::decomposed(serverName) != YVUnicodeText::decomposed(row->fileName());
}

} // namespace

// ---- Root files ----

void YVTreeNodeManger::loadServerRootFileChanges(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node) {
        YVLogInfo(YVLogCategoryBuildTreeServer, "is not parentFolder");
        return;
    }
    const auto records = getRootFileChangedByServer();
    if (!records) {
        // Without the list every root file would look deleted on the server.
        reportBuildFailure(kBuildFailureChangeLoad, node->getFullPath(YVExistPosition::Server),
                           YVError::errorWithDomain("get personal root file list failed", 0));
        return;
    }
    // Each record goes to the file of its name, else to the file of its key, else to a new node. A
    // root file that no record reaches gets no server side here, which is what makes it look
    // deleted on the server.
    for (const auto& record : *records) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer))
            return;
        // A record that lacks "isUploaded" is skipped, and so is one where it is false; a null
        // value is let through.
        const auto* uploaded = find(record, "isUploaded");
        if (!uploaded || (!isNull(uploaded) && !boolValue(uploaded)))
            continue;
        const std::string name = serverload::recordName(record);
        if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
            serverload::refuseName(childPath(node->getRelativePath(), name), false, YVSyncTarget::Personal, refusal,
                                   node->resourceKey());
            continue;
        }
        const std::int64_t size = integerValue(find(record, "resourceSize"));
        const auto date = getModifyDateFromAttributes(&record);
        const std::string key = textOf(record, "resourceKey");
        const bool locked = boolValue(find(record, "isLocked"));
        // A known file takes the server's malware mark too: without it a marked newer version would be
        // downloaded, where the full build's listing refuses it.
        const auto* virus = find(record, "virus");
        // A null mark leaves what the file already carries instead of clearing it.
        const auto takeVirus = [virus](YVMergeFile& file) {
            if (!isNull(virus))
                file.setVirusType(YVMergeFile::getVirusTypeByStringValue(text(virus)));
        };
        // A match by name takes over the record's key, so a file replaced on the server under the
        // same name stays one node.
        if (const auto file = node->getFileByNameHash(name)) {
            file->setFileInfo(name, size, date, kServer);
            file->setRevision(integerValue(find(record, "revision")), YVExistPosition::Server);
            file->setResourceKey(key);
            takeVirus(*file);
            file->setIsLocked(locked);
            continue;
        }
        if (const auto file = key.empty() ? nullptr : node->getFileByResourcekeyPredicate(key)) {
            file->setFileInfo(name, size, date, kServer);
            file->setRevision(integerValue(find(record, "revision")), YVExistPosition::Server);
            takeVirus(*file);
            file->setIsLocked(locked);
            // The full build's rule: renamed on the server is renamed here, also when either side's content
            // changed; the content is then decided under the server's name.
            checkWhetherNeedRename(file, key, name);
            continue;
        }
        // The node is filled in completely before addSubItem, because the parent finds its
        // children by name and key.
        auto file = YVMergeFile::make();
        file->setIsLocked(locked);
        file->setParent(node);
        file->setFileInfo(name, text(find(record, "resourceNo")), size, date, kServer);
        file->setRevision(integerValue(find(record, "revision")), YVExistPosition::Server);
        file->setResourceKey(key);
        takeVirus(*file);
        file->setSyncType(YVSyncTarget::Personal);
        file->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(name));
        node->addSubItem(file);
    }
}

// ---- Change walk ----

void YVTreeNodeManger::loadChangesFolderFileListFromServer(const std::shared_ptr<YVMergeFolder>& node,
                                                           const ChangeList* changes)
{
    if (!node) {
        YVLogInfo(YVLogCategoryBuildTreeServer, "is not parentFolder");
        return;
    }
    // From here a folder goes one of three ways: the personal root is merged from the listing at
    // hand, a changed or unsynced folder is listed, and the rest copies its last-synced state. The
    // last way still visits each subfolder, so a change deep below unchanged folders is found by
    // its own entry.
    if (!isBuildStepRunning(YVLogCategoryBuildTreeServer))
        return;
    // The personal root's change entry carries the root's own key, never "root": its folders are merged
    // from the root listing this build already holds, so additions and deletions at the top are seen.
    if (node->isPersonalRoot() && personalRootListing_) {
        node->setExistPos(YVExistPosition::Server, true);
        // Folders only, because the root's files come from loadServerRootFileChanges; merging them
        // here as well would treat them twice.
        mergeChangedListing(node, nullptr, changes, *personalRootListing_, true);
        return;
    }
    // Without a last-synced row the rows cannot stand for the server side. A folder only the disk holds
    // (new, or moved or renamed on disk: the key its file number gave it is the old place's) was matched
    // by no server record: the server's folder of that key stands at its old place, as in the full build,
    // and listing it here too would put its server side on both nodes. A folder a server record matched
    // by name (moved the same way on both sides) is listed whole, as a new server folder is.
    const bool noRow = !node->isExist(YVExistPosition::DB);
    // Local alone gives onlyOnDisk; Server without a row, with or without Local, gives unsynced;
    // with a row both are false.
    const bool onlyOnDisk = noRow && node->isExist(YVExistPosition::Local) && !node->isExist(YVExistPosition::Server);
    const bool unsynced = noRow && node->isExist(YVExistPosition::Server);
    const nlohmann::json* change = onlyOnDisk ? nullptr : queryChangesFolder(changes, node);
    // A folder without a change entry is still listed when isNeedUpdateAllFailedNode asks for it.
    // A folder only on disk is not even asked about, as its key may belong to another place.
    if (change || unsynced || (!onlyOnDisk && isNeedUpdateAllFailedNode(node))) {
        listChangedFolder(node, change, changes);
        return;
    }
    // False only for a folder on disk without a row. One with a row counts as present on the
    // server even if the disk no longer holds it, so the deletion shows as a local one.
    node->setExistPos(YVExistPosition::Server,
                      !(node->isExist(YVExistPosition::Local) && !node->isExist(YVExistPosition::DB)));
    bool needsListing = false;
    bool stopped = false;
    // The root files' server side came from their own list just before.
    if (!node->isPersonalRoot()) {
        node->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
            if (!isBuildStepRunning(YVLogCategoryBuildTreeServer)) {
                stopped = stop = true;
                return;
            }
            const bool local = file->isExist(YVExistPosition::Local);
            // On disk but never synced: the folder did not change on the server, so the file is
            // new here and has no server side to copy.
            if (local && !file->isExist(YVExistPosition::DB)) {
                file->setExistPos(YVExistPosition::Server, false);
                return;
            }
            // Without a last-synced date the row cannot stand for the server's state, so the whole
            // folder is listed instead. Files already handled in this pass have copied values,
            // which the listing replaces where it names them.
            if (local && !file->getDate(YVExistPosition::DB)) {
                needsListing = stop = true;
                return;
            }
            // Size, date and revision are copied together so that server and last-synced state
            // agree: a row at revision 7 gives server revision 7, and a difference found later can
            // only come from the disk. Files that have a row but are gone from disk pass through
            // here too.
            file->setSize(file->getSize(YVExistPosition::DB), kServer);
            file->setDate(file->getDate(YVExistPosition::DB), kServer);
            file->setRevision(file->revision(YVExistPosition::DB), kServer);
            file->setExistPos(YVExistPosition::Server, true);
        });
    }
    // After a stop some files have no server side yet, so nothing further is derived from this
    // folder.
    if (stopped)
        return;
    if (needsListing) {
        // The change is null on this path, since a folder with an entry has returned above;
        // listChangedFolder therefore makes no rename check.
        listChangedFolder(node, change, changes);
        return;
    }
    node->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer)) {
            stop = true;
            return;
        }
        loadChangesFolderFileListFromServer(sub, changes);
    });
}

// Lists one folder with a single request. Its known subfolders return to the change walk through
// mergeChangedListing and decide for themselves whether they need a request of their own.
void YVTreeNodeManger::listChangedFolder(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json* change,
                                         const ChangeList* changes)
{
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    std::optional<YVError> error;
    const auto list = YVServerDataModel::getResourceList(node->resourceKey(), node->getRelativePath(), &error);
    if (!list) {
        YVLogError(YVLogCategoryBuildTreeServer, "get resource list failed!\npath: {}\nerror: {}", serverPath,
                   describe(error));
        // Nothing has been merged at this point: the node's children keep the state they had, and
        // the build learns of the gap through the report.
        reportBuildFailure(kBuildFailureChangeLoad, serverPath, error);
        return;
    }
    node->setExistPos(YVExistPosition::Server, true);
    // A team folder or drive is named "<name><id>.localized" from its root list, never by "resourceName".
    const auto parent = node->parent();
    const bool namedByRootList = parent && (parent->isGroupRoot() || parent->isPublicRoot());
    // The rename comes before the merge because mergeChangedListing builds the children's paths
    // from this node's server path.
    if (change && !namedByRootList && isServerRename(node, textOf(*change, "resourceName")))
        checkWhetherNeedRename(node, textOf(*change, "resourceKey"), textOf(*change, "resourceName"));
    mergeChangedListing(node, change, changes, *list, false);
}

void YVTreeNodeManger::mergeChangedListing(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json*,
                                           const ChangeList* changes, const nlohmann::json& list, bool foldersOnly)
{
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    // Sends folders that already have a node back into the change walk instead of
    // loadSubFileListServer, so an unchanged subfolder is filled from its rows and costs no
    // listing.
    const FolderCallback walk = [this, changes](const std::shared_ptr<YVMergeFolder>& folder, YVSyncTarget) {
        loadChangesFolderFileListFromServer(folder, changes);
    };
    if (!list.is_array())
        return;
    for (const auto& record : list) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer))
            return;
        if (!record.is_object() || !boolValue(find(record, "isUploaded")))
            continue;
        if (foldersOnly && textOf(record, "resourceType") != kFolderType)
            continue;
        isAddCacheFolderTreeServer(node, record, serverPath, walk);
    }
}

// ---- Record merge ----

void YVTreeNodeManger::isAddCacheFolderTreeServer(const std::shared_ptr<YVMergeFolder>& parent,
                                                  const nlohmann::json& item, const std::string& parentPath)
{
    // Without a callback mergeFolderRecord goes on with loadSubFileListServer, so this form loads
    // everything below the record.
    isAddCacheFolderTreeServer(parent, item, parentPath, nullptr);
}

void YVTreeNodeManger::isAddCacheFolderTreeServer(const std::shared_ptr<YVMergeFolder>& parent,
                                                  const nlohmann::json& item, const std::string& parentPath,
                                                  const FolderCallback& calllBlock)
{
    if (!parent || !item.is_object())
        return;
    const bool isFolder = textOf(item, "resourceType") == kFolderType;
    const YVSyncTarget type = parent->syncType();
    std::string name;
    // Group records without "resourcePath" describe a team folder itself. There is no path to take
    // a name from, so it is put together from the group's name and id, with "groupFolderName" as
    // the fallback.
    if (type == YVSyncTarget::Group && !isPresent(find(item, "resourcePath"))) {
        name = YVCommonData::sharedInstance().getGroupNameAndIdWithDic(item).value_or(textOf(item, "groupFolderName"));
    } else {
        name = recordName(item);
    }
    const std::string path = childPath(parentPath, name);
    if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
        serverload::refuseName(path, isFolder, type, refusal, parent->resourceKey());
        return;
    }
    // The path is compared with the folders chosen for syncing. An unrelated one gets no node, and
    // because the descent starts from nodes, nothing below it is requested either.
    const auto relation = compareServerSyncList(path, !isFolder, type);
    if (relation == kSyncListUnrelated)
        return;
    // Only an exact match is itself a configured item, so only then is the configuration checked
    // against the record's key and path.
    if (relation == kSyncListSame)
        checkAndUpdateSyncConfig(textOf(item, "resourceKey"), path, isFolder);
    if (isFolder)
        mergeFolderRecord(parent, item, name, path, relation, calllBlock);
    else
        mergeFileRecord(parent, item, name, path, relation);
}

void YVTreeNodeManger::mergeFolderRecord(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                                         const std::string& name, const std::string& path, std::int32_t relation,
                                         const FolderCallback& calllBlock)
{
    const YVSyncTarget type = parent->syncType();
    const std::string key = textOf(item, "resourceKey");
    // The way on for folders that already had a node: the change walk when a callback is given, a
    // whole load otherwise.
    const auto load = [&](const std::shared_ptr<YVMergeFolder>& folder) {
        if (calllBlock)
            calllBlock(folder, type);
        else
            loadSubFileListServer(folder);
    };
    if (const auto folder = parent->getSubFolderByNameHash(name)) {
        // The row still names the old item: write it before the node takes the new key.
        if (!key.empty() && !folder->resourceKey().empty() && key != folder->resourceKey())
            YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(folder);
        // On disk and on the server but without a row: the store state cannot come from the
        // database, so it is read from the disk. A sparse folder becomes Online, one without that
        // mark or without a local path becomes Cache.
        if ((relation == kSyncListSame || relation == kSyncListAncestor) && folder->isExist(YVExistPosition::Local) &&
            !folder->isExist(YVExistPosition::DB)) {
            const auto local = folder->getFullPath(YVExistPosition::Local);
            folder->setStoreState(static_cast<std::int64_t>(
                local && YVSparseFileManager::isSparseFile(*local) ? YVStoreState::Online : YVStoreState::Cache));
        }
        folder->setResourceKey(key);
        // Permission withdrawn: the folder is treated as gone from the server, and leaving before
        // the load keeps its content from being requested.
        if (isNeedDeleteByPermission(item)) {
            folder->setExistPos(YVExistPosition::Server, false);
            return;
        }
        folder->setFolderInfo(name, kServer);
        // Must stay ahead of applyFolderReadOnly, which reads the ownership from the properties
        // stored here.
        setUnityServerProperty(folder, item, type);
        applyFolderReadOnly(folder);
        load(folder);
        return;
    }
    // The full build's rule: any folder of the key, also one the disk no longer holds, is the same item.
    if (const auto renamed = key.empty() ? nullptr : parent->getSubFolderByResourcekeyPredicate(key)) {
        // Renamed before the load, because the paths of everything below are built from this
        // node's server path.
        checkWhetherNeedRename(renamed, key, name);
        renamed->setExistPos(YVExistPosition::Server, true);
        load(renamed);
        return;
    }
    // A row means the folder was synced before although the parent has no node for it. Marking its
    // database side lets a folder missing on disk be told from one that is new on the server.
    const auto row = queryItemPathFromFilesinfo(path, key);
    auto folder = std::make_shared<YVMergeFolder>();
    folder->setFolderInfo(name, kServer);
    if (row) {
        folder->setStoreState(row->storeState);
        folder->setExistPos(kDB, true);
    }
    // Set after the row's state, so a parent in the Local state wins over what the database
    // remembers.
    if (parent->storeState() == static_cast<std::int64_t>(YVStoreState::Local))
        folder->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    folder->setParent(parent);
    folder->setResourceKey(key);
    folder->setResourceNo(integerValue(find(item, "resourceNo")));
    folder->setSyncType(type);
    setUnityServerProperty(folder, item, type);
    saveShareAttributes(*folder);
    parent->addSubItem(folder);
    mapTreeNode(folder, path);
    // The callback is deliberately not used. A node just made has no children, so if it had a row
    // and no change entry the change walk would take it as unchanged and leave it empty.
    loadSubFileListServer(folder);
}

void YVTreeNodeManger::mergeFileRecord(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                                       const std::string& name, const std::string& path, std::int32_t relation)
{
    const YVSyncTarget type = parent->syncType();
    const std::string key = textOf(item, "resourceKey");
    const bool locked = boolValue(find(item, "isLocked"));
    const auto date = getModifyDateFromAttributes(&item);
    const std::int64_t size = integerValue(find(item, "resourceSize"));
    const auto virus = YVMergeFile::getVirusTypeByStringValue(text(find(item, "virus")));
    const auto resourceNo = text(find(item, "resourceNo"));
    // First of four steps: name, key with equal size, key alone, new node. The name wins even if
    // the keys differ, and the node then takes the record's key.
    if (const auto file = parent->getFileByNameHash(name)) {
        file->setFileInfo(name, resourceNo, size, date, kServer);
        file->setRevision(integerValue(find(item, "revision")), YVExistPosition::Server);
        file->setResourceKey(key);
        file->setVirusType(virus);
        file->setIsLocked(locked);
        setUnityServerProperty(file, item, type);
        return;
    }
    if (const auto renamed = key.empty() ? nullptr : parent->getFileByResourcekeyPredicate(key);
        renamed && renamed->isSame(1, 4) && renamed->getSize(YVExistPosition::DB) == size) {
        checkWhetherNeedRename(renamed, key, name);
        if (relation == kSyncListSame)
            renamed->setResourceNo(integerValue(find(item, "resourceNo")));
        // The values are set one by one because setFileInfo would also need a name, and the name
        // was settled by the rename check just before.
        renamed->setSize(size, kServer);
        renamed->setDate(date, kServer);
        renamed->setRevision(integerValue(find(item, "revision")), kServer);
        renamed->setExistPos(YVExistPosition::Server, true);
        renamed->setVirusType(virus);
        setUnityServerProperty(renamed, item, type);
        renamed->setIsLocked(locked);
        return;
    }
    // The full build's rule: a file of the key that changed or left the disk is still the same item.
    if (const auto known = key.empty() ? nullptr : parent->getFileByResourcekeyPredicate(key)) {
        checkWhetherNeedRename(known, key, name);
        // Reads the name back from the node after the check, so the server's size and date are
        // stored without undoing its decision.
        known->setFileInfo(known->name(), resourceNo, size, date, kServer);
        known->setRevision(integerValue(find(item, "revision")), YVExistPosition::Server);
        known->setVirusType(virus);
        known->setIsLocked(locked);
        setUnityServerProperty(known, item, type);
        return;
    }
    auto file = YVMergeFile::make();
    file->setParent(parent);
    file->setFileInfo(name, resourceNo, size, date, kServer);
    file->setRevision(integerValue(find(item, "revision")), YVExistPosition::Server);
    // The last-synced side is rebuilt from the row so that three states can be compared. Row
    // revision 3 against record revision 5 shows a newer server version, and a file absent from
    // disk can be told from one the server has just gained.
    if (const auto row = queryItemPathFromFilesinfo(path, key)) {
        file->setStoreState(row->storeState);
        file->setSize(row->fileSize, kDB);
        file->setDate(YVCommonTool::rowStringToDate(row->fileTime), kDB);
        file->setRevision(row->revision, kDB);
        file->setExistPos(kDB, true);
    } else if (relation != kSyncListSame && parent->storeState() == static_cast<std::int64_t>(YVStoreState::Local)) {
        // With no row the file inherits the parent's Local state, unless the file itself is the
        // selected item.
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    }
    file->setResourceKey(key);
    file->setVirusType(virus);
    file->setIsLocked(locked);
    file->setSyncType(type);
    setUnityServerProperty(file, item, type);
    file->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(name));
    parent->addSubItem(file);
}

// ---- Whole-folder load ----

void YVTreeNodeManger::loadSubFileListServer(const std::shared_ptr<YVMergeFolder>& node)
{
    // Loads a sub-tree with one request per folder: each record goes through
    // isAddCacheFolderTreeServer, and for a folder mergeFolderRecord returns here. The recursion
    // ends at folders that hold no further ones.
    if (!node || !isBuildStepRunning(YVLogCategoryBuildTreeServer))
        return;
    std::optional<YVError> error;
    const auto list = YVServerDataModel::getResourceList(node->resourceKey(), node->getRelativePath(), &error);
    const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    if (!list) {
        YVLogError(YVLogCategoryBuildTreeServer, "get resource list failed!\npath: {}\nerror: {}",
                   node->getRelativePath(), describe(error));
        // Only this folder's branch ends here; the caller goes on with its next record, and the
        // report tells the build that a part is missing.
        reportBuildFailure(kBuildFailureChangeLoad, serverPath, error);
        return;
    }
    for (const auto& record : *list) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer))
            return;
        if (!record.is_object() || !isUploadedFile(record))
            continue;
        isAddCacheFolderTreeServer(node, record, serverPath);
    }
}

// ---- Team folders and shared drives ----

void YVTreeNodeManger::loadChangesForRootGroupAndPublicFromServer(const std::shared_ptr<YVMergeFolder>& node,
                                                                  const ChangeList* changes)
{
    if (!node) {
        YVLogInfo(YVLogCategoryBuildTreeServer, "is not parentFolder");
        return;
    }
    if (!isBuildStepRunning(YVLogCategoryBuildTreeServer))
        return;
    // Any node that is not the group root is handled as the root of shared drives, so callers must
    // pass one of these two.
    const bool isPublic = !node->isGroupRoot();
    std::optional<YVError> error;
    const auto list = isPublic ? YVServerDataModel::getPublicRootFoldersWithError(&error)
                               : YVServerDataModel::getGroupRootFoldersWithError(&error);
    // Left before a child is touched. Going on without the list would clear the server side of
    // each child below and make the team folders look deleted.
    if (error || !list || !list->is_array()) {
        YVLogError(YVLogCategoryBuildTreeServer, "get group/public root folder list failed: {}", describe(error));
        reportBuildFailure(kBuildFailureChangeLoad, node->getFullPath(YVExistPosition::Local), error);
        return;
    }
    node->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool& stop) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer)) {
            stop = true;
            return;
        }
        // The content is walked first, because this walk also sets the child's own server side
        // from its row; the root list then has the last word.
        loadChangesFolderFileListFromServer(child, changes);
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer)) {
            stop = true;
            return;
        }
        // Cleared and set again only by a record with the child's key. A team folder removed on
        // the server is marked present by the walk, cleared here, matched by no record, and so
        // ends as deleted.
        child->setExistPos(YVExistPosition::Server, false);
        for (const auto& record : *list) {
            if (!record.is_object() || child->resourceKey().empty() ||
                textOf(record, "resourceKey") != child->resourceKey())
                continue;
            child->setExistPos(YVExistPosition::Server, true);
            const std::string display = textOf(record, isPublic ? "name" : "groupFolderName");
            if (display.empty())
                continue;
            const std::string groupId = textOf(record, "groupId");
            // A display name "Design" with group id "42" gives "Design42.localized", the form the
            // child's name is compared with. A difference in case alone is not a rename.
            const std::string name = display + groupId + kLocalizedSuffix;
            if (YVUnicodeText::equalIgnoringCase(name, child->name()))
                continue;
            const std::string serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
            if (const auto refusal = serverload::nameRefusal(name); refusal != kYVSyncFailCodeSuccess) {
                serverload::refuseName(childPath(serverPath, name), true, node->syncType(), refusal);
                continue;
            }
            // Re-keyed under the new name, so that lookups by name find the team folder again.
            node->removeSubItem(child);
            markRenamed(*child, name);
            node->addSubItem(child);
            YVCommonData::sharedInstance().addGroupDataWithDic(record);
            // The path is read after the rename, so the topic is registered under the folder's new
            // place.
            YVMqttTopicCommit::updateTopicInfo(
                YVDriveTopic{groupId, child->getFullPath(YVExistPosition::Server).value_or(std::string())});
        }
    });
}

// ---- Shares at the top of the shares root ----

void YVTreeNodeManger::checkSharedRootChanges(const std::shared_ptr<YVMergeFolder>& node)
{
    // Must run after the walk that sets the shares' server sides, since children without one are
    // passed over. It refreshes properties, read-only state and name of the shares that remain.
    if (!node || !node->isSharedRoot() || !isBuildStepRunning(YVLogCategoryBuildTreeServer))
        return;
    const auto list = YVServerDataModel::getShareFolderAllFiles({});
    // Without the list the shares keep the state they have; no child is marked as deleted here.
    if (!list || !list->is_array())
        return;
    auto& names = YVCommonData::sharedInstance();
    node->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool& stop) {
        if (!isBuildStepRunning(YVLogCategoryBuildTreeServer)) {
            stop = true;
            return;
        }
        if (!child->isExist(YVExistPosition::Server))
            return;
        for (const auto& record : *list) {
            if (!record.is_object() || child->resourceKey().empty() ||
                textOf(record, "resourceKey") != child->resourceKey())
                continue;
            // Done for each matching record, also when the name is unchanged, so a change of
            // rights alone reaches the node.
            setServerProperty(child, record, YVSyncTarget::Share);
            if (const auto local = child->getFullPath(YVExistPosition::Local);
                local && child->isExist(YVExistPosition::Local)) {
                const auto* memberShare = find(record, "memberShare");
                // The flag is true only for ownership "R". Any other value, or a record without
                // "memberShare", passes false and so lifts an earlier read-only state.
                YVFileTypeManager::setPath(*local, memberShare && text(find(*memberShare, "ownership")) == "R");
            }
            // The share's local name: its display name and share id, as the full build names it.
            const auto newName = names.getShareNameAndIDWithDic(record);
            // No usable name, or one that differs only in case, leaves the child as it is;
            // properties and read-only state are already updated by then.
            if (!newName || newName->empty() || YVUnicodeText::equalIgnoringCase(*newName, child->name()))
                continue;
            if (const auto refusal = serverload::nameRefusal(*newName); refusal != kYVSyncFailCodeSuccess) {
                serverload::refuseName(childPath(node->getFullPath(YVExistPosition::Server).value_or(""), *newName),
                                       true, YVSyncTarget::Share, refusal);
                continue;
            }
            names.addShareDataWithDic(record);
            markRenamed(*child, *newName);
        }
    });
}
