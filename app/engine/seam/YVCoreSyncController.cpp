/*
 * Joins the engine to the application through replaceable callbacks for jobs, restarts and copy
 * notices, and caches the blocked extensions. One mutex guards these members. Callbacks are copied
 * under it and run after it is released, so they may call the controller again without a deadlock;
 * a copy already taken still runs after its setter has replaced it.
 */
#include "app/engine/seam/YVCoreSyncController.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonTool.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

YVCoreSyncController& YVCoreSyncController::sharedInstance()
{
    static platform::NoDestructor<YVCoreSyncController> instance;
    return *instance;
}

std::optional<std::vector<std::string>> YVCoreSyncController::adminFilterList()
{
    // Gives the caller its own copy; no value means that no list could be had, which is not the
    // same as an empty list.
    const auto list = blockedExtensions();
    return list ? std::optional<std::vector<std::string>>(*list) : std::nullopt;
}

std::shared_ptr<const std::vector<std::string>> YVCoreSyncController::blockedExtensions()
{
    AdminFilterFetch fetch;
    {
        std::lock_guard lock(mutex_);
        // The list is const and shared, so callers read it without the lock and keep it alive even
        // after the cache drops it.
        if (adminFilterList_)
            return adminFilterList_;
        fetch = fetch_;
    }
    if (!fetch)
        return nullptr;
    // The server call blocks: it runs without the lock, so two first callers may both ask.
    auto fetched = fetch();
    // A failed fetch is not cached, so the next call asks again.
    if (!fetched)
        return nullptr;
    auto list = std::make_shared<const std::vector<std::string>>(std::move(*fetched));
    std::lock_guard lock(mutex_);
    // When two first callers both fetched, the later store stays cached, and each returns the list
    // it fetched itself.
    adminFilterList_ = list;
    return list;
}

void YVCoreSyncController::setAdminFilterFetch(AdminFilterFetch fetch)
{
    // The foundation's item tests ask this controller for the blocked extensions from now on.
    YVCommonTool::setBlockedExtensionsSource([] { return sharedInstance().blockedExtensions(); });
    std::lock_guard lock(mutex_);
    fetch_ = std::move(fetch);
    // A list from the earlier fetch must not answer for the new one; the next call fetches again.
    adminFilterList_.reset();
}

void YVCoreSyncController::dropAdminFilterList()
{
    std::lock_guard lock(mutex_);
    adminFilterList_.reset();
}

void YVCoreSyncController::setJobSink(JobSink sink)
{
    std::lock_guard lock(mutex_);
    jobSink_ = std::move(sink);
}

void YVCoreSyncController::setLocalIntake(JobSink intake)
{
    std::lock_guard lock(mutex_);
    localIntake_ = std::move(intake);
}

void YVCoreSyncController::onLocalUpdateWithPath(const std::string& path, const std::string& destPath,
                                                 YVChangeEvent eventType, YVSyncTarget syncTarget, bool isFolder)
{
    auto job = std::make_shared<YVJobInfo>();
    job->localPath = path;
    job->destPath = destPath;
    job->eventType = eventType;
    job->syncType = syncTarget;
    job->isFolder = isFolder;
    JobSink sink;
    {
        std::lock_guard lock(mutex_);
        // The job sink comes first and the local intake serves only while no sink is set; with
        // neither, the job is dropped.
        sink = jobSink_ ? jobSink_ : localIntake_;
    }
    if (sink)
        sink(job);
}

void YVCoreSyncController::requestSyncRestart()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = restartHandler_;
    }
    // With no handler set the request is lost, not kept for a later one.
    if (handler)
        handler();
}

void YVCoreSyncController::setSyncRestartHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    restartHandler_ = std::move(handler);
}

void YVCoreSyncController::setFileCopyTipPresenter(FileCopyTipPresenter presenter)
{
    std::lock_guard lock(mutex_);
    fileCopyTipPresenter_ = std::move(presenter);
}

void YVCoreSyncController::showFileCopyTipWindowForFileCopyName(const std::string& fileCopyName,
                                                                const std::optional<std::string>& modifyUserName,
                                                                const std::optional<std::string>& modfiyFileLocation,
                                                                std::function<void()> finished)
{
    FileCopyTipPresenter presenter;
    {
        std::lock_guard lock(mutex_);
        presenter = fileCopyTipPresenter_;
    }
    if (presenter && modfiyFileLocation && !modfiyFileLocation->empty()) {
        // The presenter takes over the continuation here, so the return is needed to keep the code
        // below from using the moved-from function.
        presenter(fileCopyName, modifyUserName, *modfiyFileLocation, std::move(finished));
        return;
    }
    YVLogInfo(YVLogCategorySyncControl, "conflict copy {} made without a notice ({})", fileCopyName,
              presenter ? "no local path" : "no windows");
    // With no notice to wait for, the continuation runs at once on the calling thread.
    if (finished)
        finished();
}
