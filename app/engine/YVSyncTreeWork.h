/*
 * Fills in the engine's TreeWork interface, so that the engine reaches tree building and node
 * decisions through virtual calls. It has no data members: objects of this class are
 * interchangeable, and what state there is lies behind the calls they forward.
 */
#pragma once

#include "app/engine/YVCoreSyncEngine.h"

// The engine's tree work as the program runs it: the tree manager's build and the shared decider.
class YVSyncTreeWork final : public YVCoreSyncEngine::TreeWork
{
public:
    void buildCacheTree() override;
    void loadChildrenItems(const std::shared_ptr<YVMergeFolder>& folder, const LoadFailure& failure) override;
    void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& root,
                                             const LoadFailure& failure) override;
    // Answers with a bool and takes no LoadFailure, unlike the two loads above.
    bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& folder) override;
    void buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder) override;
    void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                           const std::vector<YVFileInformationDB>& rows) override;
    void startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode) override;
    void determineNode(const std::shared_ptr<YVMergeBase>& node) override;
    void determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder) override;
    // Local and server jobs keep separate entries because the decider has one for each.
    std::shared_ptr<YVMergeBase> applyJob_Local(const std::shared_ptr<YVJobInfo>& job) override;
    std::shared_ptr<YVMergeBase> applyJob_Server(const std::shared_ptr<YVJobInfo>& job) override;
};
