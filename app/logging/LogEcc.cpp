/*
 * Wraps libsecp256k1 for the log cipher: it makes a key pair, agrees a secret with a peer's key,
 * and reads a key from hexadecimal text. The two key operations each build their own blinded
 * context and release it on return, so they share no state between calls or threads. Keys cross
 * this interface as bare X and Y bytes; the library's leading format byte is added or dropped
 * here. A failed operation returns false with its secret output zeroed.
 */
#include "app/logging/LogEcc.h"

#include "platform/core/HexDigits.h"

#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct ContextFree
{
    void operator()(secp256k1_context* context) const { secp256k1_context_destroy(context); }
};
using Context = std::unique_ptr<secp256k1_context, ContextFree>;

constexpr uint8_t kUncompressedPoint = 0x04;
// The format byte, then 32 bytes each of X and Y.
constexpr size_t kEncodedPointBytes = 65;
// A random 32 bytes is a valid private key but with a chance of about 2^-128; a few draws are plenty.
constexpr int kKeyDraws = 8;

// A context for one key operation, its computations blinded with fresh random bytes.
Context blindedContext()
{
    Context context(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    std::array<unsigned char, 32> seed{};
    // Without random bytes there is no blinding, so no context is handed out and the caller's
    // operation fails.
    if (!context || RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1 ||
        secp256k1_context_randomize(context.get(), seed.data()) != 1)
        return nullptr;
    return context;
}

// The ECDH secret is the shared point's x-coordinate as it stands, not the library's default hash of the point.
int copyX(unsigned char* output, const unsigned char* x, const unsigned char*, void*)
{
    // Y is ignored. Both sides must take the secret this way: with the library's default hash on
    // one side only, the derived cipher keys would differ.
    std::memcpy(output, x, 32);
    return 1;
}

bool isSecp256k1(const EccCurve& curve)
{
    return std::string_view(curve.name) == "secp256k1" && curve.fieldBytes == 32 && curve.publicKeyBytes == 64;
}

} // namespace

const EccCurve& eccCurveSecp256k1()
{
    static constexpr EccCurve curve{"secp256k1", 32, 64};
    return curve;
}

bool eccMakeKey(EccPublicKey& publicKey, EccPrivateKey& privateKey, const EccCurve& curve)
{
    // Another curve is refused before any key is drawn, since the array sizes and library calls
    // fit secp256k1 alone.
    const Context context = isSecp256k1(curve) ? blindedContext() : nullptr;
    if (!context)
        return false;
    bool drawn = false;
    // A failed draw, whether from the generator or an out-of-range scalar, uses up one of the
    // tries; the loop ends at the first valid key.
    for (int draw = 0; draw < kKeyDraws && !drawn; ++draw)
        drawn = RAND_bytes(privateKey.data(), static_cast<int>(privateKey.size())) == 1 &&
                secp256k1_ec_seckey_verify(context.get(), privateKey.data()) == 1;
    secp256k1_pubkey point{};
    std::array<uint8_t, kEncodedPointBytes> encoded{};
    size_t length = encoded.size();
    if (!drawn || secp256k1_ec_pubkey_create(context.get(), &point, privateKey.data()) != 1 ||
        secp256k1_ec_pubkey_serialize(context.get(), encoded.data(), &length, &point, SECP256K1_EC_UNCOMPRESSED) != 1 ||
        length != encoded.size()) {
        // The scalar may already be drawn when a later step fails, so it is wiped; publicKey has
        // not been written yet.
        privateKey.fill(0);
        return false;
    }
    // Skips the format byte, leaving the 64 bytes that eccSharedSecret and the record header
    // expect.
    std::copy(encoded.begin() + 1, encoded.end(), publicKey.begin());
    return true;
}

bool eccSharedSecret(const EccPublicKey& peerPublicKey, const EccPrivateKey& privateKey, EccSecret& secret,
                     const EccCurve& curve)
{
    const Context context = isSecp256k1(curve) ? blindedContext() : nullptr;
    if (!context)
        return false;
    std::array<uint8_t, kEncodedPointBytes> encoded{};
    encoded[0] = kUncompressedPoint;
    std::copy(peerPublicKey.begin(), peerPublicKey.end(), encoded.begin() + 1);
    // Parsing takes only a point of the curve; the private scalar must lie in 1 <= d < n.
    secp256k1_pubkey peer{};
    // The order matters: the agreement needs a parsed point and a checked scalar, and || stops at
    // the first failure.
    if (secp256k1_ec_pubkey_parse(context.get(), &peer, encoded.data(), encoded.size()) != 1 ||
        secp256k1_ec_seckey_verify(context.get(), privateKey.data()) != 1 ||
        secp256k1_ecdh(context.get(), secret.data(), &peer, privateKey.data(), copyX, nullptr) != 1) {
        secret.fill(0);
        return false;
    }
    return true;
}

std::optional<EccPublicKey> eccParsePublicKey(std::string_view hex)
{
    EccPublicKey key{};
    // Checking for 128 characters first keeps the index 2 * i + 1 below within the text.
    if (hex.size() != key.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = platform::hex::digitValue(hex[2 * i]);
        const int low = platform::hex::digitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "9f" gives 9 << 4 | 15, which is 159.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}
