// The small helpers the executor's tasks share: server answers applied to nodes, nodes moved in the tree,
// rows and badges of subtrees, placeholders and open-with attributes removed, clean-up after a refused
// rename, and the follow-up jobs handed to the engine after the task.
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVDispatchSyncActionServerOpsSupport.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVJsonInteger.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVServerResult.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <charconv>

using namespace yvserverops;

namespace {

constexpr std::uint16_t kFailedBadge = 16;
constexpr std::uint16_t kSyncingBadge = 64;
// finderMenuTask's action for keeping an item on the disk.
constexpr std::int64_t kKeepLocalAction = 0;

void setJobKeepingFailedItem(YVMergeBase& node, YVSyncJob job, YVSyncState state)
{
    yvdetermine::setJobAndState(node, job, state);
}

// Leaves the node with its local side only. The cast yields null for a folder, so the two sizes
// are zeroed for files alone.
void dropServerSide(YVMergeBase& node)
{
    node.setExistPos(YVExistPosition::Server, false);
    node.setExistPos(YVExistPosition::DB, false);
    if (auto* file = dynamic_cast<YVMergeFile*>(&node)) {
        file->setSize(0, static_cast<std::int64_t>(YVExistPosition::Server));
        file->setSize(0, static_cast<std::int64_t>(YVExistPosition::DB));
    }
}

// Runs asynchronously, so the calling task does not wait for addJobToSyncEngine. The closure holds
// its own reference, which keeps the job alive until the queue gets to it.
void handToEngine(std::shared_ptr<YVJobInfo> job)
{
    platform::DispatchQueue::global().async(
        [job = std::move(job)] { YVCoreSyncController::sharedInstance().addJobToSyncEngine(job); });
}

} // namespace

namespace yvserverops {

// The badge shows a lock only when withLock is set and the node is a file: in every other case the
// pointer is null and the item goes out as unlocked.
void sendNodeBadge(const std::shared_ptr<YVMergeBase>& node, bool withLock)
{
    const auto* file = withLock ? dynamic_cast<const YVMergeFile*>(node.get()) : nullptr;
    sendBadge(localPathOf(*node), node->getFinderIconState(), file && file->isLocked(), node->isLink());
}

// Climbs the parents to the nearest root node and returns its local path. A node whose chain ends
// without a root, or whose root has no local path, gets the sync root from the preferences
// instead.
std::string syncRootOf(const std::shared_ptr<YVMergeBase>& node)
{
    std::shared_ptr<YVMergeBase> top = node;
    while (top && !top->isRoot())
        top = top->parent();
    if (top) {
        if (auto path = top->getFullPath(YVExistPosition::Local); path && !path->empty())
            return *path;
    }
    return YVPreferences::getLocationSyncRootPath();
}

} // namespace yvserverops

// Settles a whole subtree as gone from the server: the folder, its files, then each subfolder by
// recursion, with no job left and the state Success. Of the existence flags only the server one is
// cleared here.
void YVDispatchSyncAction::setServerRemoveStatus(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    setJobKeepingFailedItem(*node, YVSyncJob::NoJob, YVSyncState::Success);
    node->setExistPos(YVExistPosition::Server, false);
    node->enumerateSubFiles([](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        setJobKeepingFailedItem(*file, YVSyncJob::NoJob, YVSyncState::Success);
        file->setExistPos(YVExistPosition::Server, false);
    });
    node->enumerateSubFolders([this](const std::string&, const std::shared_ptr<YVMergeFolder>& folder, bool&) {
        setServerRemoveStatus(folder);
    });
}

void YVDispatchSyncAction::addJobForStore(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    std::string path = localPathOf(*node);
    // This check must come before the slash is added: an empty folder path would otherwise become
    // "/", the root of the disk.
    if (path.empty())
        return;
    // A trailing slash tells a folder from a file in the path handed over, so "/r/Docs" goes out
    // as "/r/Docs/".
    if (node->isDir())
        path.push_back('/');
    platform::DispatchQueue::global().async(
        [path = std::move(path)] { YVCoreSyncController::finderMenuTask(path, kKeepLocalAction); });
}

