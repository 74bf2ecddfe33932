#include "app/localfolder/YVOpenWithBridge.h"

#include "app/localfolder/YVOpenWithAttribute.h"

#include <atomic>

namespace {

std::atomic<YVOpenWithBridge*> gInstalled{nullptr};

} // namespace

bool YVOpenWithBridge::pendingOpenWithAttribute(const std::string& path)
{
    return !path.empty() && YVOpenWithAttribute::updateLaunchServiceXattr(path);
}

bool YVOpenWithBridge::removeOpenWithAttribute(const std::string& path)
{
    return !path.empty() && YVOpenWithAttribute::removeLaunchServiceXattr(path);
}

YVOpenWithBridge& YVOpenWithBridge::shared()
{
    if (auto* installed = gInstalled.load())
        return *installed;
    static YVOpenWithBridge direct;
    return direct;
}

void YVOpenWithBridge::setShared(YVOpenWithBridge* bridge)
{
    gInstalled.store(bridge);
}
