// Local moves and copies of tree nodes, and the small helpers the local job application shares.

#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"
#include "platform/core/NotificationCenter.h"
#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

namespace {

using namespace yvdetermine;

// Used for a copied folder whose source has no node and lay directly in a root or sharing root;
// see handleCopyFolder.
constexpr std::uint16_t kBadgeSynced = 2;

// The shared, team-folder and shared-drive root folders, where nothing but their first layer lives.
} // namespace

// ---- Shared helpers ----

std::optional<YVTreeNodeDetermine::LocalFacts> YVTreeNodeDetermine::localFacts(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    struct stat property
    {
    };
    // lstat describes a symbolic link itself and not its target, so a link to a directory gets
    // isDir false. Any failure, not just a missing item, gives nullopt, which callers take as
    // nothing being there.
    if (::lstat(path.c_str(), &property) != 0)
        return std::nullopt;
    LocalFacts facts;
    // The inode number stays the same across a rename within a volume, but normally differs when
    // an item is deleted and made again. That is how applyLocalAddFolder notices a recreated
    // folder.
    facts.fileNumber = static_cast<std::int64_t>(property.st_ino);
    facts.size = static_cast<std::int64_t>(property.st_size);
    facts.modifiedSeconds = static_cast<std::int64_t>(property.st_mtim.tv_sec);
    facts.isDir = S_ISDIR(property.st_mode);
    return facts;
}

// Looks by name under the parent first, then through the path map for a file whose move is
// pending. With x moving from A to B, x is still filed under A, so a job at B/x misses it in B and
// finds it through the map.
std::shared_ptr<YVMergeFile> YVTreeNodeDetermine::localFileNode(const std::shared_ptr<YVMergeFolder>& parent,
                                                                const std::string& name, const std::string& path)
{
    if (!parent)
        return nullptr;
    if (auto file = parent->getFileByNameHash(name))
        return file;
    // A node waiting for its server move stays filed under its old parent; the path map knows it here.
    auto mapped = std::dynamic_pointer_cast<YVMergeFile>(YVTreeNodeManger::shareManager().mappedNode(path));
    // The map entry counts only if the node is bound for this very parent and carries this name;
    // otherwise an outdated mapping could return an unrelated file.
    if (mapped && mapped->destParent() == parent &&
        YVMergeFolder::nameKey(mapped->name()) == YVMergeFolder::nameKey(name))
        return mapped;
    return nullptr;
}

// The same two steps as localFileNode, for folders. handleMoveFolder relies on the second step
// when a folder is moved again before its first move has run.
std::shared_ptr<YVMergeFolder> YVTreeNodeDetermine::localFolderNode(const std::shared_ptr<YVMergeFolder>& parent,
                                                                    const std::string& name, const std::string& path)
{
    if (!parent)
        return nullptr;
    if (auto folder = parent->getSubFolderByNameHash(name))
        return folder;
    auto mapped = std::dynamic_pointer_cast<YVMergeFolder>(YVTreeNodeManger::shareManager().mappedNode(path));
    if (mapped && mapped->destParent() == parent &&
        YVMergeFolder::nameKey(mapped->name()) == YVMergeFolder::nameKey(name))
        return mapped;
    return nullptr;
}

// Changes the node's name and the parent's entry together. Changing only the name would leave the
// entry under the old one, where a lookup by the new name misses it.
void YVTreeNodeDetermine::renameInParent(const std::shared_ptr<YVMergeFolder>& parent,
                                         const std::shared_ptr<YVMergeBase>& node, const std::string& newName)
{
    const std::string oldName = node->name();
    node->setName(newName);
    // Filed under the new name at once, so the next job at the new path finds this node.
    if (parent)
        parent->updateSubNodeName(node, oldName, newName);
}

