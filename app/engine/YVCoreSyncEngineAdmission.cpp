// Admission: whether a job concerns the selected sync folders, and the rewrites of jobs whose meaning
// changes with the sync-setting list. Runs on the thread that hands the job over.

#include "app/engine/YVCoreSyncEngine.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <chrono>

namespace {

// The sync-list comparison answers with a relation. Unrelated means the path touches no selected
// entry; ancestor means it contains one further down.
constexpr std::int32_t kUnrelated = YVTreeNodeManger::kSyncListUnrelated;
constexpr std::int32_t kAncestor = YVTreeNodeManger::kSyncListAncestor;
constexpr YVSyncFailCode kRetryMarker = 100;

bool isInsideOrSame(std::int32_t relation)
{
    return relation == 0 || relation == 1;
}

// The comparison wants to know whether the path is a file, hence the negated folder flag. It takes
// the path separately because a move is judged once at its source and once at its destination.
std::int32_t serverRelation(const std::string& path, const YVJobInfo& job)
{
    return YVTreeNodeManger::compareServerSyncList(path, !job.isFolder, job.syncType);
}

// The server move table: what a move becomes seen from the sync settings. Answers false to drop it.
bool rewriteServerMove(YVJobInfo& job, YVCoreSyncEngine& engine)
{
    const auto source = serverRelation(job.serverPath, job);
    const auto dest = serverRelation(job.destPath, job);
    // Both relations are computed above, so overwriting the path here cannot change the decision.
    // A delete, by contrast, keeps serverPath, because it must name the place the item left.
    const auto becomeAdd = [&job] {
        job.eventType = YVChangeEvent::ServerAdd;
        job.serverPath = job.destPath;
    };
    if (job.isFolder) {
        // For a folder, a destination that merely contains an entry counts as outside. A move from
        // an unrelated place to such a folder is therefore dropped, and one from inside the
        // selection becomes a delete.
        const bool destInside = isInsideOrSame(dest);
        if (source == kUnrelated) {
            if (!destInside)
                return false;
            becomeAdd();
        } else if (source == kAncestor) {
            // The folder held a selected entry. If it lands inside the selection, the job stays a
            // move and a fail row is also written for it; otherwise only the removal at the old
            // path is left to sync.
            if (destInside)
                engine.nextLoginWillRetrySync(job);
            else
                job.eventType = YVChangeEvent::ServerDelete;
        } else if (!destInside) {
            job.eventType = YVChangeEvent::ServerDelete;
        }
        return true;
    }
    // For files a destination that contains an entry counts as related.
    const bool destRelated = dest != kUnrelated;
    if (source == kUnrelated) {
        if (!destRelated)
            return false;
        becomeAdd();
    } else if (!destRelated) {
        job.eventType = YVChangeEvent::ServerDelete;
    }
    return true;
}

// The leading slash counts as a component, so "/Shared/Docs" has three.
std::size_t componentCount(const std::string& path)
{
    return YVPathText::pathComponents(path).size();
}

std::string firstComponent(const std::string& path)
{
    const auto components = YVPathText::pathComponents(path);
    return components.empty() ? std::string() : components.front();
}

} // namespace

