// The encrypted day files read back with the server's private key (records back to back, each with its
// writer's key, TEA blocks and a zlib stream), and the server key setting read from its hexadecimal text.
#include "app/logging/LogEcc.h"
#include "tests/logging/reader/SlogReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// The server key the corpus files were written for: the bytes 1 to 32 (its public key is in README.md).
constexpr EccPrivateKey kServerPrivateKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const yvtest::SlogContents contents = yvtest::readSlog(bytes, kServerPrivateKey);
    for (const auto& record : contents.records)
        (void)record.line.size();
    if (const auto key = eccParsePublicKey(bytes)) {
        EccSecret secret{};
        (void)eccSharedSecret(*key, kServerPrivateKey, secret, eccCurveSecp256k1());
    }
    return 0;
}
