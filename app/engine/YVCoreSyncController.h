#pragma once

#include "app/synctree/YVChangeEvent.h"
#include "app/synctree/YVSyncTarget.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVJobInfo;

namespace platform {
template <typename T> class NoDestructor;
}

// The controller of the sync engine (the part the foundation uses so far). Thread-safe.
class YVCoreSyncController
{
public:
    // Asks the server for the file extensions (without dot) that the domain's administrator blocks for
    // the drive service: nothing when the server did not answer with result 0, an empty list when the
    // drive service is not among the answer's services.
    using AdminFilterFetch = std::function<std::optional<std::vector<std::string>>()>;

    static YVCoreSyncController& sharedInstance();

    // The blocked extensions: fetched on first use and kept; a failed fetch keeps nothing, so the next
    // call asks again. Nothing while no fetch is installed.
    std::optional<std::vector<std::string>> adminFilterList();

    // Installs the server call and forgets a kept list.
    void setAdminFilterFetch(AdminFilterFetch fetch);

    // YES while the sync engine is stopped: list walks of the server facade end after the request that
    // is running. The engine sets it; read without a lock.
    bool isSyncEngineStoped() const { return syncEngineStoped_.load(std::memory_order_relaxed); }
    void setSyncEngineStoped(bool stopped) { syncEngineStoped_.store(stopped, std::memory_order_relaxed); }

    // YES while the user has paused sync. The engine sets it; read without a lock.
    bool isSyncEnginePaused() const { return syncEnginePaused_.load(std::memory_order_relaxed); }
    void setSyncEnginePaused(bool paused) { syncEnginePaused_.store(paused, std::memory_order_relaxed); }

    // Receives the controller's local jobs until the engine's own intake takes them.
    using JobSink = std::function<void(const YVJobInfo&)>;
    void setJobSink(JobSink sink);

    // A local change from the file watch: builds its job and hands it on at once, on the caller's thread.
    // An empty destination path is no destination.
    void onLocalUpdateWithPath(const std::string& path, const std::string& destPath, YVChangeEvent eventType,
                               YVSyncTarget syncTarget, bool isFolder);

    // Starts sync over as after a login (a fresh local load reads the disk again). Runs the installed
    // start; nothing while none is installed.
    void processAfterLoginFinish();
    void setProcessAfterLoginFinish(std::function<void()> start);

private:
    YVCoreSyncController() = default;
    friend class platform::NoDestructor<YVCoreSyncController>;

    std::mutex mutex_;
    AdminFilterFetch fetch_;
    std::optional<std::vector<std::string>> adminFilterList_;
    std::atomic<bool> syncEngineStoped_{false};
    std::atomic<bool> syncEnginePaused_{false};
    JobSink jobSink_;
    std::function<void()> afterLoginStart_;
};
