/*
 * Keeps the process-wide choice of network monitor in atomics, where an installed monitor takes
 * precedence over the default one.
 */
#include "platform/http/Reachability.h"

#include <atomic>

namespace platform {

namespace {

struct Monitors
{
    std::atomic<Reachability*> installed{nullptr};
    // Kept apart from the pointer because an installed null differs from none installed.
    std::atomic<bool> isInstalled{false};
    std::atomic<Reachability*> fallback{nullptr};
};

Monitors& monitors()
{
    static Monitors all;
    return all;
}

} // namespace

Reachability* Reachability::shared()
{
    Monitors& all = monitors();
    return all.isInstalled.load() ? all.installed.load() : all.fallback.load();
}

void Reachability::setShared(Reachability* monitor)
{
    // Pointer before flag: a reader seeing the flag must not find the old null.
    monitors().installed.store(monitor);
    monitors().isInstalled.store(true);
}

void Reachability::useDefault()
{
    monitors().isInstalled.store(false);
    monitors().installed.store(nullptr);
}

void Reachability::setDefault(Reachability* monitor)
{
    monitors().fallback.store(monitor);
}

} // namespace platform
