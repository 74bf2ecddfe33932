#pragma once

#include "app/logging/LogEcc.h"
#include "app/logging/LogTea.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yvtest {

// One record of an encrypted day file, read back with the server's private key.
struct SlogRecord
{
    uint8_t magic = 0;
    uint16_t sequence = 0;
    uint8_t startHour = 0;
    uint8_t endHour = 0;
    uint32_t payloadLength = 0;
    EccPublicKey clientPublicKey{};
    uint8_t endByte = 0;
    std::string line; // the formatted line, with its "\n"
};

struct SlogContents
{
    std::vector<SlogRecord> records;
    // Set when bytes were found that are no readable record (the first such place); the reading skips them
    // and goes on at the next record.
    std::string error;
    size_t errorOffset = 0;
    size_t skippedBytes = 0;
};

// The inverse of the log records' TEA encipherment.
void teaDecipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles);

// Reads records back to back, skipping bytes that frame no record (a torn record of a killed writer): for each, the
// shared secret of the server's private key and the record's client key gives the TEA key (its first 16 bytes), the
// full blocks are deciphered, the tail is kept and the zlib stream inflated.
SlogContents readSlog(std::string_view bytes, const EccPrivateKey& serverPrivateKey);
SlogContents readSlogFile(const std::filesystem::path& file, const EccPrivateKey& serverPrivateKey);
// Just the lines; an unreadable file fails the calling test.
std::vector<std::string> readSlogLines(const std::filesystem::path& file, const EccPrivateKey& serverPrivateKey);

// A server key pair for tests, with its public key as 128 lower-case hexadecimal digits.
struct TestServerKey
{
    EccPublicKey publicKey{};
    EccPrivateKey privateKey{};
    std::string publicKeyHex;
};
TestServerKey makeTestServerKey();

// The private key of the log-collection side (the local drive service), whose public key is the client's
// shipped default server key.
EccPrivateKey logCollectorPrivateKey();

// 128 hexadecimal digits that read as a public key but name no point of the curve.
inline constexpr const char* kOffCurveServerKey = "5e0d2b8a4f61c937e20b5d8f1a6c4e93b7d0f2a5c8e1b4d7f0a3c6e9b2d5f8a1"
                                                  "c4e7b0d3f6a9c2e5b8d1f4a7c0e3b6d9f2a5c8e1b4d7f0a3c6e9b2d5f8a1c4e7";

} // namespace yvtest
