// The entry of server jobs: finds the job's item in the merged tree and applies the job's event to it
// (existence and names go to the folder and file changes, permissions to their own file), and the
// refresh of a node from its server record.

#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include <nlohmann/json.hpp>

namespace {

using namespace yvdetermine;

using namespace YVServerValue;

// Compared as a whole path component in isGroupFolderAccessible; the component right after it is
// taken as the team folder's name.
constexpr const char* kGroupRootName = "Group Folder.localized";
// Joined to a drive id when the team folder has no known group id, so the id can be looked for at
// the end of the folder's name.
constexpr const char* kLocalizedSuffix = ".localized";
// applyRefreshParent leaves a known item alone when its server path has fewer components than
// this, so an item that high in the tree is not turned into a delete because the record list lacks
// it.
constexpr std::size_t kRefreshParentMinComponents = 4;

// A folder a share brings, right under the shared-folder container.
bool isShareRoot(const YVMergeFolder& folder)
{
    const auto parent = folder.parent();
    return folder.syncType() == YVSyncTarget::Share && parent && parent->isSharedRoot();
}

// Folders give false here, so callers can pass a node of either kind and use the result directly
// as the badge's lock flag.
bool isLockedFile(const YVMergeBase& node)
{
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    return file && file->isLocked();
}

// The node's own badge state with its lock flag (files) and the given link flag.
void badgeOwnState(const YVMergeBase& node, bool link)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(localPathOf(node), node.getFinderIconState(),
                                                               isLockedFile(node), link);
}

// Returns a copy, or an empty property when the node holds none. The object on the node is const,
// so a change goes copy, edit, setProperty; an edit that is not followed by setProperty is lost.
YVFileSharedProperty propertyOf(const YVMergeBase& node)
{
    const auto current = node.sharePropery();
    return current ? *current : YVFileSharedProperty();
}

void setProperty(YVMergeBase& node, YVFileSharedProperty property)
{
    node.setSharePropery(std::make_shared<const YVFileSharedProperty>(std::move(property)));
}

// Reads the property back from the node, so it has to run after setProperty or
// setServerPropertyWithServerData. A node without a property is skipped and nothing is written to
// its path.
void saveProperty(const YVMergeBase& node)
{
    const auto property = node.sharePropery();
    if (property)
        YVSharePropertyHelper::saveSharePropertyToPath(localPathOf(node), property.get());
}

// The extension's share type read again from the share property; nothing for a node without one.
void reloadShareType(YVMergeBase& node)
{
    const auto current = node.extension();
    if (!current)
        return;
    // The extension is changed on a copy and set as a new const object, in the same way as the
    // share property. The property pointer handed to the loader is null for a node that has no
    // share property.
    YVMergeExtension updated = *current;
    const auto property = node.sharePropery();
    updated.loadShareTypeWithProperty(property.get());
    node.setExtension(std::make_shared<const YVMergeExtension>(std::move(updated)));
}

// Folds two cases into one null result: the key is not found, or its value is something other than
// an object. Callers can then read fields from a non-null result without checking its type again.
const nlohmann::json* objectAt(const nlohmann::json& record, const char* key)
{
    const auto* value = find(record, key);
    return value && value->is_object() ? value : nullptr;
}

// An empty string stands for a field without usable text, so callers have to test for empty before
// using it as a key or an id.
std::string recordText(const nlohmann::json& record, const char* key)
{
    return text(find(record, key)).value_or(std::string());
}

} // namespace

