// Operations of the executor that are not written yet: each answers as if nothing was done. Every group
// of operations removes its block here when it lands.
#include "app/engine/YVDispatchSyncAction.h"

#include "app/foundation/YVServerResult.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"

// ---- pending: nodes, placeholders and sync-setting rows ----

void YVDispatchSyncAction::updateLocalSyncInfoListByDelete(const std::string&, bool) {}
void YVDispatchSyncAction::updateLocalSyncInfoListByRename(const std::string&, const std::string&,
                                                           const std::string&, const std::string&, bool)
{
}
void YVDispatchSyncAction::updateRenameLocalSyncList(const std::shared_ptr<YVMergeBase>&) {}
std::optional<std::string> YVDispatchSyncAction::switchNotInFolderFilesPath(const std::string&) { return {}; }
int YVDispatchSyncAction::getRelativeWithSyncConfig(const std::string&, bool) { return 3; }
void YVDispatchSyncAction::checkFilePathIsNeedChange(const std::shared_ptr<YVMergeBase>&, const std::string&) {}
void YVDispatchSyncAction::checkFolderPathIsNeedChange(const std::shared_ptr<YVMergeBase>&, const std::string&) {}
std::string YVDispatchSyncAction::setMemberShareProperties(const std::shared_ptr<YVMergeFolder>&) { return {}; }
void YVDispatchSyncAction::recursiveSetFolderPermission(const std::shared_ptr<YVMergeFolder>&) {}
void YVDispatchSyncAction::clearDataAfterRenameReadonlyItem(const std::shared_ptr<YVMergeBase>&) {}
void YVDispatchSyncAction::updateLockDetailInfo(const std::shared_ptr<YVMergeFile>&) {}
void YVDispatchSyncAction::updateLockFileReadonlyProperty(const std::shared_ptr<YVMergeFile>&) {}
bool YVDispatchSyncAction::handleLocalFolder(const std::shared_ptr<YVMergeFolder>&, const std::string&,
                                             const std::string&, std::string*)
{
    return false;
}
bool YVDispatchSyncAction::handleSparseFile(const std::shared_ptr<YVMergeFile>&) { return false; }
bool YVDispatchSyncAction::createAndUpdateSparseFile(const std::shared_ptr<YVMergeFile>&) { return false; }
void YVDispatchSyncAction::handleCloudFolder(const std::shared_ptr<YVMergeFolder>&) {}

// ---- end of pending: nodes, placeholders and sync-setting rows ----
