/*
 * Provides the process-wide controller and keeps the administrator's blocked extensions after the
 * first successful fetch, with one mutex guarding both the list and the installed fetch.
 */
#include "app/engine/YVCoreSyncController.h"

#include "platform/core/NoDestructor.h"

YVCoreSyncController& YVCoreSyncController::sharedInstance()
{
    static platform::NoDestructor<YVCoreSyncController> instance;
    return *instance;
}

std::optional<std::vector<std::string>> YVCoreSyncController::adminFilterList()
{
    AdminFilterFetch fetch;
    {
        std::lock_guard lock(mutex_);
        if (adminFilterList_)
            return adminFilterList_;
        fetch = fetch_;
    }
    if (!fetch)
        return std::nullopt;
    // The server call blocks: it runs without the lock, so two first callers may both ask.
    auto list = fetch();
    // An empty list is a valid answer and is kept; only a missing one leads to another request.
    if (list) {
        std::lock_guard lock(mutex_);
        adminFilterList_ = list;
    }
    return list;
}

void YVCoreSyncController::setAdminFilterFetch(AdminFilterFetch fetch)
{
    std::lock_guard lock(mutex_);
    fetch_ = std::move(fetch);
    adminFilterList_.reset();
}
