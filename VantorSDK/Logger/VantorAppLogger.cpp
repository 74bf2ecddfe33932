/*
 * Holds the single logger shared by the process and hands it out under one mutex. The first logger
 * to be adopted or installed stays; later attempts get that one back. Flushing and clearing bypass
 * the logger and go to the middleware's timer and store, doing nothing for one that is absent.
 */
#include "VantorSDK/Logger/VantorAppLogger.h"

#include "VantorSDK/Core/VantorLogMiddleware.h"

#include <mutex>

namespace {

struct SharedLogger
{
    std::mutex mutex;
    std::shared_ptr<VantorLogger> logger;
    bool installed = false; // handed in by installLogger, not built
};

// Never destroyed: the application's log functions may still reach the logger while the process exits.
union ImmortalSharedLogger {
    // A union does not destroy its members by itself, so the empty destructor leaves the mutex and
    // the logger usable during exit.
    ImmortalSharedLogger() : value() {}
    ~ImmortalSharedLogger() {}
    SharedLogger value;
};

SharedLogger& sharedLogger()
{
    static ImmortalSharedLogger shared;
    return shared.value;
}

} // namespace

std::shared_ptr<VantorLogger> VantorAppLogger::getLogger()
{
    auto& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    return shared.logger;
}

std::shared_ptr<VantorLogger> VantorAppLogger::adopt(const std::function<std::shared_ptr<VantorLogger>()>& make)
{
    auto& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    // The factory runs with the mutex held, so two threads cannot both build. It must not call
    // back into functions here that take the same mutex, which is not recursive.
    if (!shared.logger)
        shared.logger = make();
    return shared.logger;
}

std::shared_ptr<VantorLogger> VantorAppLogger::installLogger(std::shared_ptr<VantorLogger> logger)
{
    auto& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    if (!shared.logger) {
        shared.logger = std::move(logger);
        shared.installed = true;
    }
    return shared.logger;
}

bool VantorAppLogger::isInstalledLogger()
{
    auto& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    return shared.installed;
}

void VantorAppLogger::flush()
{
    if (auto timer = VantorLogMiddleware::flushTimer())
        timer->flush();
}

void VantorAppLogger::clearLocalLogs()
{
    if (auto store = VantorLogMiddleware::dbStorage())
        store->clearLocalLogs();
    if (auto timer = VantorLogMiddleware::flushTimer())
        timer->clearAllStreamFiles();
}
