/*
 * Sets and removes the open-with attribute on single items or a whole subtree, and logs download
 * results in place of telling a launch helper. Callers reach it through shared(), which returns
 * the installed bridge or, if there is none, a default object built on first use. The subtree
 * removal goes on after a failed item and reports the failure at the end, whereas an error of the
 * walk itself stops it.
 */
#include "app/localfolder/YVOpenWithBridge.h"

#include "app/localfolder/YVOpenWithAttribute.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/ExtendedAttributes.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <atomic>

namespace {

// Atomic so that a bridge can be installed on one thread while another calls shared(); the pointer
// is not owned.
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

bool YVOpenWithBridge::removeAllChildrenOpenWithAttribute(const std::string& folderPath)
{
    if (folderPath.empty())
        return false;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(folderPath, fs::directory_options::none, error);
    bool removedAll = !error;
    // increment(error) reports a failure through the variable instead of throwing, which ends the
    // loop and leads to the false below.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto item = it->path().string();
        std::error_code linkError;
        // If the check itself fails it answers false, and the item is then treated as no link.
        if (it->is_symlink(linkError))
            continue;
        const auto status = platform::xattr::remove(item, YVOpenWithAttribute::kAttributeName);
        // An item without the attribute has nothing to remove.
        if (!status.ok() && status.error != ENODATA) {
            YVLogWarn(YVLogCategorySyncAction, "open-with attribute not removed from {}: {}", item, status.message);
            // One failure settles the answer but not the walk: with three items and a refusal on
            // the second, the third is still handled and the result is false.
            removedAll = false;
        }
    }
    if (error) {
        YVLogWarn(YVLogCategorySyncAction, "cannot walk {}: {}", folderPath, error.message());
        return false;
    }
    return removedAll;
}

void YVOpenWithBridge::fileDownLoadSuccess(const std::string& path)
{
    YVLogInfo(YVLogCategorySyncAction, "file local, no launch helper to tell: {}", path);
}

void YVOpenWithBridge::fileDownLoadFailed(const std::string& path, std::int64_t failCode)
{
    YVLogInfo(YVLogCategorySyncAction, "download failed ({}), nobody waits to open it: {}", failCode, path);
}

YVOpenWithBridge& YVOpenWithBridge::shared()
{
    if (auto* installed = gInstalled.load())
        return *installed;
    static platform::NoDestructor<YVOpenWithBridge> direct;
    return *direct;
}

void YVOpenWithBridge::setShared(YVOpenWithBridge* bridge)
{
    // References handed out earlier by shared() still point to the previous bridge, so it must
    // outlive its last user.
    gInstalled.store(bridge);
}
