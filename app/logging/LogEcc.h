#pragma once

// Elliptic-curve key agreement of the log cipher on secp256k1: key pairs, the 64-byte public key form
// (X then Y, big-endian, the uncompressed point without its 0x04 byte), the ECDH shared secret (the
// big-endian x-coordinate) and the server key read from 128 hexadecimal digits. The arithmetic is
// libsecp256k1's (constant time, blinded); the random bytes are OpenSSL's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using EccPublicKey = std::array<uint8_t, 64>;
using EccPrivateKey = std::array<uint8_t, 32>;
using EccSecret = std::array<uint8_t, 32>;

// The curve: its name for OpenSSL and the sizes of its encodings.
struct EccCurve
{
    const char* name;
    size_t fieldBytes;
    size_t publicKeyBytes;
};

const EccCurve& eccCurveSecp256k1();

// A fresh key pair from OpenSSL's random generator. False when no key could be made.
bool eccMakeKey(EccPublicKey& publicKey, EccPrivateKey& privateKey, const EccCurve& curve);

// The ECDH secret of our private key and a peer's public key. False when the peer key is not a point
// of the curve, the private key is out of range, or the agreement fails.
bool eccSharedSecret(const EccPublicKey& peerPublicKey, const EccPrivateKey& privateKey, EccSecret& secret,
                     const EccCurve& curve);

// A server key written as exactly 128 hexadecimal digits (either case), two digits per byte; nothing
// when the text has another length or another character. Whether it is a point of the curve is checked
// by the agreement.
std::optional<EccPublicKey> eccParsePublicKey(std::string_view hex);
