/*
 * Stands in for the engine's tree work in a test by wrapping a real YVSyncTreeWork. The build,
 * load and determine calls pass straight through to it. The two job calls go first to an observer,
 * then to the wrapped object, whose result is returned unchanged.
 */
#pragma once

#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVSyncTreeWork.h"
#include "app/engine/seam/YVJobInfo.h"

#include <functional>
#include <memory>
#include <vector>

namespace e2etest {

// The program's tree work, telling the test of every job it applies before applying it.
class ObservedTreeWork final : public YVCoreSyncEngine::TreeWork
{
public:
    using Observer = std::function<void(const YVJobInfo&)>;
    // Either observer may be empty, as when a test passes nullptr for server jobs; those jobs are
    // then applied unobserved.
    ObservedTreeWork(Observer onLocalJob, Observer onServerJob)
        : onLocalJob_(std::move(onLocalJob)), onServerJob_(std::move(onServerJob))
    {
    }

    void buildCacheTree() override { real_.buildCacheTree(); }
    void loadChildrenItems(const std::shared_ptr<YVMergeFolder>& folder, const LoadFailure& failure) override
    {
        real_.loadChildrenItems(folder, failure);
    }
    void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& root,
                                             const LoadFailure& failure) override
    {
        real_.updateSubRootFolderInGroupAndPublic(root, failure);
    }
    bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& folder) override
    {
        return real_.loadServerListForNode(folder);
    }
    void buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder) override { real_.buildNextTreeNode(folder); }
    void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                           const std::vector<YVFileInformationDB>& rows) override
    {
        real_.loadTreeLocalAllSubItemsUnderNode(folder, rows);
    }
    void startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode) override
    {
        real_.startDetermineNode(rootNode);
    }
    void determineNode(const std::shared_ptr<YVMergeBase>& node) override { real_.determineNode(node); }
    void determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder) override
    {
        real_.determineNodeForChildren(folder);
    }
    std::shared_ptr<YVMergeBase> applyJob_Local(const std::shared_ptr<YVJobInfo>& job) override
    {
        // Runs on the applying thread and dereferences the job, which must not be null here. The
        // observer returns before the work starts, so a job a test has seen recorded may still be
        // in progress.
        if (onLocalJob_)
            onLocalJob_(*job);
        return real_.applyJob_Local(job);
    }
    std::shared_ptr<YVMergeBase> applyJob_Server(const std::shared_ptr<YVJobInfo>& job) override
    {
        if (onServerJob_)
            onServerJob_(*job);
        return real_.applyJob_Server(job);
    }

private:
    Observer onLocalJob_;
    Observer onServerJob_;
    // A separate object, not a base class: calls it makes on its own methods do not pass through
    // the overrides above.
    YVSyncTreeWork real_;
};

} // namespace e2etest