// Prepares a node for a pending server move, during which it stays filed under its old parent.
// detachFromParent later searches by name and orgName only, so the entry must sit under one of
// them. For a file renamed a to b and then moved to become c, the entry is under b; it is refiled
// as a, or as c if a is taken.
void YVTreeNodeDetermine::fileUnderKnownName(const std::shared_ptr<YVMergeBase>& node, const std::string& destName)
{
    const auto holder = node ? node->parent() : nullptr;
    const auto orgName = node ? node->orgName() : std::nullopt;
    if (!holder || !orgName)
        return;
    const auto filedAs = [&](const std::string& name) -> std::shared_ptr<YVMergeBase> {
        if (node->isDir())
            return holder->getSubFolderByNameHash(name);
        return holder->getFileByNameHash(name);
    };
    const std::string current = node->name();
    // Nothing to do if the entry is already under orgName, or if the entry under the current name
    // belongs to another node.
    if (YVMergeFolder::nameKey(current) == YVMergeFolder::nameKey(*orgName) || filedAs(current) != node)
        return;
    // Never over another node: that one would drop out of the tree.
    for (const auto& name : {*orgName, destName}) {
        // If both names are taken, the entry stays where it is.
        if (!filedAs(name)) {
            holder->updateSubNodeName(node, current, name);
            return;
        }
    }
}

// Removes the node's entry from the parent only where that entry is this very node, trying the
// current name first and orgName second. Another item may have taken either name in the meantime
// and must stay.
void YVTreeNodeDetermine::detachFromParent(const std::shared_ptr<YVMergeFolder>& parent,
                                           const std::shared_ptr<YVMergeBase>& node)
{
    if (!parent || !node)
        return;
    const auto filed = node->isDir()
                           ? std::static_pointer_cast<YVMergeBase>(parent->getSubFolderByNameHash(node->name()))
                           : std::static_pointer_cast<YVMergeBase>(parent->getFileByNameHash(node->name()));
    if (filed == node) {
        parent->removeSubItem(node);
        return;
    }
    // Filed under its former name (a pending move): only that entry goes, never another item's.
    if (const auto former = node->orgName()) {
        const std::string current = node->name();
        // removeSubItem is given just the node and no name, so the node carries its former name
        // during the removal and gets its current one back afterwards.
        node->setName(*former);
        const auto atFormer = node->isDir()
                                  ? std::static_pointer_cast<YVMergeBase>(parent->getSubFolderByNameHash(*former))
                                  : std::static_pointer_cast<YVMergeBase>(parent->getFileByNameHash(*former));
        if (atFormer == node)
            parent->removeSubItem(node);
        node->setName(current);
    }
}

// Moves the node at once, for items with no server move to wait for. Detaching comes before the
// rename because it searches by the node's current name. Without a destination parent the node is
// only detached and renamed.
void YVTreeNodeDetermine::moveInTree(const std::shared_ptr<YVMergeBase>& node,
                                     const std::shared_ptr<YVMergeFolder>& destParent, const std::string& destName)
{
    detachFromParent(node->parent(), node);
    node->setName(destName);
    if (destParent)
        destParent->addSubItem(node);
}

// The file may be null; the locked and link flags are then sent as false.
void YVTreeNodeDetermine::badgeFile(const std::shared_ptr<YVMergeFile>& file, const std::string& path,
                                    std::uint16_t status)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, file && file->isLocked(),
                                                               file && file->isLink());
}

void YVTreeNodeDetermine::badgeFolder(const std::shared_ptr<YVMergeBase>& folder, const std::string& path,
                                      std::uint16_t status)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, false, folder && folder->isLink());
}

bool YVTreeNodeDetermine::isPlaceholderWithoutData(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes it fail on a
    // symbolic link. A path that cannot be opened counts as not being an empty placeholder.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    return YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get());
}

// Tells whether the source of a server-side copy may be deleted. It may if there is no copy, or if
// the copy has left the queue and succeeded. A copy that is queued, scheduled or failed holds the
// source back.
bool YVTreeNodeDetermine::mayDeleteOriginOfCopy(const std::shared_ptr<YVMergeBase>& node)
{
    const auto copy = node ? node->copyNode() : nullptr;
    if (!copy)
        return true;
    const bool ended =
        !copy->isAddIntoQueue() && copy->fileSyncState() != static_cast<std::int64_t>(YVSyncState::Schedule);
    return ended && copy->fileSyncState() == static_cast<std::int64_t>(YVSyncState::Success);
}

