#pragma once

// The key pair of the log cipher on the log-collection side: the client ships the public half as the
// default server key of its day files, and the private half reads them back. This service is the
// log-collection side for the tests and the demo only, so the private key lives here and nowhere in the
// client; a collector run for real users holds a private key of its own that is kept out of every source
// tree, and its public key is configured in the client.
//
// Both halves are secp256k1 keys as the log cipher writes them: the private key as 32 big-endian bytes,
// the public key as X then Y, 32 big-endian bytes each, all in lower-case hexadecimal.

namespace yvtest {

inline constexpr const char* kLogCollectorPrivateKeyHex =
    "e3e6f0db6ac5af24d4ee92e33bc99b7ce8e1ca1e351af3bd7719e0c0e747c334";
inline constexpr const char* kLogCollectorPublicKeyHex =
    "9fb8b08d2afeaeed640fb00c48e7addc363d8a9829704952e44bdc3b540d2e3c"
    "539b218dc9cd8f14528bb4c40d6b660d57112a79535d99c5c162ecb75599dd63";

} // namespace yvtest