// ---- Entry and dispatch ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_Server(const std::shared_ptr<YVJobInfo>& job)
{
    if (!isSyncEngineRunning(YVLogCategoryDetermineMonitor) || !job)
        return nullptr;
    // The lookup by path may find nothing, and the cases below differ in how they take that: add
    // and restore go by the job's own folder flag, since the item need not exist yet, while rename
    // and move need the item and go by its actual kind.
    const auto item = findItemWithServerPath(job->serverPath, job->syncType);
    const auto apply = [&](bool isFolder) { return isFolder ? applyJob_ServerFolder(job) : applyJob_ServerFile(job); };
    switch (job->eventType) {
    case YVChangeEvent::ServerAdd:
    case YVChangeEvent::ServerRestore:
        return apply(job->isFolder);
    case YVChangeEvent::ServerDelete:
        // When the path finds no item, the delete falls back to the resource key, which still
        // finds an item known here under another name in the same parent.
        return item ? apply(item->isDir()) : deleteByResourceKey(job);
    case YVChangeEvent::ServerRename:
    case YVChangeEvent::ServerMove:
        return item ? apply(item->isDir()) : nullptr;
    case YVChangeEvent::ServerShare:
    case YVChangeEvent::ServerCancelShare:
        // Share, ownership and link events finish their work in the handler or in a later
        // callback, so there is no node to return for them.
        applyShareChange(job, item);
        return nullptr;
    case YVChangeEvent::ServerUpdateOwnershipRead:
    case YVChangeEvent::ServerUpdateOwnershipWrite:
        applyOwnershipChange(job, item);
        return nullptr;
    case YVChangeEvent::ServerFileLock:
    case YVChangeEvent::ServerFileUnlock:
        return item && !item->isDir() ? applyJob_ServerFile(job) : nullptr;
    case YVChangeEvent::ServerFolderUpdate:
        return job->isFolder ? applyFolderUpdate(job, item) : nullptr;
    case YVChangeEvent::ServerResourceUpdate:
        return applyResourceUpdate(job, item);
    case YVChangeEvent::ServerPermissionUpdate:
        return job->isFolder ? handleServerPermissionChanage(job) : nullptr;
    case YVChangeEvent::ServerRefreshParent:
        return applyRefreshParent(job, item);
    case YVChangeEvent::ServerCreateFileLink:
        applyCreateFileLink(item);
        return nullptr;
    case YVChangeEvent::ServerDeleteFileLink:
        applyDeleteFileLink(item);
        return nullptr;
    default:
        return nullptr;
    }
}

// Resolves the parent folder from the path, then looks up the last component in it, folders before
// files. For "/docs/a.txt" the name is "a.txt": the subfolder lookup misses and the file lookup
// gives the result. A folder and a file under one name resolve to the folder. Null means that the
// parent or the name is unknown.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::findItemWithServerPath(const std::string& serverPath,
                                                                         YVSyncTarget andSyncType)
{
    const auto parent = YVTreeNodeManger::getParent(serverPath, true, andSyncType);
    if (!parent)
        return nullptr;
    if (serverPath == "/")
        return parent;
    const std::string name = lastComponent(serverPath);
    if (auto folder = parent->getSubFolderByNameHash(name))
        return folder;
    return parent->getFileByNameHash(name);
}

// Has three outcomes: a file with unsynced local edits is scheduled for upload, a folder with
// local changes below it is decided here and yields null, and other nodes are scheduled for local
// deletion. Null therefore also means that the work is already done, and callers must not schedule
// the node themselves.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::scheduleLocalDelete(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return nullptr;
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (file && file->isExist(YVExistPosition::Local) && hasUnsyncedLocalChange(*file)) {
        YVLogInfo(YVLogCategoryDetermineMqtt, "local edit kept, upload instead of delete: {}", node->getRelativePath());
        node->setSyncInfo(jobValue(YVSyncJob::Upload), stateValue(YVSyncState::Schedule));
        return node;
    }
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
    // A share root taken away goes whole: there is no share left to upload into, and the folder task keeps
    // the local work in it. Its items may also be unknown here, as listing a share already gone fails.
    if (folder && folder->isExist(YVExistPosition::Local) && !isShareRoot(*folder) && hasLocalChangeBelow(*folder)) {
        // Deleting the folder would lose what only the local side has: the decision pass's rule, with the
        // server side gone, uploads it again and decides its items one by one, handing each over.
        YVLogInfo(YVLogCategoryDetermineMqtt, "local changes below a folder gone from the server: {}",
                  node->getRelativePath());
        // The server flag has to be cleared on the folder and on everything below it before
        // determineNode runs. Otherwise the decision would be made for items that still count as
        // present on the server.
        folder->setExistPos(YVExistPosition::Server, false);
        clearServerSideBelow(*folder);
        determineNode(folder);
        return nullptr;
    }
    node->setSyncInfo(jobValue(YVSyncJob::DeleteLocal), stateValue(YVSyncState::Schedule));
    return node;
}