// Rewrites the shared job into an addition at the given path and runs it again, so the caller sees
// the changed event and path afterwards.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::reapplyAsLocalAdd(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::string& path)
{
    job->eventType = YVChangeEvent::LocalAdd;
    job->localPath = path;
    return job->isFolder ? applyJob_LocalFolder(job) : applyJob_LocalFile(job);
}

// Brings the node's name, size, date and file number in line with the disk. When it returns false,
// nothing on the node has been changed.
bool YVTreeNodeDetermine::updateLocalFileNode(const std::shared_ptr<YVMergeFile>& file, const std::string& localPath)
{
    if (!file || localPath.empty())
        return false;
    const auto facts = localFacts(localPath);
    if (!facts)
        return false;
    file->setFileNO(facts->fileNumber);
    // Whole seconds only; the fraction of the modification time is dropped.
    const YVMergeFile::Date date{std::chrono::seconds(facts->modifiedSeconds)};
    file->setFileInfo(YVPathText::lastPathComponent(localPath), facts->size, date, kLocal);
    return true;
}

void YVTreeNodeDetermine::sendNotification(const std::string& name)
{
    platform::NotificationCenter::defaultCenter().postOnMain(name);
}

// True when the destination folder is a real, syncable directory that merely has no node yet, for
// example when a folder is created and a file is moved into it right away. The move handlers turn
// a missing destination parent into a server deletion when this returns false, so each test below
// decides between waiting and deleting.
bool YVTreeNodeDetermine::isMoveWaitingForParent(const YVJobInfo& job)
{
    if (job.eventType != YVChangeEvent::LocalMove || job.destPath.empty())
        return false;
    const std::string folderPath = YVPathText::deletingLastPathComponent(job.destPath);
    if (YVTreeNodeManger::getParent(job.destPath, false, job.syncType))
        return false;
    // Without a directory on disk there is nothing that could still get a node.
    const auto facts = localFacts(folderPath);
    if (!facts || !facts->isDir)
        return false;
    const std::string rootPath = YVTreeNodeManger::shareManager().rootPath();
    const auto target = YVCommonTool::judgeTypeFolder(folderPath, rootPath);
    if (target == YVSyncTarget::Unknown)
        return false;
    // A folder directly in the shared, team-folder or shared-drive root is a share, never made here.
    if (target != YVSyncTarget::Personal && YVCommonTool::isUnderRootFolderFirstLayer(folderPath, rootPath, target))
        return false;
    const std::string folderName = YVPathText::lastPathComponent(folderPath);
    // The name rules look at the destination folder, but the hidden test covers the moved item's
    // full destination path.
    if (YVCommonTool::isIgnoreSyncFile(folderName) || YVCommonTool::regexSpecialRule(folderName) ||
        YVCommonTool::isHiddenFile(job.destPath))
        return false;
    // A folder unrelated to the local sync list is not waited for either.
    return YVTreeNodeManger::compareLocalSyncList(folderPath, false, target) != YVTreeNodeManger::kSyncListUnrelated;
}