// Everything the job needs is copied from the node here, before the hand-over, so later changes to
// the node do not reach it. A node without a server path yields a job with an empty one.
void YVDispatchSyncAction::addJobForDownload(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    auto job = std::make_shared<YVJobInfo>();
    job->serverPath = node->getFullPath(YVExistPosition::Server).value_or(std::string());
    job->resourceKey = node->resourceKey();
    job->isFolder = node->isDir();
    job->eventType = YVChangeEvent::ServerAdd;
    job->syncType = node->syncType();
    handToEngine(std::move(job));
}

// Must run while the node still has its destination parent, since moveNode clears it; without one
// the upload is logged and dropped.
void YVDispatchSyncAction::addjobForLocalUpload(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    const auto destination = node->destParent();
    if (!destination) {
        YVLogError(YVLogCategorySyncAction, "no destination folder for the upload of {}", node->getRelativePath());
        return;
    }
    auto job = std::make_shared<YVJobInfo>();
    // For this event serverPath carries the local path where the item stands now, and localPath
    // the place it is bound for: "a.txt" going to "/r/Docs" gets "/r/Docs/a.txt". The sync type is
    // the destination's, not the node's.
    job->serverPath = localPathOf(*node);
    job->localPath = localPathOf(*destination) + "/" + node->name();
    job->isFolder = node->isDir();
    job->eventType = YVChangeEvent::LocalAdd;
    job->syncType = destination->syncType();
    handToEngine(std::move(job));
}

// Carries out the pending move in the tree: clears a same-named item from the destination, takes
// the node out of its old folder, adds it to the new one and drops the destination mark. The tree
// lock is held throughout, so other holders of the lock never see the node half moved. Without a
// destination the node comes back unchanged.
std::shared_ptr<YVMergeBase> YVDispatchSyncAction::moveNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return node;
    std::lock_guard tree(YVTreeNodeManger::shareManager().treeLock());
    const auto destination = node->destParent();
    if (!destination)
        return node;
    destination->setIsAddIntoQueue(false);
    const auto oldParent = node->parent();
    const std::string name = node->name();
    if (node->isDir()) {
        if (auto sameName = destination->getSubFolderByNameHash(name); sameName && sameName != node)
            destination->removeSubItem(sameName);
    } else if (auto sameName = destination->getFileByNameHash(name); sameName && sameName != node) {
        // The file takes over the lock state of the one it replaces, which has to be read before
        // that one leaves the tree.
        if (auto file = std::dynamic_pointer_cast<YVMergeFile>(node))
            file->setIsLocked(sameName->isLocked());
        destination->removeSubItem(sameName);
    }
    if (oldParent && oldParent != destination) {
        // The old folder may still keep the node under the name it had before a rename.
        const auto entryIs = [&](const std::string& key) {
            // Compares the node itself, not just the name, so another item that holds the same
            // name in the old folder is never removed by mistake.
            return node->isDir() ? oldParent->getSubFolderByNameHash(key) == node
                                 : oldParent->getFileByNameHash(key) == node;
        };
        const auto orgName = node->orgName();
        // For a node renamed from "a.txt" to "b.txt" the old folder may still list it under
        // "a.txt". Its entry is first moved to "b.txt", after which the check below finds it and
        // the removal goes through.
        if (!entryIs(name) && orgName && entryIs(*orgName))
            oldParent->updateSubNodeName(node, *orgName, name);
        if (entryIs(name))
            oldParent->removeSubItem(node);
    }
    destination->addSubItem(node);
    node->setDestParent(nullptr);
    // Only a destination in the Local store state passes that state on; otherwise the node keeps
    // its own.
    if (isStore(*destination, YVStoreState::Local))
        node->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    return node;
}

