#include "app/database/YVDatabaseServices.h"

#include <atomic>

namespace {

class DetachedServices final : public YVDatabaseServices
{
public:
    void saveTreeNodeExtensionInfoToLocal(const YVMergeBase&) override {}
    void sendMessageToUpdateFinderIcon(const std::string&, uint16_t, bool, bool) override {}
};

std::atomic<YVDatabaseServices*> gInstalled{nullptr};

} // namespace

YVDatabaseServices& YVDatabaseServices::shared()
{
    if (auto* installed = gInstalled.load())
        return *installed;
    static DetachedServices detached;
    return detached;
}

void YVDatabaseServices::setShared(YVDatabaseServices* services)
{
    gInstalled.store(services);
}
