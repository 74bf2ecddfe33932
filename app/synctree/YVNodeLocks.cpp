#include "app/synctree/YVNodeLocks.h"

#include "platform/core/NoDestructor.h"

#include <array>
#include <cstdint>

namespace YVNodeLocks {
namespace {

constexpr std::size_t kStripes = 256;

struct alignas(64) Stripe
{
    std::mutex mutex;
};

} // namespace

std::mutex& forNode(const void* node)
{
    // Never destroyed: nodes may be touched by threads that outlive static destruction.
    static platform::NoDestructor<std::array<Stripe, kStripes>> stripes;
    const auto address = reinterpret_cast<std::uintptr_t>(node);
    return (*stripes)[(address >> 4 ^ address >> 12) % kStripes].mutex;
}

} // namespace YVNodeLocks