// Clears the flag on the files and subfolders at each depth by recursion, but not on the folder
// passed in; scheduleLocalDelete does that itself just before the call.
void YVTreeNodeDetermine::clearServerSideBelow(const YVMergeFolder& folder)
{
    folder.enumerateSubFiles([](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        file->setExistPos(YVExistPosition::Server, false);
    });
    folder.enumerateSubFolders([](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
        sub->setExistPos(YVExistPosition::Server, false);
        clearServerSideBelow(*sub);
    });
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::deleteByResourceKey(const std::shared_ptr<YVJobInfo>& job)
{
    const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType);
    if (!parent)
        return nullptr;
    std::shared_ptr<YVMergeBase> node;
    // The job's folder flag picks the lookup, as there is no item whose kind could be asked.
    if (job->isFolder)
        node = parent->getSubFolderByResourcekeyPredicate(job->resourceKey);
    else
        node = findItemFile(parent, job->resourceKey);
    if (!node)
        return nullptr;
    // The server side is marked gone before scheduling, since the item was reached by its key and
    // no other step on this path records the removal.
    node->setExistPos(YVExistPosition::Server, false);
    // Null here means that scheduleLocalDelete passed a folder with local changes to
    // determineNode. The syncing badge is then skipped, because no single job was set on this
    // node.
    if (!scheduleLocalDelete(node))
        return nullptr;
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(localPathOf(*node), kBadgeSyncing, isLockedFile(*node),
                                                               node->isLink());
    return node;
}

// ---- Shares, ownership and links ----

void YVTreeNodeDetermine::handToEngineThread(const std::shared_ptr<YVMergeBase>& node, const char* what,
                                             std::function<void(const std::shared_ptr<YVMergeBase>&)> block)
{
    const auto engine = delegate();
    if (!engine) {
        YVLogInfo(YVLogCategoryDetermine, "delegate is null, {} dropped", what);
        return;
    }
    // The queued block holds the node weakly, so waiting for the engine thread does not keep a
    // removed node alive.
    std::weak_ptr<YVMergeBase> weak = node;
    // The block copies the pointer in "what", not the text behind it. The text must outlive the
    // queued run, which string literals do.
    engine->runOnEngineThread([weak, what, block = std::move(block)] {
        // A node may still be alive because something else holds it, yet no longer belong to the
        // current tree. Both conditions are tested when the block runs, not when it is queued,
        // since the tree can change in between.
        const auto held = weak.lock();
        if (!held || !isInCurrentTree(held)) {
            YVLogInfo(YVLogCategoryDetermine, "node left the tree, {} dropped", what);
            return;
        }
        block(held);
    });
}

