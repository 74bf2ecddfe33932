/*
 * Gives the tree builder one place to reach the sync engine, through a replaceable object whose
 * methods can be overridden. Without an installed one, a fallback logs cancelled shares and passes
 * the server loads on to the tree manager.
 */
#include "app/synctree/build/YVTreeBuildServices.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/NoDestructor.h"

#include <atomic>

namespace {

std::atomic<YVTreeBuildServices*> installed{nullptr};

} // namespace

void YVTreeBuildServices::deliverNotificationForCancelSharedFolder(const std::string& folderName)
{
    YVLogInfo(YVLogCategoryBuildTree, "no notification service: cancelled share {} not announced", folderName);
}

void YVTreeBuildServices::handleCancelSharedFolderPath(const std::string& localPath)
{
    YVLogInfo(YVLogCategoryBuildTree, "no sync file helper: cancelled share {} kept on disk", localPath);
}

bool YVTreeBuildServices::loadServerListForNode(const std::shared_ptr<YVMergeFolder>& node)
{
    return YVTreeNodeManger::shareManager().loadServerListForNode(node);
}

bool YVTreeBuildServices::loadServerGroupListForNode(const std::shared_ptr<YVMergeFolder>& node)
{
    return YVTreeNodeManger::shareManager().loadServerGroupListForNode(node);
}

YVTreeBuildServices& YVTreeBuildServices::shared()
{
    // The fallback is built on first use and never destroyed, so a reference to it stays valid
    // during exit.
    static platform::NoDestructor<YVTreeBuildServices> fallback;
    // Read on each call: a later setShared affects the next call, not references already handed
    // out.
    auto* services = installed.load();
    return services ? *services : *fallback;
}

void YVTreeBuildServices::setShared(YVTreeBuildServices* services)
{
    installed.store(services);
}
