#include "app/database/YVDBKeyDerivation.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define YV_HAS_SHA_EXTENSIONS_CODE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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
    std::array<unsigned char, kSha1DigestBytes> digest{};
    // The output blocks under way, two at a time: the last U of each and the xor of all its U so far.
    std::array<std::array<uint32_t, 5>, 2> last{};
    std::array<std::array<uint32_t, 5>, 2> sum{};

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

void preparePads(std::string_view passphrase, DerivationState& state)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(passphrase.data());
    YVDBKeyDerivation::hmacSha1PadStates({bytes, passphrase.size()}, state.inner, state.outer);
}

// U1 = HMAC(P, salt || INT(index)) of an output block, through the general update path: the salt has
// any length.
void firstIteration(std::span<const unsigned char> salt, uint32_t index, size_t block, DerivationState& state)
{
    std::array<unsigned char, 4> indexBytes{};
    storeBigEndian(index, indexBytes.data());
    state.work = state.inner;
    sha1Update(state.work, salt.data(), salt.size());
    sha1Update(state.work, indexBytes.data(), indexBytes.size());
    sha1Final(state.work, state.digest.data());
    state.work = state.outer;
    sha1Update(state.work, state.digest.data(), state.digest.size());
    sha1Final(state.work, state.digest.data());
    for (size_t i = 0; i < state.last[block].size(); ++i)
        state.last[block][i] = loadBigEndian(state.digest.data() + 4 * i);
    state.sum[block] = state.last[block];
}

// The rest of the iterations of one output block: U = HMAC(P, previous U), xored into the sum.
void iteratePortable(DerivationState& state, size_t block, unsigned iterations)
{
    if (iterations == 0)
        return;
    auto& last = state.last[block];
    auto& sum = state.sum[block];
    for (size_t i = 0; i < last.size(); ++i)
        storeBigEndian(last[i], state.innerBlock.data() + 4 * i);
    for (unsigned iteration = 0; iteration < iterations; ++iteration) {
        copyChainingWords(state.inner, state.work);
        sha1Compress(state.work, state.innerBlock.data());
        storeChainingWords(state.work, state.outerBlock.data());
        copyChainingWords(state.outer, state.work);
        sha1Compress(state.work, state.outerBlock.data());
        storeChainingWords(state.work, state.innerBlock.data());
        sum[0] ^= state.work.h0;
        sum[1] ^= state.work.h1;
        sum[2] ^= state.work.h2;
        sum[3] ^= state.work.h3;
        sum[4] ^= state.work.h4;
    }
    last = {state.work.h0, state.work.h1, state.work.h2, state.work.h3, state.work.h4};
}

#ifdef YV_HAS_SHA_EXTENSIONS_CODE

// The processor's SHA extensions and the SSE levels their code below needs.
bool hasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
}

// Every function below runs only where hasShaExtensions() said yes. The target is named on each function:
// clang ignores gcc's target pragma.
#define YV_SHA_CODE __attribute__((target("sha,sse4.1,ssse3")))

// A SHA-1 state as the SHA extensions hold it: a, b, c, d from the high lane down; e in the high lane of
// its own register, the other lanes zero.
struct ShaLanes
{
    __m128i abcd;
    __m128i e;
};

YV_SHA_CODE ShaLanes toLanes(const std::array<uint32_t, 5>& words)
{
    return {_mm_set_epi32(static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]),
                          static_cast<int>(words[3])),
            _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0)};
}

YV_SHA_CODE std::array<uint32_t, 5> fromLanes(const ShaLanes& lanes)
{
    return {static_cast<uint32_t>(_mm_extract_epi32(lanes.abcd, 3)),
            static_cast<uint32_t>(_mm_extract_epi32(lanes.abcd, 2)),
            static_cast<uint32_t>(_mm_extract_epi32(lanes.abcd, 1)),
            static_cast<uint32_t>(_mm_extract_epi32(lanes.abcd, 0)),
            static_cast<uint32_t>(_mm_extract_epi32(lanes.e, 3))};
}

// Four rounds: the message words of the group (from the sixteen before it after the first four groups),
// the e of four rounds back, and the round function of its twenty rounds.
template <int Group>
YV_SHA_CODE __attribute__((always_inline)) inline void roundGroup(__m128i (&message)[4], __m128i& abcd,
                                                                  __m128i& previous)
{
    __m128i& words = message[Group % 4];
    if constexpr (Group >= 4)
        words = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(words, message[(Group + 1) % 4]), message[(Group + 2) % 4]),
            message[(Group + 3) % 4]);
    const __m128i e = _mm_sha1nexte_epu32(previous, words);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, Group / 5);
}

template <int... Groups>
YV_SHA_CODE __attribute__((always_inline)) inline void
laterRoundGroups(std::integer_sequence<int, Groups...>, __m128i (&message)[4], __m128i& abcd, __m128i& previous)
{
    (roundGroup<Groups + 1>(message, abcd, previous), ...);
}

