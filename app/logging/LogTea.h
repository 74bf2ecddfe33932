#pragma once

#include <array>
#include <cstdint>

// The TEA block cipher of Wheeler and Needham on one 64-bit block (two 32-bit words), with a chosen
// number of cycles (each cycle is two Feistel rounds). The log records use 16 cycles; the published
// cipher uses 32. Inline: it runs once per 8 bytes of every log line.
using TeaKey = std::array<uint32_t, 4>;

inline void teaEncipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles)
{
    constexpr uint32_t kDelta = 0x9E3779B9u;
    uint32_t sum = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        sum += kDelta;
        y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
    }
}
