/*
 * Keeps one optional number for the whole process behind a mutex, and builds the path prefix from
 * a copy of it.
 */
#include "app/rest/YVNetworkConfig.h"

#include "platform/core/NoDestructor.h"

#include <mutex>

namespace {

struct ResourceLocation
{
    std::mutex mutex;
    std::optional<std::int64_t> value;
};

ResourceLocation& shared()
{
    static platform::NoDestructor<ResourceLocation> location;
    return *location;
}

} // namespace

void YVNetworkConfig::setResourceLocation(std::int64_t resourceLocation)
{
    std::lock_guard lock(shared().mutex);
    shared().value = resourceLocation;
}

void YVNetworkConfig::clearResourceLocation()
{
    std::lock_guard lock(shared().mutex);
    shared().value.reset();
}

std::optional<std::int64_t> YVNetworkConfig::resourceLocation()
{
    std::lock_guard lock(shared().mutex);
    return shared().value;
}

std::string YVNetworkConfig::resourceLocationPrefix()
{
    // One locked read serves both the test and the text. Taking the mutex here as well would
    // deadlock, because std::mutex is not recursive.
    const auto location = resourceLocation();
    return location ? "rl/" + std::to_string(*location) + "/" : std::string();
}