// Affects folders alone; a file or a missing item returns at once. A new share marks the folder
// and its icon immediately and fills in the share details when the server record arrives, so for a
// while the folder is marked as shared with its earlier property still in place.
void YVTreeNodeDetermine::applyShareChange(const std::shared_ptr<YVJobInfo>& job,
                                           const std::shared_ptr<YVMergeBase>& item)
{
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(item);
    if (!folder)
        return;
    if (job->eventType == YVChangeEvent::ServerShare) {
        folder->setIsMySharedRootFolder(true);
        YVFolderIconManager::shareFolderWithNode(folder);
        const std::string relative = folder->getRelativePath();
        YVNetwork::asyncGetFileInfoWithResourceKey(
            folder->resourceKey(), YVResourceConfig::resourceLocationForPath(relative),
            [this, folder](const nlohmann::json& dictionary) {
                // The answer is applied through handToEngineThread, so node data is changed on the
                // engine thread and not on the one that delivers the response.
                handToEngineThread(folder, "share record", [dictionary](const std::shared_ptr<YVMergeBase>& node) {
                    // A successful request can still carry something that is not an object. It is
                    // logged and dropped, leaving the folder's present property untouched.
                    if (!dictionary.is_object()) {
                        YVLogError(YVLogCategoryDetermineMonitor, "load file success, but data is incorrect: {}",
                                   dictionary.dump());
                        return;
                    }
                    // The static cast holds because the node passed back is the same folder that
                    // was handed to handToEngineThread above.
                    auto held = std::static_pointer_cast<YVMergeFolder>(node);
                    held->setServerPropertyWithServerData(dictionary);
                    saveProperty(*held);
                });
            },
            [relative](const YVNetworkError& error) {
                YVLogError(YVLogCategoryDetermineMonitor, "failed load file info for: {}\nerror: {}", relative,
                           error.description());
            });
        return;
    }
    // In a group folder the cancelled share is the link share, so the member share stays. For the
    // other sync types it is the member share that goes, together with the shared-root mark and
    // the folder's icon.
    if (job->syncType == YVSyncTarget::Group) {
        auto property = propertyOf(*folder);
        property.setLinkShare(std::nullopt);
        setProperty(*folder, std::move(property));
        return;
    }
    folder->setIsMySharedRootFolder(false);
    auto property = propertyOf(*folder);
    property.setMemberShare(std::nullopt);
    setProperty(*folder, std::move(property));
    saveProperty(*folder);
    YVFolderIconManager::setIconToDefaultWithNode(folder);
}

void YVTreeNodeDetermine::applyOwnershipChange(const std::shared_ptr<YVJobInfo>& job,
                                               const std::shared_ptr<YVMergeBase>& item)
{
    if (!item)
        return;
    const bool readOnly = job->eventType == YVChangeEvent::ServerUpdateOwnershipRead;
    auto property = propertyOf(*item);
    // The member share is a copy taken out of a copy, so the new ownership has to be put back at
    // both levels: into the property, then onto the node. Without a member share the property
    // stays as it was, while the icon, the permission and the save below still run.
    if (auto member = property.memberShare()) {
        member->setOwnership(readOnly ? "R" : "W");
        property.setMemberShare(std::move(member));
        setProperty(*item, std::move(property));
    }
    if (readOnly)
        YVFolderIconManager::setReadOnlyIcon(item);
    else
        YVFolderIconManager::setReadAndWriteIcon(item);
    YVFolderIconManager::setPermissionWithNode(item);
    saveProperty(*item);
}

// Fetches the node's record and stores its link share on the engine thread; the success callback
// runs there too, after the property is set. A failed request, a record without a link object or a
// node that left the tree ends without the callback. The property is not saved to disk here, which
// is left to the callback.
void YVTreeNodeDetermine::getShareLinkInfo(const std::shared_ptr<YVMergeBase>& node,
                                           std::function<void(const YVFileLinkShare&)> success)
{
    if (!node)
        return;
    const std::string key = node->resourceKey();
    YVNetwork::asyncGetFileInfoWithResourceKey(
        key, YVResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath()),
        [this, node, success = std::move(success)](const nlohmann::json& dictionary) {
            handToEngineThread(node, "link share", [dictionary, success](const std::shared_ptr<YVMergeBase>& held) {
                const auto* member = objectAt(dictionary, "memberShare");
                const auto* link = objectAt(dictionary, "linkShare");
                if (!link) {
                    YVLogError(YVLogCategoryDetermine, "get file info with incorrect response: {}", dictionary.dump());
                    return;
                }
                auto property = propertyOf(*held);
                // A record without a member share leaves the known one in place. refreshNode
                // differs: there a missing member share removes it.
                if (member)
                    property.setMemberShare(YVFileMemberShare::initWithDictionary(*member));
                const auto linkShare = YVFileLinkShare::initWithDictionary(*link);
                property.setLinkShare(linkShare);
                setProperty(*held, std::move(property));
                if (success)
                    success(linkShare);
            });
        },
        [](const YVNetworkError& error) {
            YVLogError(YVLogCategoryDetermine, "get file info failed!\nerror: {}", error.description());
        });
}

