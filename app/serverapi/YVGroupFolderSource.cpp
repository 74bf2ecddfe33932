#include "app/serverapi/YVGroupFolderSource.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <mutex>

namespace {

// Answers every request with a failure, on the global queue.
class UnavailableGroupFolderSource final : public YVGroupFolderSource
{
public:
    void groupFolderListWithCollaboDriveIds(const std::optional<std::string>&, SuccessBlock,
                                            FailureBlock failure) override
    {
        YVLogWarn(YVLogCategoryApiResult, "no group folder listing is installed");
        platform::DispatchQueue::global().async([failure = std::move(failure)] {
            if (failure)
                failure(YVError::errorWithDomain(kUnavailableDomain, kUnavailableCode));
        });
    }
};

struct SourceSlot
{
    std::mutex mutex;
    std::shared_ptr<YVGroupFolderSource> installed;
};

SourceSlot& slot()
{
    static platform::NoDestructor<SourceSlot> shared;
    return *shared;
}

} // namespace

std::shared_ptr<YVGroupFolderSource> YVGroupFolderSource::shared()
{
    static const auto fallback = std::make_shared<UnavailableGroupFolderSource>();
    std::lock_guard lock(slot().mutex);
    return slot().installed ? slot().installed : fallback;
}

void YVGroupFolderSource::setShared(std::shared_ptr<YVGroupFolderSource> source)
{
    std::lock_guard lock(slot().mutex);
    slot().installed = std::move(source);
}