// Reads the "result" object inside the answer and applies its two fields independently. A
// resourceKey that is missing, empty or not a string leaves the old key in place, and a resourceNo
// that gives no integer leaves the old number.
void YVDispatchSyncAction::changeNode(const std::shared_ptr<YVMergeBase>& node, const YVServerResult& andData)
{
    if (!node || !andData.result().is_object())
        return;
    const auto entry = andData.result().find("result");
    if (entry == andData.result().end() || !entry->is_object())
        return;
    if (const auto key = entry->find("resourceKey");
        key != entry->end() && key->is_string() && !key->get_ref<const std::string&>().empty())
        node->setResourceKey(key->get<std::string>());
    if (const auto number = entry->find("resourceNo"); number != entry->end()) {
        if (const auto value = YVJsonInteger(*number))
            node->setResourceNo(*value);
    }
}

// Covers everything below the node but not the node itself, whose row is left to the caller.
// Failed items get the failure badge and no row is saved for them.
void YVDispatchSyncAction::saveAllChildrenToDB(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    auto& database = YVSyncDataBaseMgr::shareManager();
    node->enumerateSubFiles([&database](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) {
        if (isState(*file, YVSyncState::Fail)) {
            sendBadge(localPathOf(*file), kFailedBadge);
            return;
        }
        database.saveLocalNodeInfoToSqlite(file);
        sendNodeBadge(file, true);
    });
    node->enumerateSubFolders(
        [this, &database](const std::string&, const std::shared_ptr<YVMergeFolder>& folder, bool&) {
            if (isState(*folder, YVSyncState::Fail)) {
                sendBadge(localPathOf(*folder), kFailedBadge);
            } else {
                database.saveLocalNodeInfoToSqlite(folder);
                sendNodeBadge(folder, false);
            }
            // Stands outside the branch above, so the children of a failed folder are still saved
            // and badged on their own state.
            saveAllChildrenToDB(folder);
        });
}

// Only sends badges again, without touching rows or states. Items in a state other than Success,
// Fail or Schedule get none, though their subfolders are still walked.
void YVDispatchSyncAction::refreshFinderSubFolderIcon(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    const auto badge = [](const std::shared_ptr<YVMergeBase>& child, bool withLock) {
        if (isState(*child, YVSyncState::Success))
            sendNodeBadge(child, withLock);
        else if (isState(*child, YVSyncState::Fail))
            sendBadge(localPathOf(*child), kFailedBadge);
        else if (isState(*child, YVSyncState::Schedule))
            sendBadge(localPathOf(*child), kSyncingBadge);
    };
    node->enumerateSubFiles(
        [&badge](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { badge(file, true); });
    node->enumerateSubFolders([this, &badge](const std::string&, const std::shared_ptr<YVMergeFolder>& folder, bool&) {
        badge(folder, false);
        refreshFinderSubFolderIcon(folder);
    });
}

void YVDispatchSyncAction::removeSubSparsefile(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    if (const auto path = localPathOf(*node); !path.empty())
        YVCleanSparseFileHelper::shareInstance().deleteAllSubSparseFile(path);
}

void YVDispatchSyncAction::sendUnmonitorToAgent(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    const auto path = localPathOf(*node);
    if (node->isDir())
        YVOpenWithBridge::shared().removeAllChildrenOpenWithAttribute(path);
    else
        YVOpenWithBridge::shared().removeOpenWithAttribute(path);
}

// Acts on a node with a rename job only; any other node keeps its row and flags. Afterwards the
// node counts as neither on the server nor in the database.
void YVDispatchSyncAction::duringErrorUpdateDataBase(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !(isJob(*node, YVSyncJob::RenameLocal) || isJob(*node, YVSyncJob::RenameServer)))
        return;
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    dropServerSide(*node);
}

// Unlike duringErrorUpdateDataBase this asks for no particular job, and it zeroes the sizes of a
// file without clearing its existence flags.
void YVDispatchSyncAction::deleteVirusFileFromDB(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    if (auto* file = dynamic_cast<YVMergeFile*>(node.get())) {
        file->setSize(0, static_cast<std::int64_t>(YVExistPosition::Server));
        file->setSize(0, static_cast<std::int64_t>(YVExistPosition::DB));
    }
}