void YVTreeNodeDetermine::applyCreateFileLink(const std::shared_ptr<YVMergeBase>& item)
{
    if (!item)
        return;
    std::weak_ptr<YVMergeBase> weak = item;
    // The callback runs after getShareLinkInfo has set the new link share on the node, so
    // saveProperty writes the updated property. The badge's link flag can be given as true,
    // because the callback is reached only once a link record was read.
    getShareLinkInfo(item, [weak](const YVFileLinkShare&) {
        if (const auto node = weak.lock()) {
            saveProperty(*node);
            badgeOwnState(*node, true);
        }
    });
}

void YVTreeNodeDetermine::applyDeleteFileLink(const std::shared_ptr<YVMergeBase>& item)
{
    if (!item)
        return;
    // Needs no server request: dropping the link share is enough. The property is set on the node
    // before it is saved, because saveProperty reads it from there.
    auto property = propertyOf(*item);
    property.setLinkShare(std::nullopt);
    setProperty(*item, std::move(property));
    saveProperty(*item);
    badgeOwnState(*item, false);
}

// ---- Folder updates ----

bool YVTreeNodeDetermine::isGroupFolderAccessible(const std::shared_ptr<YVMergeBase>& node)
{
    // A failed request says nothing about access, so the answer is true. A false result makes
    // applyFolderUpdate schedule a local delete, and being offline must not lead to that.
    std::optional<YVError> error;
    const auto list = YVServerDataModel::getGroupRootFoldersWithError(&error);
    if (error) {
        YVLogInfo(YVLogCategoryDetermine, "group root folders unavailable, access check skipped: {}",
                  error->description());
        return true;
    }
    // The team folder that holds the node: the first component under the group root folder.
    const auto components = YVPathText::pathComponents(node->getRelativePath());
    std::string teamName;
    // The bound keeps index + 1 inside the list, also for an empty one. For components "Group
    // Folder.localized", "Sales77.localized", "docs" the team name becomes "Sales77.localized".
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        if (components[index] == kGroupRootName) {
            teamName = components[index + 1];
            break;
        }
    }
    // The path names no folder below the group root, so there is no team to check and access is
    // not denied.
    if (teamName.empty())
        return true;
    // The group id comes from the tree and may be missing when the root, the team folder or its
    // extension is not there. The comparison below then falls back to the folder's name.
    std::optional<std::string> groupId;
    if (const auto groupRoot = YVTreeNodeManger::shareManager().groupRoot()) {
        if (const auto team = groupRoot->getSubFolderByNameHash(teamName))
            if (const auto extension = team->extension())
                groupId = extension->groupId();
    }
    if (list && list->is_array()) {
        for (const auto& record : *list) {
            const std::string id = recordText(record, "collaboDriveId");
            // An empty id must be skipped: in the comparison by name it would leave just
            // ".localized" to look for, and each team folder with that suffix would match.
            if (id.empty())
                continue;
            // A known group id is compared exactly and the name is then not considered. Without
            // one, id "77" matches the team name "Sales77.localized", because it ends with
            // "77.localized".
            if (groupId && !groupId->empty() ? *groupId == id : teamName.ends_with(id + kLocalizedSuffix))
                return true;
        }
    }
    return false;
}