// The job is edited in place, so the caller's object may come out with another event type or other
// paths. A null job or a stopped engine ends the call with nothing queued, and each early return
// below drops the job.
void YVCoreSyncEngine::addJob(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job || isSyncStoped())
        return;
    // Admission's lookups see one state of the tree and the settings.
    std::unique_lock tree(YVTreeNodeManger::shareManager().treeLock());
    // Must come before the relation checks, which compare the server paths this step may rewrite.
    // The returned pointer is the same job and can be ignored.
    preProcessingJobInfo(job);
    if (shouldFilterJobEvent(*job))
        return;
    std::int32_t relation = kUnrelated;
    switch (job->eventType) {
    case YVChangeEvent::ServerAdd:
    case YVChangeEvent::ServerRestore:
    case YVChangeEvent::ServerRename:
    case YVChangeEvent::ServerFolderUpdate:
    case YVChangeEvent::ServerResourceUpdate:
    case YVChangeEvent::ServerPermissionUpdate:
    case YVChangeEvent::ServerRefreshParent:
        relation = serverRelation(job->serverPath, *job);
        if (relation == kUnrelated)
            return;
        break;
    case YVChangeEvent::ServerDelete:
        relation = serverRelation(job->serverPath, *job);
        // A share root that left every selection still goes: its local copy is the user's shared folder.
        if (relation == kUnrelated && !(job->syncType == YVSyncTarget::Share && componentCount(job->serverPath) == 3))
            return;
        break;
    case YVChangeEvent::ServerMove:
        if (!rewriteServerMove(*job, *this))
            return;
        break;
    case YVChangeEvent::LocalRename:
    case YVChangeEvent::LocalMove:
        // Coming from an ignored place, the item is new to the sync, so it is treated as arriving
        // at its destination. Both paths are then equal, which also means the split test below
        // cannot fire.
        if (!job->destPath.empty() && isHiddenPath(job->localPath)) {
            job->eventType = YVChangeEvent::LocalMoveIn;
            job->localPath = job->destPath;
        }
        // A move between two top-level folders of a shared area becomes a copy plus a delete of
        // the source. The copy is handed over before the delete of the source it names, and the
        // removal goes straight to the queue without passing admission itself.
        if (isNeedSplitEvents(*job)) {
            job->eventType = YVChangeEvent::LocalCopy;
            auto removal = std::make_shared<YVJobInfo>();
            removal->eventType = YVChangeEvent::LocalDelete;
            removal->localPath = job->localPath;
            removal->destPath = job->localPath;
            removal->syncType = job->syncType;
            removal->isFolder = job->isFolder;
            // The tree lock is held only for the lookups and rewrites; queueing takes its own
            // locks.
            tree.unlock();
            enqueueForSyncJob(job);
            enqueueForSyncJob(removal);
            return;
        }
        break;
    case YVChangeEvent::LocalUserDownload:
    case YVChangeEvent::LocalUserStore:
    case YVChangeEvent::LocalResync:
        relation = YVTreeNodeManger::compareLocalSyncList(job->localPath, !job->isFolder, job->syncType);
        if (relation == kUnrelated)
            return;
        break;
    default:
        break;
    }
    // An added or restored folder that only contains a selected entry is not itself wanted.
    // Renames, updates and deletes of such a folder do go on. A move rewritten to an add passes
    // too, because its case leaves relation at unrelated.
    if ((job->eventType == YVChangeEvent::ServerAdd || job->eventType == YVChangeEvent::ServerRestore) &&
        relation == kAncestor)
        return;
    tree.unlock();
    enqueueForSyncJob(job);
}

std::shared_ptr<YVJobInfo> YVCoreSyncEngine::preProcessingJobInfo(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job || (job->syncType != YVSyncTarget::Group && job->syncType != YVSyncTarget::Public))
        return job;
    if (!job->serverPath.empty())
        job->serverPath = refactorPathByOwnerid(job->ownerid, job->serverPath, job->syncType);
    if (!job->destPath.empty())
        job->destPath = refactorPathByOwnerid(job->ownerid, job->destPath, job->syncType);
    return job;
}

// Fills in a group's name where the server path has an empty component for it. "/Group
// Folder.localized//a.txt" is rewritten with the name found for the owner id, while "/Group
// Folder.localized/Team/a.txt" comes back unchanged, as does a path whose owner id has no known
// group.
std::string YVCoreSyncEngine::refactorPathByOwnerid(const std::string& ownerid, const std::string& serverPath,
                                                    YVSyncTarget type)
{
    std::string prefix;
    if (type == YVSyncTarget::Group)
        prefix = "/Group Folder.localized/";
    else if (type == YVSyncTarget::Public)
        prefix = "/Shared Drive.localized/";
    else
        return serverPath;
    auto& manager = YVTreeNodeManger::shareManager();
    // The group root may not be registered with the manager yet, so the child of the main root
    // with that name serves as the fallback.
    auto groupRoot = manager.getGroupRootNode();
    if (const auto root = manager.getRootNode(); !groupRoot && root)
        groupRoot = root->getSubFolderByNameHash("Group Folder.localized");
    const auto groupName = groupRoot ? groupRoot->findGroupNameByOwnerIdPredicate(ownerid) : std::nullopt;
    if (!groupName)
        return serverPath;
    // Compared in decomposed form, so composed and decomposed spellings of a path match alike.
    const auto decomposedPath = YVUnicodeText::decomposed(serverPath);
    const auto decomposedPrefix = YVUnicodeText::decomposed(prefix);
    if (!decomposedPath.starts_with(decomposedPrefix))
        return serverPath;
    const std::string_view rest = std::string_view(decomposedPath).substr(decomposedPrefix.size());
    if (!rest.empty() && !rest.starts_with('/'))
        return serverPath;
    std::string rewritten = prefix;
    rewritten.append(*groupName).append("/");
    rewritten.append(serverPath.substr(std::min(prefix.size(), serverPath.size())));
    return rewritten;
}

