/*
 * Keeps one process-wide services object behind an atomic pointer: shared() returns what
 * setShared() stored, or else a static fallback whose calls change nothing. Every operation
 * without effect has a flag of its own, so the log line of one does not silence another.
 */
#include "app/synctree/YVTreeNodeServices.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

#include <atomic>

namespace {

void logOnce(std::atomic<bool>& logged, const char* operation)
{
    // exchange returns the earlier value, so of several threads arriving together just one sees
    // false and logs.
    if (!logged.exchange(true))
        YVLogInfo(YVLogCategoryTreeNode, "{}: no service installed, nothing done", operation);
}

class DetachedServices final : public YVTreeNodeServices
{
public:
    void removeFailItem(std::int64_t, const std::string&, const std::string&) override
    {
        logOnce(removeLogged_, "removeFailItem");
    }
    bool isSetReadOnlyAttrForPath(const std::string&) override
    {
        logOnce(readOnlyLogged_, "isSetReadOnlyAttrForPath");
        return false;
    }

private:
    std::atomic<bool> removeLogged_{false};
    std::atomic<bool> readOnlyLogged_{false};
};

std::atomic<YVTreeNodeServices*> gInstalled{nullptr};

} // namespace

void YVTreeNodeServices::sendMessageToUpdateFinderIcon(const std::string&, std::uint16_t, bool, bool)
{
    static std::atomic<bool> logged{false};
    logOnce(logged, "sendMessageToUpdateFinderIcon");
}

YVTreeNodeServices& YVTreeNodeServices::shared()
{
    if (auto* installed = gInstalled.load())
        return *installed;
    // Built by the first call that finds nothing installed; its flags persist, so a later
    // setShared(nullptr) does not log again.
    static platform::NoDestructor<DetachedServices> detached;
    return *detached;
}

void YVTreeNodeServices::setShared(YVTreeNodeServices* services)
{
    gInstalled.store(services);
}