// Finds the folder by path, or else by resource key under the parent, and then tests in a fixed
// order: lost access, rename, plain update. Access comes first so that a folder about to be
// removed locally is not renamed or listed again. The result is null when neither lookup finds a
// folder.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyFolderUpdate(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::shared_ptr<YVMergeBase>& item)
{
    std::shared_ptr<YVMergeBase> node = item;
    if (!node) {
        if (const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType))
            node = parent->getSubFolderByResourcekeyPredicate(job->resourceKey);
    }
    // The check asks the server for the group's root folders, so it is kept to nodes of the group
    // tree. The group root itself is exempt, as it belongs to no team.
    if (node && node->syncType() == YVSyncTarget::Group && !node->isGroupRoot() && !isGroupFolderAccessible(node)) {
        YVLogInfo(YVLogCategoryDetermine, "try to update but root message room is not accessable, folder path: {}",
                  node->getRelativePath());
        return scheduleLocalDelete(node);
    }
    // A folder found by its key under a path that no longer names it was renamed on the server.
    if (auto renamed = getNodeIfHappenedRename(std::dynamic_pointer_cast<YVMergeFolder>(item), job))
        return renamed;
    if (node)
        node->setSyncJob(jobValue(YVSyncJob::ServerFolderChange));
    return node;
}

std::shared_ptr<YVMergeFolder>
YVTreeNodeDetermine::getNodeIfHappenedRename(const std::shared_ptr<YVMergeFolder>& folder,
                                             const std::shared_ptr<YVJobInfo>& info)
{
    if (!info)
        return nullptr;
    // Searches the given folder for a child with the job's key, or the parent resolved from the
    // path when no folder was given. Null from this method means that no rename was scheduled, and
    // the caller goes on with its other handling.
    const auto searched = folder ? folder : YVTreeNodeManger::getParent(info->serverPath, true, info->syncType);
    if (!searched)
        return nullptr;
    const auto child = searched->getSubFolderByResourcekeyPredicate(info->resourceKey);
    if (!child)
        return nullptr;
    const std::string newName = lastComponent(info->serverPath);
    // The same name can arrive composed or decomposed, for example "é" as one code point or as "e"
    // plus an accent. Comparing both in decomposed form keeps such a pair from being scheduled as
    // a rename.
    if (YVUnicodeText::decomposed(child->name()) == YVUnicodeText::decomposed(newName))
        return nullptr;
    // A server name that is not accepted leaves the child's name and sync state unchanged.
    if (!acceptServerName(newName, info->serverPath, true, info->syncType))
        return nullptr;
    // A rename still pending keeps the name the item has on disk.
    if (!child->orgName())
        child->setOrgName(child->name());
    // With "A" on disk, a server rename to "B" followed by one to "C" before the first has run
    // ends with name "C" and original name still "A", so the local rename starts from the name
    // that exists.
    child->setName(newName);
    child->setSyncInfo(jobValue(YVSyncJob::RenameLocal), stateValue(YVSyncState::Schedule));
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(localPathOf(*child), kBadgeSyncing, false,
                                                               child->isLink());
    return child;
}