// Jobs without a local path, such as purely server-side ones, are never filtered here. The
// special-name rule applies to every event type that has one; the hidden-file rule depends on the
// event.
bool YVCoreSyncEngine::shouldFilterJobEvent(const YVJobInfo& job) const
{
    if (job.localPath.empty())
        return false;
    if (YVCommonTool::regexSpecialRule(YVPathText::lastPathComponent(job.localPath)))
        return true;
    switch (job.eventType) {
    case YVChangeEvent::LocalAdd:
    case YVChangeEvent::LocalMoveIn:
    case YVChangeEvent::LocalDelete:
    case YVChangeEvent::LocalModify:
        return YVCommonTool::isHiddenFile(job.destPath.empty() ? job.localPath : job.destPath);
    case YVChangeEvent::LocalRename:
    case YVChangeEvent::LocalMove:
    case YVChangeEvent::LocalCopy:
    case YVChangeEvent::LocalCopyAndDelete:
        // Dropped only when both ends are hidden. With one visible end, something the user sees
        // has appeared or gone, so the job must go on.
        return YVCommonTool::isHiddenFile(job.localPath) && YVCommonTool::isHiddenFile(job.destPath);
    default:
        return false;
    }
}

// Tests every component, so a plain file inside an ignored folder counts as hidden too.
bool YVCoreSyncEngine::isHiddenPath(const std::string& path)
{
    for (const auto& component : YVPathText::pathComponents(path))
        if (component != "/" && YVCommonTool::isIgnoreSyncFile(component))
            return true;
    return false;
}

// Answers whether source and destination lie in different top-level folders of the area. Moving
// "A/x" to "B/x" below the prefix needs a split; "A/x" to "A/y" does not. Personal jobs and jobs
// lacking either path are never split.
bool YVCoreSyncEngine::isNeedSplitEvents(const YVJobInfo& job) const
{
    if (job.syncType == YVSyncTarget::Personal || job.localPath.empty() || job.destPath.empty())
        return false;
    // The extra one skips the slash after the prefix. The cut is made by length alone, so both
    // paths must lie under the prefix for the first component to be the folder's name.
    const auto length = getPrefixHeaderByType(job.syncType).size() + 1;
    if (job.localPath.size() <= length || job.destPath.size() <= length)
        return false;
    const auto source = YVUnicodeText::decomposed(firstComponent(job.localPath.substr(length)));
    const auto dest = YVUnicodeText::decomposed(firstComponent(job.destPath.substr(length)));
    return source != dest;
}

// The prefix has no trailing slash, which callers must allow for when cutting a path. Types
// without a folder of their own give an empty string.
std::string YVCoreSyncEngine::getPrefixHeaderByType(YVSyncTarget type) const
{
    switch (type) {
    case YVSyncTarget::Share:
        return rootPath() + "/Shared folder.localized";
    case YVSyncTarget::Group:
        return rootPath() + "/Group Folder.localized";
    case YVSyncTarget::Public:
        return rootPath() + "/Shared Drive.localized";
    default:
        return std::string();
    }
}

// Writes a fail row for the job's item. With no database open, nothing is recorded and the caller
// is not told.
void YVCoreSyncEngine::nextLoginWillRetrySync(const YVJobInfo& job)
{
    YVFailItemInfo item;
    item.resourceKey = job.resourceKey;
    item.isDir = job.isFolder ? 1 : 0;
    item.lastTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!job.localPath.empty()) {
        item.setLocalPath(job.localPath);
    } else {
        // Without a local path, the row describes where the item is after the move: the
        // destination, and the same path under the sync root.
        item.setServerPath(job.destPath);
        item.setLocalPath(YVPathText::appendingPathComponent(rootPath(), job.destPath));
    }
    item.syncType = static_cast<std::int64_t>(YVSyncTarget::Group);
    item.errCode = kRetryMarker;
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        database->addFailItem(item);
}
