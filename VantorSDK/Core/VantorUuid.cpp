/*
 * Builds a UUID text from 128 generated bits, using a generator seeded anew on each call.
 */
#include "VantorSDK/Core/VantorUuid.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>

std::string vantorRandomUuid()
{
    std::random_device device;
    std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device());
    uint64_t high = generator();
    uint64_t low = generator();
    // The masks fix the version and variant bits: the third group starts with 4, the fourth with
    // 8, 9, A or B.
    high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
                       low >> 48, low & 0xFFFFFFFFFFFFULL);
}
