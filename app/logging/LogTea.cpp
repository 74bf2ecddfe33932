/*
 * Encrypts one 64-bit block in place: each cycle mixes either half into the other with two of the
 * key words.
 */
#include "app/logging/LogTea.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

} // namespace

void teaEncipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles)
{
    uint32_t sum = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        sum += kDelta;
        y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
    }
}
