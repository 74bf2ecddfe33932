#pragma once

#include <array>
#include <cstdint>

// The TEA block cipher of Wheeler and Needham on one 64-bit block (two 32-bit words), with a chosen
// number of cycles (each cycle is two Feistel rounds). The log records use 16 cycles; the published
// cipher uses 32.
using TeaKey = std::array<uint32_t, 4>;

void teaEncipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles);