// ---- Moves ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::handleMoveFile(const std::shared_ptr<YVJobInfo>& job,
                                                                 const std::shared_ptr<YVMergeFolder>& parent,
                                                                 const std::string& name)
{
    // Done before the lookup, so the badge at the old path goes away even if the file turns out to
    // be unknown.
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(job->localPath, kBadgeNone, false, false);
    const auto file = localFileNode(parent, name, job->localPath);
    if (!file) {
        // Nothing was known at the origin (an editor's save renames its temporary file over the
        // file): the item at the destination is what counts.
        if (!parent)
            return nullptr;
        // For a save that renames a temporary file to report.txt, the job becomes an addition at
        // report.txt and the node already there can be found.
        return reapplyAsLocalAdd(job, job->destPath);
    }
    const auto destParent = YVTreeNodeManger::getParent(job->destPath, false, job->syncType);
    if (!destParent) {
        if (isMoveWaitingForParent(*job)) {
            // The engine holds such a job until the folder has its node; never a server deletion.
            YVLogInfo(YVLogCategoryDetermine, "move destination has no node yet: {}", file->getRelativePath());
            return nullptr;
        }
        // No parent node exists and none is expected, so for the server the file has left the
        // synced tree.
        setJob(file, YVSyncJob::DeleteServer, YVSyncState::Schedule);
        YVLogInfo(YVLogCategoryDetermine, "set sync job delete server file: {}", file->getRelativePath());
        return file;
    }
    // Kept from the first pending move; a second move before the task runs leaves it alone.
    if (!file->orgName())
        file->setOrgName(file->name());
    const std::string destName = YVPathText::lastPathComponent(job->destPath);
    // Only a file the server has, and that is not in conflict, can be moved there. The rest are
    // uploaded from the new place.
    if (onServer(file) && !isJob(file, YVSyncJob::Conflict)) {
        // Filed under the old parent until the move task has run; the path map knows its destination.
        fileUnderKnownName(file, destName);
        // Must follow fileUnderKnownName, which finds the entry by the name the node had before.
        file->setName(destName);
        // What stands at the destination is the file: an edit whose upload found it already moved away
        // travels with the move (the move task sends it on), instead of being forgotten.
        updateLocalFileNode(file, job->destPath);
        setJob(file, YVSyncJob::MoveServer, YVSyncState::Schedule);
        badgeFile(file, job->destPath, kBadgeSyncing);
        // Both this and the mapping below are needed: localFileNode accepts a mapped node only if
        // its destination parent matches.
        file->setDestParent(destParent);
        YVTreeNodeManger::shareManager().mapTreeNode(file, job->destPath);
        return file;
    }
    setJob(file, YVSyncJob::Upload, YVSyncState::Schedule);
    updateLocalFileNode(file, job->destPath);
    badgeFile(file, job->destPath, kBadgeSyncing);
    // With no move task to wait for, the node changes place in the tree now.
    moveInTree(file, destParent, destName);
    return file;
}

// Works like handleMoveFile with three differences: an unknown origin ends the job instead of
// becoming an addition, a conflict job does not prevent a server move, and no size, date or file
// number is read from disk.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::handleMoveFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                   const std::shared_ptr<YVMergeFolder>& parent,
                                                                   const std::string& name)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(job->localPath, kBadgeNone, false, false);
    const auto folder = localFolderNode(parent, name, job->localPath);
    if (!folder)
        return nullptr;
    const auto destParent = YVTreeNodeManger::getParent(job->destPath, false, job->syncType);
    if (!destParent) {
        if (isMoveWaitingForParent(*job)) {
            YVLogInfo(YVLogCategoryDetermine, "move destination has no node yet: {}", folder->getRelativePath());
            // The node is left without a new job, so the move can still be applied once the
            // destination folder has its node.
            return nullptr;
        }
        setJob(folder, YVSyncJob::DeleteServer, YVSyncState::Schedule);
        YVLogInfo(YVLogCategoryDetermine, "set sync job delete server folder: {}", folder->getRelativePath());
        return folder;
    }
    if (!folder->orgName())
        folder->setOrgName(folder->name());
    const std::string destName = YVPathText::lastPathComponent(job->destPath);
    if (onServer(folder)) {
        // The entry has to be refiled while the folder still carries its old name.
        fileUnderKnownName(folder, destName);
        folder->setName(destName);
        setJob(folder, YVSyncJob::MoveServer, YVSyncState::Schedule);
        folder->setDestParent(destParent);
        YVTreeNodeManger::shareManager().mapTreeNode(folder, job->destPath);
        badgeFolder(folder, job->destPath, kBadgeSyncing);
        return folder;
    }
    setJob(folder, YVSyncJob::Upload, YVSyncState::Schedule);
    badgeFolder(folder, job->destPath, kBadgeSyncing);
    moveInTree(folder, destParent, destName);
    return folder;
}

