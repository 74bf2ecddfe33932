/*
 * Turns an item's sync state into a badge status and hands it to the shared Finder bridge.
 * FinderServices brings the badges of the services' users here; install() registers that one
 * object under both service interfaces, after making sure a bridge is there to receive them.
 */
#include "app/finder/YVFinderExtensionHelper.h"

#include "app/finder/YVFinderSyncBridge.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/localfolder/YVLocalFolderServices.h"
#include "platform/core/NoDestructor.h"

namespace {

// The local sync folder's services with the badges going to the Finder bridge.
class FinderServices final : public YVLocalFolderServices
{
public:
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus, bool isLocked,
                                       bool isLink) override
    {
        YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, syncStatus, isLocked, isLink);
    }
};

FinderServices& services()
{
    static platform::NoDestructor<FinderServices> instance;
    return *instance;
}

} // namespace

std::uint16_t YVFinderExtensionHelper::badgeStatus(std::uint16_t syncStatus, bool isLocked, bool isLink)
{
    // The bits are added, not or-ed, so syncStatus must come without them. A lock wins over a
    // link: status 2 gives 34 when locked, even for a link, and 130 for an unlocked link.
    if (isLocked)
        return static_cast<std::uint16_t>(syncStatus + kLockedBit);
    if (isLink)
        return static_cast<std::uint16_t>(syncStatus + kLinkBit);
    return syncStatus;
}

void YVFinderExtensionHelper::sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus,
                                                            bool isLocked, bool isLink)
{
    if (path.empty())
        return;
    YVFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(path, badgeStatus(syncStatus, isLocked, isLink));
}

void YVFinderExtensionHelper::install()
{
    // A bridge installed before (a test's recording one) stays.
    if (!YVFinderSyncBridge::hasShared())
        YVFinderSyncChannelBridge::install();
    YVTreeNodeServices::setShared(&services());
    YVDatabaseServices::setShared(&services());
}

void YVFinderExtensionHelper::uninstall()
{
    // Only the services are withdrawn. The bridge stays installed, so badges sent directly still
    // go out.
    YVTreeNodeServices::setShared(nullptr);
    YVDatabaseServices::setShared(nullptr);
}
