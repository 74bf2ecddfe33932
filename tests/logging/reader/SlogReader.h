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
    // Set when bytes were found that are no readable record; reading stops there.
    std::string error;
    size_t errorOffset = 0;
};

// The inverse of the log records' TEA encipherment.
void teaDecipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles);

// Reads records back to back: for each, the shared secret of the server's private key and the record's
// client key gives the TEA key (its first 16 bytes), the full blocks are deciphered, the tail is kept
// and the zlib stream inflated.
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

} // namespace yvtest
