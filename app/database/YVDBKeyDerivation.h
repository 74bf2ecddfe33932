#pragma once

// PBKDF2 with HMAC-SHA1 (RFC 2898), the derivation the cipher library applies to a passphrase, computed
// here at a small part of its cost: the two HMAC pad states are hashed once, and each iteration is then
// two SHA-1 compressions of one block each (the crypto library's own, with its hardware paths) instead of
// two full HMACs through the generic digest layers. The output is the same bit for bit.

#include <cstddef>
#include <span>
#include <string_view>

class YVDBKeyDerivation
{
public:
    // Fills `key` (any length) with PBKDF2-HMAC-SHA1 of the passphrase and salt. False, with `key`
    // zeroed, when `iterations` is 0. Every intermediate value is wiped before returning.
    static bool pbkdf2HmacSha1(std::string_view passphrase, std::span<const unsigned char> salt, unsigned iterations,
                               std::span<unsigned char> key);
};
