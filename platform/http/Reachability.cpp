#include "platform/http/Reachability.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<Reachability*>& installed()
{
    static std::atomic<Reachability*> monitor{nullptr};
    return monitor;
}

} // namespace

Reachability* Reachability::shared()
{
    return installed().load();
}

void Reachability::setShared(Reachability* monitor)
{
    installed().store(monitor);
}

} // namespace platform