// ---- Resource updates ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyResourceUpdate(const std::shared_ptr<YVJobInfo>& job,
                                                                      const std::shared_ptr<YVMergeBase>& item)
{
    // A folder rename is looked for before the record is fetched, because a renamed folder is not
    // found under its new path and would otherwise count as an unknown item.
    if (job->isFolder) {
        if (auto renamed = getNodeIfHappenedRename(std::dynamic_pointer_cast<YVMergeFolder>(item), job))
            return renamed;
    }
    // Marks a folder to be compared with the server again and returns it as the node to work on. A
    // null folder passes through as null, so callers need no check of their own.
    const auto folderChange = [](const std::shared_ptr<YVMergeFolder>& folder) -> std::shared_ptr<YVMergeBase> {
        if (folder)
            folder->setSyncJob(jobValue(YVSyncJob::ServerFolderChange));
        return folder;
    };
    if (!item)
        return folderChange(YVTreeNodeManger::getParent(job->serverPath, true, job->syncType));
    std::int64_t code = 0;
    const auto record = fetchFileRecord(item, &code);
    // Only the no-access code is taken as a reason to remove the local item. Other failures leave
    // the item's state open, so its parent is compared with the server instead.
    if (!record && code == serverload::kNoAccessCode)
        return scheduleLocalDelete(item);
    if (!record)
        return folderChange(item->parent());
    bool originLock = false;
    if (const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(item)) {
        const auto property = folder->sharePropery();
        // The known ownership is read before refreshNode replaces the share property; afterwards
        // old and new could no longer be told apart.
        const auto current = property && property->memberShare() ? property->memberShare()->ownership() : std::nullopt;
        const auto* member = find(*record, "memberShare");
        const auto incoming = member ? text(find(*member, "ownership")) : std::nullopt;
        // Known "W" and incoming "R" sets the folder read-only, and "R" on both sides does
        // nothing. A record without ownership always takes this branch and clears read-only, since
        // a missing value does not equal "R".
        if (!incoming || incoming != current)
            YVFileTypeManager::setFolderReadOnly(folder, incoming == "R");
    } else if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(item)) {
        // Remembered before refreshNode overwrites the lock flag, so
        // handleLockedFileReadonlyProperty receives the earlier state next to the new one.
        originLock = file->isLocked();
        // A different size means new content, which a refresh of properties cannot bring in. The
        // parent is marked instead and the record is not applied to the file here.
        if (file->getSize(YVExistPosition::Server) != integerValue(find(*record, "resourceSize")))
            return folderChange(file->parent());
        // A content change that kept the size shows in the date alone.
        const auto date = getModifyDateFromAttributes(&*record);
        const auto known = file->getDate(YVExistPosition::Server);
        // Dates are compared in whole seconds, so 10.2 s and 10.9 s count as equal and a
        // difference in precision does not look like a change. A server date with none known here
        // does count as a change; a record without a date does not.
        const auto seconds = [](auto at) {
            return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch());
        };
        if (date && (!known || seconds(*date) != seconds(*known)))
            return folderChange(file->parent());
    }
    // Reached when the content is unchanged. The lock handling and the icon follow the refresh
    // because they work from the values it sets, and null is returned as no sync job is left to
    // run.
    refreshNode(item, *record);
    handleLockedFileReadonlyProperty(item, originLock);
    YVFolderIconManager::setIconWithNode(item);
    return nullptr;
}

// Treats the record as complete for shares: a link or member share it lacks is removed from the
// node, not kept. The new state is then shown in the badge and stored in the database. A value
// that is not an object is ignored, so a bad answer cannot wipe the shares.
void YVTreeNodeDetermine::refreshNode(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& byData)
{
    if (!node || !byData.is_object())
        return;
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (file) {
        file->setIsLocked(boolValue(find(byData, "isLocked")));
        // Dates move only when nothing waits either way; a record without date never writes one.
        const auto date = find(byData, "updateDate") ? getModifyDateFromAttributes(&byData) : std::nullopt;
        if (date && mayCopyServerDate(*file, *date))
            copyServerDate(file, *date);
    }
    auto property = propertyOf(*node);
    const auto* link = find(byData, "linkShare");
    if (isPresent(link))
        property.setLinkShare(YVFileLinkShare::initWithDictionary(*link));
    else
        property.setLinkShare(std::nullopt);
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node);
    const bool personalFolder = folder && folder->syncType() == YVSyncTarget::Personal;
    if (const auto* member = find(byData, "memberShare"); isPresent(member)) {
        auto share = YVFileMemberShare::initWithDictionary(*member);
        // Uses the root flag as the record states it, before the comparison of numbers below may
        // raise it. Moving this line down would let that comparison change the mark too.
        if (personalFolder)
            folder->setIsMySharedRootFolder(share.isRoot());
        const auto* folderNo = find(*member, "permissionFolderNo");
        const auto* resourceNo = find(byData, "resourceNo");
        // When the permission comes from the folder itself, the share is a root:
        // permissionFolderNo 15 with resourceNo 15 sets the flag, while 12 with 15 leaves the
        // record's own value. Both fields must be present, so that two missing ones do not count
        // as equal.
        if (isPresent(folderNo) && isPresent(resourceNo) && integerValue(folderNo) == integerValue(resourceNo))
            share.setIsRoot(true);
        property.setMemberShare(std::move(share));
        setProperty(*node, std::move(property));
        reloadShareType(*node);
    } else {
        property.setMemberShare(std::nullopt);
        setProperty(*node, std::move(property));
        if (personalFolder)
            folder->setIsMySharedRootFolder(false);
    }
    // Reads the share type from the property on the node, so it has to come after setProperty; on
    // the local copy alone the change would not be seen.
    reloadShareType(*node);
    badgeOwnState(*node, node->isLink());
    // Files have their own save, which keeps the synced side of their row; folders are stored
    // directly.
    if (file)
        saveRowKeepingSyncedSide(file);
    else
        YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
}