// One compression from a pad state of a block that holds a digest and its padding: the digest is the
// last state, so its words are the message as they stand.
YV_SHA_CODE __attribute__((always_inline)) inline ShaLanes compressDigest(const ShaLanes& from, const ShaLanes& digest)
{
    const __m128i endMark = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i bitLength = _mm_set_epi32(0, 0, 0, (kSha1BlockBytes + kSha1DigestBytes) * 8);
    __m128i message[4] = {digest.abcd, _mm_blend_epi16(endMark, digest.e, 0xc0), _mm_setzero_si128(), bitLength};
    __m128i abcd = from.abcd;
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(from.e, message[0]), 0);
    laterRoundGroups(std::make_integer_sequence<int, 19>(), message, abcd, previous);
    return {_mm_add_epi32(abcd, from.abcd), _mm_sha1nexte_epu32(previous, from.e)};
}

// The rest of the iterations of two output blocks side by side: each is a chain of dependent
// compressions, and two chains keep the SHA unit busy where one waits on its own results.
YV_SHA_CODE void iterateShaExtensions(DerivationState& state, unsigned iterations)
{
    const ShaLanes inner = toLanes({state.inner.h0, state.inner.h1, state.inner.h2, state.inner.h3, state.inner.h4});
    const ShaLanes outer = toLanes({state.outer.h0, state.outer.h1, state.outer.h2, state.outer.h3, state.outer.h4});
    ShaLanes first = toLanes(state.last[0]);
    ShaLanes second = toLanes(state.last[1]);
    ShaLanes firstSum = toLanes(state.sum[0]);
    ShaLanes secondSum = toLanes(state.sum[1]);
    for (unsigned iteration = 0; iteration < iterations; ++iteration) {
        first = compressDigest(inner, first);
        second = compressDigest(inner, second);
        first = compressDigest(outer, first);
        second = compressDigest(outer, second);
        firstSum = {_mm_xor_si128(firstSum.abcd, first.abcd), _mm_xor_si128(firstSum.e, first.e)};
        secondSum = {_mm_xor_si128(secondSum.abcd, second.abcd), _mm_xor_si128(secondSum.e, second.e)};
    }
    state.last = {fromLanes(first), fromLanes(second)};
    state.sum = {fromLanes(firstSum), fromLanes(secondSum)};
}

#undef YV_SHA_CODE

#else

// Other processors take the portable compression.
bool hasShaExtensions()
{
    return false;
}

void iterateShaExtensions(DerivationState&, unsigned) {}

#endif

} // namespace

// HMAC's key block: the key, or its SHA-1 when it is longer than a block, zero-padded; each pad state is that
// block xor its pad, hashed.
void YVDBKeyDerivation::hmacSha1PadStates(std::span<const unsigned char> key, SHA_CTX& inner, SHA_CTX& outer)
{
    std::array<unsigned char, kSha1BlockBytes> keyBlock{};
    if (key.size() > kSha1BlockBytes) {
        SHA_CTX work{};
        sha1Init(work);
        sha1Update(work, key.data(), key.size());
        sha1Final(work, keyBlock.data());
        OPENSSL_cleanse(&work, sizeof(work));
    } else {
        std::copy(key.begin(), key.end(), keyBlock.begin());
    }
    for (const auto& [context, padByte] : {std::pair{&inner, kInnerPad}, std::pair{&outer, kOuterPad}}) {
        const unsigned char pad = padByte; // a lambda captures variables, not a binding's names
        std::array<unsigned char, kSha1BlockBytes> padded{};
        std::transform(keyBlock.begin(), keyBlock.end(), padded.begin(),
                       [pad](unsigned char byte) { return static_cast<unsigned char>(byte ^ pad); });
        sha1Init(*context);
        sha1Update(*context, padded.data(), padded.size());
        OPENSSL_cleanse(padded.data(), padded.size());
    }
    OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
}

bool YVDBKeyDerivation::pbkdf2HmacSha1(std::string_view passphrase, std::span<const unsigned char> salt,
                                       unsigned iterations, std::span<unsigned char> key, Compression compression)
{
    std::fill(key.begin(), key.end(), 0);
    if (iterations == 0)
        return false;
    const bool extensions = compression == Compression::Fastest && usesShaExtensions();
    DerivationState state;
    preparePads(passphrase, state);
    padDigestBlock(state.innerBlock);
    padDigestBlock(state.outerBlock);
    constexpr size_t kBlocksAtOnce = 2;
    for (size_t offset = 0; offset < key.size(); offset += kBlocksAtOnce * kSha1DigestBytes) {
        // Output blocks are numbered from 1; a last odd block is derived twice, once for nothing.
        const auto index = static_cast<uint32_t>(offset / kSha1DigestBytes + 1);
        const bool pair = key.size() - offset > kSha1DigestBytes;
        firstIteration(salt, index, 0, state);
        firstIteration(salt, pair ? index + 1 : index, 1, state);
        if (extensions) {
            iterateShaExtensions(state, iterations - 1);
        } else {
            iteratePortable(state, 0, iterations - 1);
            if (pair)
                iteratePortable(state, 1, iterations - 1);
        }
        for (size_t block = 0; block < (pair ? 2 : 1); ++block) {
            for (size_t i = 0; i < state.sum[block].size(); ++i)
                storeBigEndian(state.sum[block][i], state.digest.data() + 4 * i);
            const size_t start = offset + block * kSha1DigestBytes;
            const size_t length = std::min(kSha1DigestBytes, key.size() - start);
            std::copy_n(state.digest.begin(), length, key.begin() + static_cast<std::ptrdiff_t>(start));
        }
    }
    return true;
}

bool YVDBKeyDerivation::usesShaExtensions()
{
    static const bool shaExtensions = hasShaExtensions();
    return shaExtensions;
}
