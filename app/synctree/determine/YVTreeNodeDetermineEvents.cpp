// Event matching: settles the nodes that exist on one side only with the local events recorded during
// the build, pairing an item's old place (origin node) with its new place (current node).

#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include <algorithm>

namespace {

using namespace yvdetermine;

constexpr int kEventsCategory = YVLogCategoryDetermine;

bool existsOnlyOnServerAndInDatabase(const YVMergeBase& node)
{
    return node.isExist(YVExistPosition::Server) && node.isExist(YVExistPosition::DB) &&
           !node.isExist(YVExistPosition::Local);
}

// The parents of the two nodes are one folder: the same object, or folders carrying the same resource
// key (a folder renamed or moved offline stands at its new place as another node with its key). Two
// folders without a key are not the same folder.
bool isSameParent(const YVMergeBase& origin, const YVMergeBase& current)
{
    const auto originParent = origin.parent();
    const auto currentParent = current.parent();
    if (!originParent || !currentParent)
        return false;
    if (originParent == currentParent)
        return true;
    const std::string key = originParent->resourceKey();
    return !key.empty() && key == currentParent->resourceKey();
}

// A pair of the same name under one parent is an item inside a folder that moved or was renamed: it
// goes with its folder's job.
bool travelsWithParent(const YVMergeBase& origin, const YVMergeBase& current)
{
    return isSameParent(origin, current) &&
           YVMergeFolder::nameKey(origin.name()) == YVMergeFolder::nameKey(current.name());
}

// The node still hangs in the tree the manager holds now: each folder on its way up still holds it.
bool belongsToCurrentTree(const std::shared_ptr<YVMergeBase>& node)
{
    const auto root = YVTreeNodeManger::shareManager().getRootNode();
    if (!root)
        return false;
    std::shared_ptr<YVMergeBase> child = node;
    for (auto parent = node->parent(); parent; parent = parent->parent()) {
        const std::shared_ptr<YVMergeBase> held =
            child->isDir() ? std::static_pointer_cast<YVMergeBase>(parent->getSubFolderByNameHash(child->name()))
                           : std::static_pointer_cast<YVMergeBase>(parent->getFileByNameHash(child->name()));
        if (held != child)
            return false;
        child = parent;
    }
    return child == std::static_pointer_cast<YVMergeBase>(root);
}

} // namespace

YVSyncJob YVTreeNodeDetermine::getSyncJobNode(const std::shared_ptr<YVMergeBase>& node, const std::string& path,
                                              const PairBlock& block)
{
    if (!node)
        return YVSyncJob::NoJob;
    const auto& events = YVEventsManager::shareManager();
    auto event = events.findEventByFileNumber(node->fileNO());
    // The system gives the number of a deleted file to the next file made: an event that names neither
    // this node as its origin nor as its current item is another item's, and this node has none.
    if (event && event->orgNode.lock() != node && event->currentNode.lock() != node)
        event = nullptr;
    const auto action = events.checkEventAction(event, node);
    if (!event) {
        if (!existsOnlyOnServerAndInDatabase(*node))
            return YVSyncJob::Upload;
        // A server version newer than the one last synced is never deleted: it comes down again (the
        // deletion's application turns into a download), without a question.
        if (isServerNewerThanSynced(*node))
            return YVSyncJob::DeleteServer;
        // Deleted while nothing watched, or known without a file number: never deleted on the server
        // before the user confirmed it.
        if (node->isIgnoreDeleteEvent())
            return YVSyncJob::NoJob;
        if (isDeleteConfirmed(node)) {
            YVLogInfo(kEventsCategory, "set delete server job for: {}", path);
            return YVSyncJob::DeleteServer;
        }
        askDeleteConfirmation(node, path);
        return YVSyncJob::NoJob;
    }
    switch (action) {
    case YVEventAction::FileEvent_Move:
    case YVEventAction::FileEvent_Copy: {
        const auto origin = event->orgNode.lock();
        const auto current = event->currentNode.lock();
        if (!origin || !current)
            return YVSyncJob::NoJob;
        if (node == origin)
            node->setDestParent(current->parent());
        else
            origin->setDestParent(node->parent());
        if (block)
            block(origin, current);
        return action == YVEventAction::FileEvent_Move ? YVSyncJob::MoveServer : YVSyncJob::CopyAndDeleteServer;
    }
    case YVEventAction::FileEvent_MoveOut:
        if (isDeleteConfirmed(node) || isServerNewerThanSynced(*node))
            return YVSyncJob::DeleteServer;
        if (node->isIgnoreDeleteEvent())
            return YVSyncJob::NoJob;
        askDeleteConfirmation(node, path);
        return YVSyncJob::NoJob;
    case YVEventAction::FileEvent_NoOrigin:
        return YVSyncJob::Upload;
    default:
        return YVSyncJob::NoJob;
    }
}

void YVTreeNodeDetermine::handleNodeOccuredAction(const std::shared_ptr<YVMergeBase>& node, const std::string& path)
{
    if (!node)
        return;
    std::shared_ptr<YVMergeBase> origin;
    std::shared_ptr<YVMergeBase> current;
    const auto result = getSyncJobNode(
        node, path,
        [&](const std::shared_ptr<YVMergeBase>& originNode, const std::shared_ptr<YVMergeBase>& currentNode) {
            origin = originNode;
            current = currentNode;
        });
    switch (result) {
    case YVSyncJob::Upload:
        if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
            file && placeholderContentOf(*file) != PlaceholderContent::NotMarked) {
            refusePlaceholderUpload(file);
            return;
        }
        setJobAndState(*node, YVSyncJob::Upload, YVSyncState::Schedule);
        if (handOver(node, kEventsCategory) && node->isDir())
            YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
        break;
    case YVSyncJob::DeleteServer:
        applyDeleteServer(node, path);
        break;
    case YVSyncJob::MoveServer:
    case YVSyncJob::CopyAndDeleteServer:
        applyPair(node, result, origin, current);
        break;
    default:
        break;
    }
}

