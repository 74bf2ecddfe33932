#include "app/finder/menu/YVFinderMenuWindows.h"

#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"

#include <atomic>

namespace {

std::atomic<YVFinderMenuWindows*> installedWindows{nullptr};

} // namespace

void YVFinderMenuWindows::showShareLinkWindow(const std::string&, bool isManageLink)
{
    YVLogInfo(YVLogCategoryUserAction, "share-link window ({}) not available here", isManageLink ? "manage" : "share");
}

void YVFinderMenuWindows::showFileHistory(const std::shared_ptr<YVMergeBase>&)
{
    YVLogInfo(YVLogCategoryUserAction, "file-history window not available here");
}

YVFinderMenuWindows& YVFinderMenuWindows::shared()
{
    if (auto* windows = installedWindows.load())
        return *windows;
    static YVFinderMenuWindows standIn;
    return standIn;
}

void YVFinderMenuWindows::setShared(YVFinderMenuWindows* windows)
{
    installedWindows.store(windows);
}
