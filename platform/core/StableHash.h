#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// FNV-1a, 64 bits: the same value for the same bytes in every run and on every machine, for names derived
// from data (socket names, download files). Not for anything an adversary chooses to collide.
inline std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace platform