// ---- Team-folder parent refresh ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyRefreshParent(const std::shared_ptr<YVJobInfo>& job,
                                                                     const std::shared_ptr<YVMergeBase>& item)
{
    // Works from the list of a group folder's children, so jobs of other sync types are ignored. A
    // known item is refreshed, or removed if the list lacks it; an unknown one is added if the
    // list has it.
    if (job->syncType != YVSyncTarget::Group)
        return nullptr;
    const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType);
    if (!parent)
        return nullptr;
    const auto extension = parent->extension();
    const auto records = YVServerDataModel::returnServerGroupSubFolderWithRsk(
        parent->resourceKey(), parent->getRelativePath(), extension ? extension->groupId() : std::nullopt);
    if (!records || !records->is_array()) {
        // Nothing is known of the folder's children: nothing may look removed.
        YVLogInfo(YVLogCategoryDetermineMonitor, "group sub folders unavailable: {}", parent->getRelativePath());
        return nullptr;
    }
    if (item) {
        // An item without a server path yields an empty string here and is then measured by the
        // same component limit.
        const auto serverPath = item->getFullPath(YVExistPosition::Server).value_or(std::string());
        if (YVPathText::pathComponents(serverPath).size() < kRefreshParentMinComponents)
            return nullptr;
        const std::string key = item->resourceKey();
        for (const auto& record : *records) {
            if (recordText(record, "resourceKey") != key)
                continue;
            // A file item stays as it is: the record's server properties are a folder's.
            if (const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(item)) {
                folder->setServerPropertyWithServerData(record);
                saveProperty(*folder);
                YVFolderIconManager::setIconWithNode(folder);
            }
            return nullptr;
        }
        // The item is known here but missing from a valid list, so the job is turned into a
        // delete. The event is changed before the handler is called, because the handler receives
        // nothing but the job. The job object is shared, so its holders see the changed event as
        // well.
        job->eventType = YVChangeEvent::ServerDelete;
        job->isHandleGroupRemovePermissionNoti = true;
        return job->isFolder ? applyJob_ServerFolder(job) : applyJob_ServerFile(job);
    }
    const std::string wantedName = lastComponent(job->serverPath);
    for (const auto& record : *records) {
        // Tested again for each record, so stopping the engine ends the search before another add
        // is started.
        if (!isSyncEngineRunning(YVLogCategoryDetermineMonitor))
            return nullptr;
        const std::string key = recordText(record, "resourceKey");
        // The empty test keeps a record without a key from matching a job that has none either.
        bool matched = !key.empty() && key == job->resourceKey;
        // A folder whose key differs may still be found by type and name, ignoring case: "Docs"
        // matches a record path ending in "docs". Files have no such fallback and need an equal
        // key.
        if (!matched && job->isFolder) {
            const auto* path = find(record, "resourcePath");
            const auto* type = find(record, "resourceType");
            matched = path && path->is_string() && type && type->is_string() && type->get<std::string>() == "folder" &&
                      YVUnicodeText::equalIgnoringCase(YVPathText::lastPathComponent(path->get<std::string>()), wantedName);
            // The job takes over the record's key, so that the add below works with the key the
            // server lists for this folder.
            if (matched)
                job->resourceKey = key;
        }
        if (matched) {
            // The first match ends the search, and the job continues as an ordinary add. If no
            // record matches, the job has no effect on the tree.
            job->eventType = YVChangeEvent::ServerAdd;
            return job->isFolder ? applyJob_ServerFolder(job) : applyJob_ServerFile(job);
        }
    }
    return nullptr;
}
