/*
 * Holds the one process-wide source of group folder listings and hands it to callers. A mutex
 * guards the slot, and shared() falls back to a built-in source that fails each request whenever
 * none is installed.
 */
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
        // The failure goes through the queue rather than being called here, which keeps the
        // interface's rule that no callback runs on the calling thread.
        platform::DispatchQueue::global().async([failure = std::move(failure)] {
            if (failure)
                failure(YVError::errorWithDomain(kUnavailableDomain, kUnavailableCode));
        });
    }
    void groupFolderInfoWithResourceLocation(const std::string&, const std::string&, const std::optional<std::string>&,
                                             SuccessBlock success, FailureBlock failure) override
    {
        // Delegating gives this request the same single asynchronous failure; the success block is
        // never called.
        groupFolderListWithCollaboDriveIds(std::nullopt, std::move(success), std::move(failure));
    }
};

struct SourceSlot
{
    std::mutex mutex;
    std::shared_ptr<YVGroupFolderSource> installed;
    // Kept in the never-destroyed slot too: requests may still ask for it while the process exits.
    std::shared_ptr<YVGroupFolderSource> fallback = std::make_shared<UnavailableGroupFolderSource>();
};

SourceSlot& slot()
{
    static platform::NoDestructor<SourceSlot> shared;
    return *shared;
}

} // namespace

std::shared_ptr<YVGroupFolderSource> YVGroupFolderSource::shared()
{
    // The returned shared_ptr is a copy made under the lock, so a caller's source stays alive even
    // if setShared() replaces it meanwhile.
    std::lock_guard lock(slot().mutex);
    return slot().installed ? slot().installed : slot().fallback;
}

void YVGroupFolderSource::setShared(std::shared_ptr<YVGroupFolderSource> source)
{
    std::lock_guard lock(slot().mutex);
    slot().installed = std::move(source);
}