void YVTreeNodeDetermine::applyDeleteServer(const std::shared_ptr<YVMergeBase>& node, const std::string& path)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    const bool serverUnchanged = file && file->isSame(static_cast<std::int64_t>(YVExistPosition::DB),
                                                      static_cast<std::int64_t>(YVExistPosition::Server));
    if (!file || serverUnchanged) {
        YVLogInfo(kEventsCategory, "set sync job delete server for: {}", path);
        setJobAndState(*node, YVSyncJob::DeleteServer, YVSyncState::Schedule);
    } else {
        setJobAndState(*node, YVSyncJob::Download, YVSyncState::Schedule);
    }
    handOver(node, kEventsCategory);
}

void YVTreeNodeDetermine::applyPair(const std::shared_ptr<YVMergeBase>& node, YVSyncJob result,
                                    const std::shared_ptr<YVMergeBase>& origin,
                                    const std::shared_ptr<YVMergeBase>& current)
{
    if (!origin || !current)
        return;
    current->setOrgNode(origin);
    if (travelsWithParent(*origin, *current)) {
        YVLogInfo(kEventsCategory, "moves with its folder: {}", current->getRelativePath());
        return;
    }
    if (result == YVSyncJob::CopyAndDeleteServer) {
        setJobAndState(*current, YVSyncJob::CopyAndDeleteServer, YVSyncState::Schedule);
        if (node == current)
            handOver(current, kEventsCategory);
        return;
    }
    // The current node of a move only links to its origin, which carries the job when it is decided.
    if (node != origin)
        return;
    origin->setOrgName(origin->name());
    origin->setName(current->name());
    if (isSameParent(*origin, *current)) {
        if (const auto originFile = std::dynamic_pointer_cast<YVMergeFile>(origin)) {
            const auto currentFile = std::dynamic_pointer_cast<YVMergeFile>(current);
            if (currentFile)
                originFile->setFileInfo(current->name(), currentFile->getSize(YVExistPosition::Local),
                                        currentFile->getDate(YVExistPosition::Local),
                                        static_cast<std::int64_t>(YVExistPosition::Local));
        }
        origin->setOrgNode(current);
        setJobAndState(*origin, YVSyncJob::RenameServer, YVSyncState::Schedule);
    } else {
        origin->setDestParent(current->parent());
        setJobAndState(*origin, YVSyncJob::MoveServer, YVSyncState::Schedule);
    }
    handOver(origin, kEventsCategory);
}

// ---- Delete confirmation ----

void YVTreeNodeDetermine::askDeleteConfirmation(const std::shared_ptr<YVMergeBase>& node, const std::string& path)
{
    node->setIsIgnoreDeleteEvent(true);
    const std::string alertPath =
        YVPreferences::getUrlFormatRootDirectory().value_or(std::string()) + node->getRelativePath();
    YVLogInfo(kEventsCategory, "delete confirmation asked for: {}", alertPath);
    std::weak_ptr<YVMergeBase> weakNode = node;
    YVDeleteAlertManager::share().deleteAlert(alertPath, 0, node->isDir(), true, [weakNode, path](bool confirmed) {
        if (!confirmed) {
            YVLogInfo(kEventsCategory, "deletion not confirmed: {}", path);
            return;
        }
        shareManager().onDeleteConfirmed(weakNode, path);
    });
}

void YVTreeNodeDetermine::onDeleteConfirmed(const std::weak_ptr<YVMergeBase>& weakNode, const std::string& path)
{
    // The answer comes on the main thread; the tree is changed only on the engine's thread.
    const auto engine = delegate();
    if (!engine) {
        YVLogInfo(kEventsCategory, "delegate is null, confirmed deletion left alone: {}", path);
        return;
    }
    engine->runOnEngineThread([this, weakNode, path] {
        const auto node = weakNode.lock();
        if (!node || !belongsToCurrentTree(node)) {
            YVLogInfo(kEventsCategory, "tree rebuilt since the question, confirmed deletion left alone: {}", path);
            return;
        }
        node->setIsIgnoreDeleteEvent(false);
        setDeleteConfirmed(node);
        handleNodeOccuredAction(node, path);
    });
}

bool YVTreeNodeDetermine::isDeleteConfirmed(const std::shared_ptr<YVMergeBase>& node) const
{
    std::lock_guard lock(confirmedMutex_);
    return std::any_of(confirmedDeletions_.begin(), confirmedDeletions_.end(),
                       [&](const std::weak_ptr<YVMergeBase>& held) { return held.lock() == node; });
}

void YVTreeNodeDetermine::setDeleteConfirmed(const std::shared_ptr<YVMergeBase>& node)
{
    std::lock_guard lock(confirmedMutex_);
    std::erase_if(confirmedDeletions_, [](const std::weak_ptr<YVMergeBase>& held) { return held.expired(); });
    confirmedDeletions_.push_back(node);
}
