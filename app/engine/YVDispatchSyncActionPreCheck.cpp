/*
 * Decides whether a node's task must be refused before it runs, and answers questions that come up
 * around such tasks. syncFailCodeWithTask tests the name, the local paths and the file's own
 * state, then passes the node to handleNopermissionNode, which adds the read-only rule found by
 * nodeisReadOnly. In both, kYVSyncFailCodeUnknown means that no check objected. A refused server
 * delete, rename or move also changes the database row and the tree, so asking is not free of
 * effects. handleTaskAfterMoveLimit and isNeedDownloadServer choose follow-up work from the same
 * node and from what stands on disk.
 */
#include "app/engine/YVDispatchSyncAction.h"

#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/YVDispatchSyncActionLocalSide.h"
#include "app/engine/YVDispatchSyncActionServerOpsSupport.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"

#include <sys/stat.h>

#include <vector>

using namespace yvdispatch;

namespace {

constexpr YVSyncFailCode kFailSpecialLetter = 35;
constexpr YVSyncFailCode kFailDotName = 45;
constexpr YVSyncFailCode kFailMalware = 31;
constexpr YVSyncFailCode kFailReadOnly = 33;
// Counted in UTF-16 units of the decomposed name, so a precomposed é takes two units: the letter
// and its combining accent.
constexpr std::size_t kLongestPlaceholderName = 255;
// Not a file or folder of the sync root: a symbolic link stands on the item's local path.
constexpr YVSyncFailCode kFailThroughLink = 24;

bool isTransferJob(std::int64_t job)
{
    return isJob(job, YVSyncJob::Upload) || isJob(job, YVSyncJob::ForceUpload) || isJob(job, YVSyncJob::Download) ||
           isJob(job, YVSyncJob::Store);
}

// stat follows links, so a link to a folder counts as a folder. An empty or missing path answers
// false.
bool isDirectory(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Every local path the node's job reads or writes: its own, the one before a rename, the one in the
// destination of a move.
bool anyPathThroughLink(const std::shared_ptr<YVMergeBase>& node)
{
    const std::string root = yvserverops::syncRootOf(node);
    std::vector<std::string> paths{localPathOf(*node)};
    if (node->orgName())
        paths.push_back(oldLocalPathOf(*node));
    if (node->destParent())
        paths.push_back(pathInDestinationOf(*node));
    for (const auto& path : paths) {
        if (passesThroughLink(root, path))
            return true;
    }
    return false;
}

} // namespace

// The first check that matches decides the code. The read-only check stands last because it may
// delete the node's row; a task refused earlier returns before that happens.
YVSyncFailCode YVDispatchSyncAction::syncFailCodeWithTask(const std::shared_ptr<YVMergeBase>& node)
{
    const auto name = node->name();
    if (YVCommonTool::hasSpecialLetters(name))
        return kFailSpecialLetter;
    if (name.starts_with('.'))
        return kFailDotName;
    // A link is never followed: nothing of the task may land, move or go outside the sync root.
    if (anyPathThroughLink(node))
        return kFailThroughLink;
    if (!node->isDir()) {
        const auto job = node->syncJob();
        const auto* file = static_cast<const YVMergeFile*>(node.get());
        // Only jobs that carry content are filtered by name; a rename or delete of such a file
        // passes this check.
        if (isTransferJob(job) && YVCommonTool::isFileForbidByServer(name))
            return kYVSyncFailCodeFilter;
        // A file marked as malware may still be deleted on either side; any other job on it is
        // refused, renames and moves included.
        if (file->virusType() == 1 && !isJob(job, YVSyncJob::DeleteLocal) && !isJob(job, YVSyncJob::DeleteServer))
            return kFailMalware;
        if (isJob(job, YVSyncJob::CreatePlacheHolder) &&
            YVUnicodeText::utf16Length(YVUnicodeText::decomposed(name)) > kLongestPlaceholderName)
            return kYVSyncFailCodeFileNameMaxLength;
    }
    return handleNopermissionNode(node);
}

// Returns kFailReadOnly for a refused job and kYVSyncFailCodeUnknown for one that may go on. Jobs
// without a case of their own, downloads among them, are not restricted here.
YVSyncFailCode YVDispatchSyncAction::handleNopermissionNode(const std::shared_ptr<YVMergeBase>& node)
{
    const auto job = static_cast<YVSyncJob>(node->syncJob());
    auto& database = YVSyncDataBaseMgr::shareManager();
    switch (job) {
    case YVSyncJob::Upload:
    case YVSyncJob::ForceUpload:
    case YVSyncJob::CopyServer:
        return nodeisReadOnly(node) ? kFailReadOnly : kYVSyncFailCodeUnknown;
    case YVSyncJob::DeleteServer:
        if (!nodeisReadOnly(node))
            return kYVSyncFailCodeUnknown;
        // The tree changes only once the row is gone, so that both tell the same story if the
        // database call fails. The refusal is returned either way.
        if (database.deleteLocalNodeFromSqlite(node)) {
            node->setExistPos(YVExistPosition::DB, false);
            removeFromParent(node);
        }
        return kFailReadOnly;
    case YVSyncJob::RenameServer:
        if (!nodeisReadOnly(node))
            return kYVSyncFailCodeUnknown;
        if (database.deleteLocalNodeFromSqlite(node))
            clearDataAfterRenameReadonlyItem(node);
        return kFailReadOnly;
    case YVSyncJob::MoveServer: {
        const auto destination = node->destParent();
        // The destination is tested before the node itself: a move into a read-only folder is
        // refused even when the node's own share is writable. Here the node loses its Server mark
        // as well as its DB mark, unlike in the refused delete.
        if (destination && nodeisReadOnly(destination)) {
            if (database.deleteLocalNodeFromSqlite(node)) {
                node->setExistPos(YVExistPosition::DB, false);
                node->setExistPos(YVExistPosition::Server, false);
                removeFromParent(node);
            }
            if (isDirectory(localPathOf(*destination)))
                sendPlainBadge(pathInDestinationOf(*node), kBadgeFailed);
            return kFailReadOnly;
        }
        if (!nodeisReadOnly(node))
            return kYVSyncFailCodeUnknown;
        if (database.deleteLocalNodeFromSqlite(node)) {
            clearDataAfterRenameReadonlyItem(node);
            removeFromParent(node);
        }
        return kFailReadOnly;
    }
    default:
        return kYVSyncFailCodeUnknown;
    }
}

// Walks from the node towards the root, and the nearest member share decides. A file in a writable
// share that lies inside a read-only one is therefore writable. Without a member share on the way,
// the node is writable.
bool YVDispatchSyncAction::nodeisReadOnly(const std::shared_ptr<YVMergeBase>& node) const
{
    for (auto current = node; current;) {
        if (const auto share = current->sharePropery(); share && share->memberShare())
            return share->memberShare()->isReadOnly();
        current = current->parent();
    }
    return false;
}

// Acts only when the item comes from a read-only place, goes to a writable one, and the
// destination folder exists on disk; otherwise it changes nothing.
void YVDispatchSyncAction::handleTaskAfterMoveLimit(const std::shared_ptr<YVMergeBase>& node)
{
    const auto destination = node->destParent();
    if (!destination || !nodeisReadOnly(node) || nodeisReadOnly(destination) || !isDirectory(localPathOf(*destination)))
        return;
    if (const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node)) {
        removeSubSparsefile(folder);
        addjobForLocalUpload(node);
        return;
    }
    // A moved placeholder has no content to upload again: it is only removed.
    if (node->getFinderIconState() == kBadgeCloud)
        YVCleanSparseFileHelper::shareInstance().deleteSparseFile(pathInDestinationOf(*node));
    else
        addjobForLocalUpload(node);
}

bool YVDispatchSyncAction::isNeedDownloadServer(const std::shared_ptr<YVMergeFile>& node) const
{
    const auto path = localPathOf(*node);
    // Nothing there (removed while its deletion waited for the user's answer): the sizes and dates the
    // node still holds for the local side describe a file that is gone, and the server's copy comes down.
    struct stat facts
    {
    };
    if (::lstat(path.c_str(), &facts) != 0 || YVFileTypeManager::getTypeOfFile(path) == 0)
        return true;
    // Equal sizes alone are not enough: with 10 bytes on both sides the file is still fetched when
    // isSame tells the two versions apart.
    return !(node->getSize(YVExistPosition::Local) == node->getSize(YVExistPosition::Server) &&
             node->isSame(static_cast<std::int64_t>(YVExistPosition::Local),
                          static_cast<std::int64_t>(YVExistPosition::Server)));
}
