/*
 * Passes each step of the engine's tree work on to one of two shared objects: YVTreeNodeManger
 * builds the tree and loads its nodes, YVTreeNodeDetermine decides on nodes and applies jobs.
 * Nothing is stored, locked or checked on the way, so arguments, results and the failure callback
 * go through unchanged, and each call runs on its caller's thread.
 */
#include "app/engine/YVSyncTreeWork.h"

#include "app/database/YVFileInformationDB.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"

void YVSyncTreeWork::buildCacheTree()
{
    // Static in the tree manager, while the other build steps go through its shared instance.
    YVTreeNodeManger::buildCacheTree();
}

void YVSyncTreeWork::loadChildrenItems(const std::shared_ptr<YVMergeFolder>& folder, const LoadFailure& failure)
{
    // There is no result to test here: the callback goes along untouched for the manager to use.
    YVTreeNodeManger::shareManager().loadChildrenItems(folder, failure);
}

void YVSyncTreeWork::updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& root,
                                                         const LoadFailure& failure)
{
    YVTreeNodeManger::shareManager().updateSubRootFolderInGroupAndPublic(root, failure);
}

bool YVSyncTreeWork::loadServerListForNode(const std::shared_ptr<YVMergeFolder>& folder)
{
    return YVTreeNodeManger::shareManager().loadServerListForNode(folder);
}

void YVSyncTreeWork::buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder)
{
    YVTreeNodeManger::shareManager().buildNextTreeNode(folder);
}

void YVSyncTreeWork::loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                                       const std::vector<YVFileInformationDB>& rows)
{
    YVTreeNodeManger::shareManager().loadTreeLocalAllSubItemsUnderNode(folder, rows);
}

void YVSyncTreeWork::startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode)
{
    YVTreeNodeDetermine::shareManager().startDetermineNode(rootNode);
}

void YVSyncTreeWork::determineNode(const std::shared_ptr<YVMergeBase>& node)
{
    YVTreeNodeDetermine::shareManager().determineNode(node);
}

void YVSyncTreeWork::determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder)
{
    YVTreeNodeDetermine::shareManager().determineNodeForChildren(folder);
}

std::shared_ptr<YVMergeBase> YVSyncTreeWork::applyJob_Local(const std::shared_ptr<YVJobInfo>& job)
{
    // The decider's node is handed back untested, so an empty pointer would reach the engine as
    // one.
    return YVTreeNodeDetermine::shareManager().applyJob_Local(job);
}

std::shared_ptr<YVMergeBase> YVSyncTreeWork::applyJob_Server(const std::shared_ptr<YVJobInfo>& job)
{
    return YVTreeNodeDetermine::shareManager().applyJob_Server(job);
}
