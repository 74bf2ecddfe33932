#include "app/localfolder/YVOpenWithBridge.h"

#include "app/localfolder/YVOpenWithAttribute.h"

#include <atomic>
#include <filesystem>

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

bool YVOpenWithBridge::removeAllChildrenOpenWithAttribute(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(path, std::filesystem::directory_options::skip_permission_denied,
                                                       error);
    if (error)
        return false;
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            break;
        if (!walk->is_symlink(error))
            removeOpenWithAttribute(walk->path().string());
    }
    return !error;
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
