#include "app/database/YVDBKeyDerivation.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr size_t kSha1BlockBytes = 64;
constexpr size_t kSha1DigestBytes = 20;
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

// The SHA-1 calls below are deprecated in the crypto library's third version, but they are the only ones
// that reach the compression function without the generic digest layers around each call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void sha1Init(SHA_CTX& context)
{
    SHA1_Init(&context);
}

void sha1Update(SHA_CTX& context, const void* data, size_t length)
{
    SHA1_Update(&context, data, length);
}

void sha1Final(SHA_CTX& context, unsigned char* digest)
{
    SHA1_Final(digest, &context);
}

// One compression of a whole block into the chaining words h0..h4, which are all it reads and writes.
void sha1Compress(SHA_CTX& context, const unsigned char* block)
{
    SHA1_Transform(&context, block);
}

#pragma GCC diagnostic pop

// Everything derived from the passphrase, wiped when it goes out of scope.
struct DerivationState
{
    SHA_CTX inner{}; // after the block key ^ 0x36
    SHA_CTX outer{}; // after the block key ^ 0x5c
    SHA_CTX work{};
    // U as the message of the inner hash, the inner digest as the message of the outer one: each a
    // digest padded to one block (the pad state's 64 bytes before it make 84 bytes, 672 bits).
    std::array<unsigned char, kSha1BlockBytes> innerBlock{};
    std::array<unsigned char, kSha1BlockBytes> outerBlock{};
    std::array<uint32_t, 5> sum{};
    std::array<unsigned char, kSha1DigestBytes> digest{};

    DerivationState() = default;
    DerivationState(const DerivationState&) = delete;
    DerivationState& operator=(const DerivationState&) = delete;
    ~DerivationState() { OPENSSL_cleanse(this, sizeof(*this)); }
};

void padDigestBlock(std::array<unsigned char, kSha1BlockBytes>& block)
{
    constexpr uint64_t kMessageBits = (kSha1BlockBytes + kSha1DigestBytes) * 8;
    std::fill(block.begin() + kSha1DigestBytes, block.end(), 0);
    block[kSha1DigestBytes] = 0x80;
    for (size_t i = 0; i < 8; ++i)
        block[kSha1BlockBytes - 1 - i] = static_cast<unsigned char>(kMessageBits >> (8 * i));
}

void storeBigEndian(uint32_t word, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(word >> 24);
    out[1] = static_cast<unsigned char>(word >> 16);
    out[2] = static_cast<unsigned char>(word >> 8);
    out[3] = static_cast<unsigned char>(word);
}

uint32_t loadBigEndian(const unsigned char* in)
{
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

void storeChainingWords(const SHA_CTX& context, unsigned char* out)
{
    for (size_t i = 0; const uint32_t word : {context.h0, context.h1, context.h2, context.h3, context.h4})
        storeBigEndian(word, out + 4 * i++);
}

void copyChainingWords(const SHA_CTX& from, SHA_CTX& to)
{
    to.h0 = from.h0;
    to.h1 = from.h1;
    to.h2 = from.h2;
    to.h3 = from.h3;
    to.h4 = from.h4;
}

// HMAC's key block: the passphrase, or its SHA-1 when it is longer than a block, zero-padded; each pad
// state is that block xor its pad, hashed.
void preparePads(std::string_view passphrase, DerivationState& state)
{
    std::array<unsigned char, kSha1BlockBytes> keyBlock{};
    if (passphrase.size() > kSha1BlockBytes) {
        sha1Init(state.work);
        sha1Update(state.work, passphrase.data(), passphrase.size());
        sha1Final(state.work, keyBlock.data());
    } else {
        std::copy(passphrase.begin(), passphrase.end(), keyBlock.begin());
    }
    for (auto& [context, pad] : {std::pair{&state.inner, kInnerPad}, std::pair{&state.outer, kOuterPad}}) {
        std::array<unsigned char, kSha1BlockBytes> padded{};
        std::transform(keyBlock.begin(), keyBlock.end(), padded.begin(),
                       [pad](unsigned char byte) { return static_cast<unsigned char>(byte ^ pad); });
        sha1Init(*context);
        sha1Update(*context, padded.data(), padded.size());
        OPENSSL_cleanse(padded.data(), padded.size());
    }
    OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
}

// U1 = HMAC(P, salt || INT(index)), through the general update path: the salt has any length.
void firstIteration(std::span<const unsigned char> salt, uint32_t index, DerivationState& state)
{
    std::array<unsigned char, 4> indexBytes{};
    storeBigEndian(index, indexBytes.data());
    state.work = state.inner;
    sha1Update(state.work, salt.data(), salt.size());
    sha1Update(state.work, indexBytes.data(), indexBytes.size());
    sha1Final(state.work, state.digest.data());
    state.work = state.outer;
    sha1Update(state.work, state.digest.data(), state.digest.size());
    sha1Final(state.work, state.innerBlock.data());
}

// T_index = U1 ^ U2 ^ ... ^ U_iterations, into state.sum; each later U is HMAC(P, previous U).
void deriveBlock(std::span<const unsigned char> salt, uint32_t index, unsigned iterations, DerivationState& state)
{
    firstIteration(salt, index, state);
    for (size_t i = 0; i < state.sum.size(); ++i)
        state.sum[i] = loadBigEndian(state.innerBlock.data() + 4 * i);
    for (unsigned iteration = 1; iteration < iterations; ++iteration) {
        copyChainingWords(state.inner, state.work);
        sha1Compress(state.work, state.innerBlock.data());
        storeChainingWords(state.work, state.outerBlock.data());
        copyChainingWords(state.outer, state.work);
        sha1Compress(state.work, state.outerBlock.data());
        storeChainingWords(state.work, state.innerBlock.data());
        state.sum[0] ^= state.work.h0;
        state.sum[1] ^= state.work.h1;
        state.sum[2] ^= state.work.h2;
        state.sum[3] ^= state.work.h3;
        state.sum[4] ^= state.work.h4;
    }
}

} // namespace

bool YVDBKeyDerivation::pbkdf2HmacSha1(std::string_view passphrase, std::span<const unsigned char> salt,
                                       unsigned iterations, std::span<unsigned char> key)
{
    std::fill(key.begin(), key.end(), 0);
    if (iterations == 0)
        return false;
    DerivationState state;
    preparePads(passphrase, state);
    padDigestBlock(state.innerBlock);
    padDigestBlock(state.outerBlock);
    uint32_t index = 1;
    for (size_t offset = 0; offset < key.size(); offset += kSha1DigestBytes, ++index) {
        deriveBlock(salt, index, iterations, state);
        for (size_t i = 0; i < state.sum.size(); ++i)
            storeBigEndian(state.sum[i], state.digest.data() + 4 * i);
        const size_t length = std::min(kSha1DigestBytes, key.size() - offset);
        std::copy_n(state.digest.begin(), length, key.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
}
