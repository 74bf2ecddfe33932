/*
 * Reads encrypted log files back for the tests and supplies the key pairs they need. readSlog
 * walks the bytes record by record: the scan frames a record, its client key and the server's
 * private key give a TEA key, and the payload is deciphered and then inflated into the log line.
 * The TEA keys are kept per client key for the length of one call. A place that cannot be read
 * moves the walk on to the next record, and just the first such place is described in the result.
 */
#include "tests/logging/reader/SlogReader.h"

#include "app/logging/LogCrypt.h"
#include "app/logging/LogRecordScan.h"
#include "tests/drive-service/LogCollectorKey.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <stdexcept>

namespace yvtest {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t readLittleEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void writeLittleEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives true only for one complete zlib stream with nothing after it; a cut stream, damaged data,
// leftover bytes or an empty input give false. What was inflated before a failure stays in the
// output, so the caller has to drop it.
bool inflateAll(const std::vector<uint8_t>& input, std::string& output)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    std::vector<char> chunk(16384);
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the unused rest of the chunk, so just the written part is added: 40000
        // bytes of output arrive as 16384, 16384 and 7232.
        output.append(chunk.data(), chunk.size() - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.avail_in == 0;
}

} // namespace

void teaDecipher(uint32_t& y, uint32_t& z, const TeaKey& key, unsigned cycles)
{
    // The cycles are undone from last to first, so the sum starts at its final value modulo 2^32
    // (16 cycles give 0xE3779B90). Within a cycle z is restored before y, because y's restoring
    // needs the earlier z.
    uint32_t sum = kDelta * cycles;
    for (unsigned i = 0; i < cycles; ++i) {
        z -= ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
        y -= ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        sum -= kDelta;
    }
}

SlogContents readSlog(std::string_view bytes, const EccPrivateKey& serverPrivateKey)
{
    SlogContents contents;
    std::map<EccPublicKey, TeaKey> keys;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const LogRecordScan scan = LogRecordScan::overBytes(bytes);
    size_t offset = 0;
    // Bytes that are no readable record (a torn record of a killed writer) are noted once and skipped: the
    // reading goes on at the next record.
    auto skip = [&](std::string reason) {
        if (contents.error.empty()) {
            contents.error = std::move(reason);
            contents.errorOffset = offset;
        }
        // The search starts one byte further on, so the place that just failed is not found again.
        // With a failure at 100 and the next record at 160, 60 bytes count as skipped.
        const size_t next = scan.nextRecord(offset + 1);
        contents.skippedBytes += next - offset;
        offset = next;
    };
    while (offset < bytes.size()) {
        const size_t total = scan.recordAt(offset);
        if (total == 0) {
            // The room for a header and a tail is checked before the magic byte, so a short rest
            // at the end is called truncated whatever its first byte is.
            const bool whole = bytes.size() - offset >= LogCrypt::headerLength() + LogCrypt::tailLength();
            skip(!whole                             ? "truncated header"
                 : data[offset] != LogCrypt::kMagic ? fmt::format("bad magic {}", data[offset])
                                                    : "no whole record");
            continue;
        }
        const uint8_t* header = data + offset;
        SlogRecord record;
        record.magic = header[0];
        record.sequence = static_cast<uint16_t>(header[1] | header[2] << 8);
        record.startHour = header[3];
        record.endHour = header[4];
        record.payloadLength = readLittleEndian32(header + 5);
        std::copy(header + 9, header + 73, record.clientPublicKey.begin());
        record.endByte = header[total - 1];

        auto found = keys.find(record.clientPublicKey);
        // Records of the same client key share one curve computation. A key that gives no secret
        // is not stored, so its next record tries again.
        if (found == keys.end()) {
            EccSecret secret{};
            if (!eccSharedSecret(record.clientPublicKey, serverPrivateKey, secret, eccCurveSecp256k1())) {
                skip("no shared secret for the record's key");
                continue;
            }
            TeaKey key{};
            for (size_t i = 0; i < key.size(); ++i)
                key[i] = readLittleEndian32(secret.data() + 4 * i);
            found = keys.emplace(record.clientPublicKey, key).first;
        }
        std::vector<uint8_t> payload(header + 73, header + 73 + record.payloadLength);
        // Only full 8-byte blocks were enciphered: a payload of 21 bytes has blocks at 0 and 8,
        // and its last 5 bytes are taken as they stand.
        for (size_t block = 0; block + 8 <= payload.size(); block += 8) {
            uint32_t y = readLittleEndian32(&payload[block]);
            uint32_t z = readLittleEndian32(&payload[block + 4]);
            teaDecipher(y, z, found->second, LogCrypt::kTeaCycles);
            writeLittleEndian32(&payload[block], y);
            writeLittleEndian32(&payload[block + 4], z);
        }
        if (!inflateAll(payload, record.line)) {
            skip("payload does not inflate");
            continue;
        }
        contents.records.push_back(std::move(record));
        // skip moves the offset itself, so this step is for records that were read in full.
        offset += total;
    }
    return contents;
}

SlogContents readSlogFile(const std::filesystem::path& file, const EccPrivateKey& serverPrivateKey)
{
    return readSlog(readFile(file), serverPrivateKey);
}

std::vector<std::string> readSlogLines(const std::filesystem::path& file, const EccPrivateKey& serverPrivateKey)
{
    const SlogContents contents = readSlogFile(file, serverPrivateKey);
    // This check does not end the call: the lines that could be read are still returned.
    EXPECT_EQ(contents.error, "") << file << " at offset " << contents.errorOffset;
    std::vector<std::string> lines;
    for (const SlogRecord& record : contents.records)
        lines.push_back(record.line);
    return lines;
}

TestServerKey makeTestServerKey()
{
    TestServerKey key;
    if (!eccMakeKey(key.publicKey, key.privateKey, eccCurveSecp256k1()))
        throw std::runtime_error("no test key pair");
    // Two digits per byte, with a leading zero where needed, keep the text at 128 digits for the
    // 64 bytes.
    for (uint8_t byte : key.publicKey)
        key.publicKeyHex += fmt::format("{:02x}", byte);
    return key;
}

EccPrivateKey logCollectorPrivateKey()
{
    const std::string_view hex = kLogCollectorPrivateKeyHex;
    EccPrivateKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return key;
}

} // namespace yvtest
