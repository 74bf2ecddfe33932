/*
 * Keeps one process-wide hub behind a mutex and wires the record store, flush timer, crash
 * handling and network monitor together. The first launch fills the hub, has earlier crashes filed
 * in the store, then starts the timer and the monitor. Life-cycle and network calls fetch the
 * store or timer through the accessors, so the hub's lock is already released when work on them
 * begins. Crash capture has to follow the launch, because it takes the store, its crash folder and
 * the device information from the hub.
 */
#include "VantorSDK/Core/VantorLogMiddleware.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "VantorSDK/Network/VantorNetworkReachability.h"
#include "platform/core/NoDestructor.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace {

struct Hub
{
    std::mutex mutex;
    bool launched = false;
    bool crashMonitorEnabled = false;
    VantorLogMiddleware::Options options;
    std::unique_ptr<VantorDeviceInfo> deviceInfo;
    std::shared_ptr<VantorLogStorage> dbStorage;
    std::shared_ptr<VantorFlushTimer> flushTimer;
};

// Never destroyed: loggers may still file records while the process exits.
Hub& hub()
{
    static platform::NoDestructor<Hub> shared;
    return *shared;
}

} // namespace

void VantorLogMiddleware::launchIfNeeded(const Options& options)
{
    auto& state = hub();
    std::unique_lock lock(state.mutex);
    if (state.launched)
        return;
    // Set under the lock before anything is built, so a second caller returns at once, even while
    // the first is still handling old crashes.
    state.launched = true;
    state.options = options;
    state.deviceInfo = VantorDeviceInfo::deviceInfo(
        VantorDeviceInfo::settingsPathForApplication(options.applicationId), options.appVersion);
    VantorLogStorage::Options storeOptions;
    // Only an update passes the previous version to the store; for any other status the option
    // keeps its default.
    if (state.deviceInfo->sdkStatus() == VantorDeviceInfo::Updated)
        storeOptions.updatedFromSdkVersion = state.deviceInfo->previousSdkVersion();
    state.dbStorage = std::make_shared<VantorLogStorage>(
        VantorStorageFolders::forApplication(options.applicationId), std::move(storeOptions));
    state.flushTimer = VantorFlushTimer::create(state.dbStorage, options.flush);
    // These copies keep the store and timer usable after the unlock. The device pointer is plain,
    // but stays valid because the hub is never destroyed and nothing replaces its device
    // information.
    const auto store = state.dbStorage;
    const auto timer = state.flushTimer;
    auto* device = state.deviceInfo.get();
    // Outside the hub's lock: the crash callback may reach the hub.
    lock.unlock();
    VantorCrashMonitor::handleCrash(*store, [device] { return device->deviceInformation(true); });
    // Must follow handleCrash, so that the timer starts only after the crashes of earlier runs
    // have been handled.
    timer->startTimer();
    auto& reachability = VantorNetworkReachability::sharedManager();
    reachability.setReachabilityStatusChangeBlock(networkStatusChanged);
    reachability.startMonitoring();
}

void VantorLogMiddleware::enableCrashMonitor(const std::string& server, const std::string& recordAttributes)
{
    auto& state = hub();
    VantorCrashMonitor::Options monitor;
    {
        std::lock_guard lock(state.mutex);
        if (!state.launched || !state.dbStorage)
            return;
        // A repeated call only replaces the record attributes; the server given by the first call
        // stays.
        if (state.crashMonitorEnabled) {
            VantorCrashMonitor::setRecordAttributes(recordAttributes);
            return;
        }
        // Without a crash folder the flag stays false, so a later call can try again.
        const auto folder = state.dbStorage->folders().crashFolder();
        if (!folder)
            return;
        state.crashMonitorEnabled = true;
        monitor.crashFolder = *folder;
        monitor.applicationId = state.options.applicationId;
        monitor.appVersion = state.options.appVersion;
        monitor.store = state.dbStorage;
        auto* device = state.deviceInfo.get();
        monitor.deviceFacts = [device] { return device->deviceInformation(true); };
    }
    monitor.server = server;
    monitor.recordAttributes = recordAttributes;
    // Runs after the scope above has released the hub's lock, working from the options copied
    // under it.
    VantorCrashMonitor::enable(monitor);
}

bool VantorLogMiddleware::isLaunched()
{
    auto& state = hub();
    std::lock_guard lock(state.mutex);
    return state.launched;
}

VantorDeviceInfo* VantorLogMiddleware::deviceInfo()
{
    auto& state = hub();
    std::lock_guard lock(state.mutex);
    return state.deviceInfo.get();
}

std::shared_ptr<VantorLogStorage> VantorLogMiddleware::dbStorage()
{
    auto& state = hub();
    std::lock_guard lock(state.mutex);
    return state.dbStorage;
}

std::shared_ptr<VantorFlushTimer> VantorLogMiddleware::flushTimer()
{
    auto& state = hub();
    std::lock_guard lock(state.mutex);
    return state.flushTimer;
}

void VantorLogMiddleware::networkStatusChanged(int64_t status)
{
    // An unknown status is dropped before the diagnostic line; of the others, only "not reachable"
    // starts no flush.
    if (status == VantorNetworkReachability::kUnknown)
        return;
    VantorDiagLog(1, "Network status change {}", status);
    if (status == VantorNetworkReachability::kNotReachable)
        return;
    if (auto timer = flushTimer())
        timer->flush();
}

void VantorLogMiddleware::appLaunch()
{
    VantorDiagLog(1, "app launch");
}

void VantorLogMiddleware::appActive()
{
    VantorDiagLog(1, "app did become active");
}

void VantorLogMiddleware::appInActive()
{
    VantorDiagLog(1, "app will resign active");
    // Cached records go to the store before the flush is requested. Before the launch both
    // pointers are null and neither step runs.
    if (auto store = dbStorage())
        store->insertCacheRecords();
    if (auto timer = flushTimer())
        timer->flush();
}

void VantorLogMiddleware::appExit()
{
    VantorDiagLog(1, "app will terminate");
    if (auto store = dbStorage())
        store->close();
}