// ---- Folder copies ----

std::shared_ptr<YVMergeFolder> YVTreeNodeDetermine::handleCopyFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                     const std::shared_ptr<YVMergeFolder>& parent,
                                                                     const std::string& name)
{
    // Only the parent's own entries are searched, not the path map, so a folder still waiting for
    // its move into this parent is not found as a source.
    const auto source = parent ? parent->getSubFolderByNameHash(name) : nullptr;
    if (!source) {
        // With no source node there is nothing to copy. Below a root or sharing root the folder at
        // the destination is still badged as synced; its node may be null, which badgeFolder
        // accepts.
        if (parent && (parent->isRoot() || isSharingRoot(*parent))) {
            const auto target = YVTreeNodeManger::getParent(job->destPath, false, job->syncType);
            const auto there =
                target ? target->getSubFolderByNameHash(YVPathText::lastPathComponent(job->destPath)) : nullptr;
            badgeFolder(there, job->destPath, kBadgeSynced);
        }
        return nullptr;
    }
    const auto destParent = YVTreeNodeManger::getParent(job->destPath, false, job->syncType);
    if (!destParent)
        return nullptr;
    return makeFolderWithInfo(job, destParent, YVPathText::lastPathComponent(job->destPath), source, name);
}

// Creates the copy's node and decides how it reaches the server. A source the server lacks means
// an upload; source and destination parent both on the server mean a server-side copy; an ordinary
// destination parent not yet there means an upload again. The source must not be null, which
// handleCopyFolder ensures.
std::shared_ptr<YVMergeFolder> YVTreeNodeDetermine::makeFolderWithInfo(
    const std::shared_ptr<YVJobInfo>& job, const std::shared_ptr<YVMergeFolder>& fromDestParent,
    const std::string& destName, const std::shared_ptr<YVMergeFolder>& currentFolder, const std::string& name)
{
    if (!currentFolder->orgName())
        currentFolder->setOrgName(name);
    auto made = std::make_shared<YVMergeFolder>();
    made->setName(destName);
    made->setStoreState(currentFolder->storeState());
    // The copy is on disk but not yet on the server, whatever the source's state is.
    made->setExistPos(kServer, false);
    made->setExistPos(kLocal, true);
    made->setSyncType(fromDestParent->syncType());
    // Shared ending of the three cases that create a job. It files and maps the node, so the name
    // and links have to be set before it is called.
    const auto add = [&](YVSyncJob jobValue) {
        setJob(made, jobValue, YVSyncState::Schedule);
        fromDestParent->addSubItem(made);
        YVTreeNodeManger::shareManager().mapTreeNode(made, job->destPath);
        badgeFolder(made, job->destPath, kBadgeSyncing);
    };
    if (!onServer(currentFolder)) {
        add(YVSyncJob::Upload);
        return made;
    }
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(currentFolder);
    if (onServer(fromDestParent)) {
        made->setResourceKey(currentFolder->resourceKey());
        // The two nodes are linked both ways. The source's link to its copy is what
        // mayDeleteOriginOfCopy reads to hold back a deletion until the copy has succeeded.
        made->setOrgNode(currentFolder);
        currentFolder->setCopyNode(made);
        add(YVSyncJob::CopyServer);
        return made;
    }
    // The parent is not on the server, so a server-side copy would have nowhere to go; the
    // contents are uploaded instead.
    if (!fromDestParent->isRoot() && !isSharingRoot(*fromDestParent)) {
        add(YVSyncJob::Upload);
        return made;
    }
    // What remains is a root or sharing root not on the server: the node is returned without a
    // job, a parent or a path mapping.
    badgeFolder(made, job->destPath, kBadgeNone);
    return made;
}
