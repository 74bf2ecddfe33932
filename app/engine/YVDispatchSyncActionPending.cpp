// Operations of the executor that are not written yet: each answers as if nothing was done. Every group
// of operations removes its block here when it lands.
#include "app/engine/YVDispatchSyncAction.h"

#include "app/foundation/YVServerResult.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"

// ---- pending: file task, completion ----

void YVDispatchSyncAction::syncFileTask(const std::shared_ptr<YVMergeFile>&) {}
void YVDispatchSyncAction::syncFolderTask(const std::shared_ptr<YVMergeFolder>&) {}
YVSyncFailCode YVDispatchSyncAction::syncFailCodeWithTask(const std::shared_ptr<YVMergeBase>&) { return 1; }
YVSyncFailCode YVDispatchSyncAction::handleNopermissionNode(const std::shared_ptr<YVMergeBase>&) { return 1; }
bool YVDispatchSyncAction::nodeisReadOnly(const std::shared_ptr<YVMergeBase>&) const { return false; }
void YVDispatchSyncAction::handleTaskAfterMoveLimit(const std::shared_ptr<YVMergeBase>&) {}
bool YVDispatchSyncAction::isNeedDownloadServer(const std::shared_ptr<YVMergeFile>&) const { return true; }
void YVDispatchSyncAction::callAPIFinishedReturnStatus(std::int64_t, const std::shared_ptr<YVMergeBase>&,
                                                       const std::string&)
{
}
void YVDispatchSyncAction::updateParentFolderForSparseFileDownload(const std::string&) {}
void YVDispatchSyncAction::addFailDetail(const std::shared_ptr<YVMergeBase>&, YVSyncJob, YVSyncFailCode) {}

// ---- end of pending: file task, completion ----

// ---- pending: server operations and task helpers ----

YVSyncFailCode YVDispatchSyncAction::uploadFileSession(const std::shared_ptr<YVMergeFile>&) { return 1; }
YVSyncFailCode YVDispatchSyncAction::downloadFileSession(const std::shared_ptr<YVMergeFile>&) { return 1; }
YVSyncFailCode YVDispatchSyncAction::copyItemSession(const std::shared_ptr<YVMergeBase>&) { return 1; }
YVServerResult YVDispatchSyncAction::moveItemSeesion(const std::shared_ptr<YVMergeBase>&, bool)
{
    YVServerResult result;
    result.setResultCode(1);
    return result;
}
YVServerResult YVDispatchSyncAction::renameItemSession(const std::shared_ptr<YVMergeBase>&, bool)
{
    YVServerResult result;
    result.setResultCode(1);
    return result;
}
YVSyncFailCode YVDispatchSyncAction::removeServerFileSession(const std::shared_ptr<YVMergeBase>&) { return 1; }
YVSyncFailCode YVDispatchSyncAction::removeFolderAndSubItemSession(const std::shared_ptr<YVMergeFolder>&)
{
    return 1;
}
YVSyncFailCode YVDispatchSyncAction::createFolderSession(const std::shared_ptr<YVMergeFolder>&) { return 1; }
void YVDispatchSyncAction::setServerRemoveStatus(const std::shared_ptr<YVMergeFolder>&) {}
void YVDispatchSyncAction::addJobForStore(const std::shared_ptr<YVMergeBase>&) {}
void YVDispatchSyncAction::addJobForDownload(const std::shared_ptr<YVMergeBase>&) {}
void YVDispatchSyncAction::addjobForLocalUpload(const std::shared_ptr<YVMergeBase>&) {}
std::shared_ptr<YVMergeBase> YVDispatchSyncAction::moveNode(const std::shared_ptr<YVMergeBase>& node) { return node; }
void YVDispatchSyncAction::changeNode(const std::shared_ptr<YVMergeBase>&, const YVServerResult&) {}
void YVDispatchSyncAction::saveAllChildrenToDB(const std::shared_ptr<YVMergeFolder>&) {}
void YVDispatchSyncAction::refreshFinderSubFolderIcon(const std::shared_ptr<YVMergeFolder>&) {}
void YVDispatchSyncAction::removeSubSparsefile(const std::shared_ptr<YVMergeFolder>&) {}
void YVDispatchSyncAction::sendUnmonitorToAgent(const std::shared_ptr<YVMergeBase>&) {}
void YVDispatchSyncAction::duringErrorUpdateDataBase(const std::shared_ptr<YVMergeBase>&) {}
void YVDispatchSyncAction::deleteVirusFileFromDB(const std::shared_ptr<YVMergeBase>&) {}

// ---- end of pending: server operations and task helpers ----
