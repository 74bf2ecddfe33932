#pragma once

// PBKDF2 with HMAC-SHA1 (RFC 2898), the derivation the cipher library applies to a passphrase, computed
// here at a small part of its cost: the two HMAC pad states are hashed once, and each iteration is then
// two SHA-1 compressions of one block each instead of two full HMACs through the generic digest layers.
// With the processor's SHA extensions the compressions are ours and two output blocks run side by side;
// without them they are the crypto library's. The output is the same bit for bit.

#include <openssl/sha.h>

#include <cstddef>
#include <span>
#include <string_view>

class YVDBKeyDerivation
{
public:
    // Fastest: the SHA extensions where the processor has them. Portable: the crypto library's
    // compression on any processor (the tests hold both to the same results).
    enum class Compression { Fastest, Portable };

    // Fills `key` (any length) with PBKDF2-HMAC-SHA1 of the passphrase and salt. False, with `key`
    // zeroed, when `iterations` is 0. Every intermediate value in memory is wiped before returning.
    static bool pbkdf2HmacSha1(std::string_view passphrase, std::span<const unsigned char> salt, unsigned iterations,
                               std::span<unsigned char> key, Compression compression = Compression::Fastest);
    // HMAC-SHA1's two pad states of `key`, hashed: an HMAC of a message is the inner state updated with the
    // message, then the outer state updated with that digest.
    static void hmacSha1PadStates(std::span<const unsigned char> key, SHA_CTX& inner, SHA_CTX& outer);
    // True when Fastest uses the processor's SHA extensions.
    static bool usesShaExtensions();
};
