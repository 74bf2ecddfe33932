/*
 * Hands out the process-wide database services: the installed object, or else a fallback that
 * ignores share attributes but still forwards badge updates to the tree's services. The installed
 * pointer is atomic, so it can be swapped while other threads look it up.
 */
#include "app/database/YVDatabaseServices.h"

#include "app/synctree/YVTreeNodeServices.h"
#include "platform/core/NoDestructor.h"

#include <atomic>

namespace {

class DetachedServices final : public YVDatabaseServices
{
public:
    void saveTreeNodeExtensionInfoToLocal(const YVMergeBase&) override {}
    // The one badge sink of the tree and the database.
    void sendMessageToUpdateFinderIcon(const std::string& path, uint16_t syncStatus, bool isLocked,
                                       bool isLink) override
    {
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, syncStatus, isLocked, isLink);
    }
};

std::atomic<YVDatabaseServices*> gInstalledServices{nullptr};

} // namespace

YVDatabaseServices& YVDatabaseServices::shared()
{
    if (auto* installed = gInstalledServices.load())
        return *installed;
    // Built by the first call that finds nothing installed and never destroyed, so callers during
    // exit can still use it.
    static platform::NoDestructor<DetachedServices> detached;
    return *detached;
}

void YVDatabaseServices::setShared(YVDatabaseServices* services)
{
    gInstalledServices.store(services);
}
