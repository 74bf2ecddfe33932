#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
template <typename T>
class NoDestructor;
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

private:
    YVCoreSyncController() = default;
    friend class platform::NoDestructor<YVCoreSyncController>;

    std::mutex mutex_;
    AdminFilterFetch fetch_;
    std::optional<std::vector<std::string>> adminFilterList_;
    std::atomic<bool> syncEngineStoped_{false};
    std::atomic<bool> syncEnginePaused_{false};
};
