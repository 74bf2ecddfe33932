/*
 * Turns each log line into a record that carries what the server needs to read it. The constructor
 * does the costly part once: it parses the server key, makes a key pair and keeps part of the
 * agreed secret as the cipher key. After that, encrypt only writes a header and runs the block
 * cipher. The client's public key goes into every header, so the holder of the server's private
 * key can derive the same secret. The cached hour has no lock, so calls on one writer must not
 * overlap.
 */
#include "app/logging/LogCrypt.h"

#include "platform/time/Clock.h"

#include <cstring>
#include <ctime>

namespace {

uint32_t readLittleEndian32(const uint8_t* bytes)
{
    // Put together byte by byte, so host byte order and alignment do not matter: 01 02 00 00 gives
    // 513.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void writeLittleEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

LogCrypt::LogCrypt(std::string_view serverPublicKey) : LogCrypt(serverPublicKey, nullptr) {}

LogCrypt::LogCrypt(std::string_view serverPublicKey, platform::Clock& clock) : LogCrypt(serverPublicKey, &clock) {}

LogCrypt::LogCrypt(std::string_view serverPublicKey, platform::Clock* clock) : clock_(clock)
{
    const auto serverKey = eccParsePublicKey(serverPublicKey);
    if (!serverKey)
        return;
    const EccCurve& curve = eccCurveSecp256k1();
    EccPrivateKey privateKey{};
    EccSecret secret{};
    if (eccMakeKey(clientPublicKey_, privateKey, curve) && eccSharedSecret(*serverKey, privateKey, secret, curve)) {
        for (size_t i = 0; i < teaKey_.size(); ++i)
            teaKey_[i] = readLittleEndian32(secret.data() + 4 * i);
        valid_ = true;
    }
    // The private key is only needed for the agreement.
    explicit_bzero(privateKey.data(), privateKey.size());
    explicit_bzero(secret.data(), secret.size());
}

LogCrypt::~LogCrypt()
{
    // Unlike a plain memset on a dying object, explicit_bzero is not optimised away.
    explicit_bzero(teaKey_.data(), sizeof(teaKey_));
}

const platform::Clock& LogCrypt::clock() const
{
    return clock_ ? *clock_ : platform::Clock::shared();
}

// The local hour is looked up once per second: every record of that second carries the same one.
uint8_t LogCrypt::localHour()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
    // hourSecond_ starts at the smallest time_t, so the first record does the lookup.
    if (now != hourSecond_) {
        std::tm local{};
        localtime_r(&now, &local);
        hour_ = static_cast<uint8_t>(local.tm_hour);
        hourSecond_ = now;
    }
    return hour_;
}

void LogCrypt::writeHeader(uint8_t* output, uint8_t magic)
{
    sequence_ = 0;
    const uint8_t hour = localHour();
    output[0] = magic;
    output[1] = static_cast<uint8_t>(sequence_ & 0xFF);
    output[2] = static_cast<uint8_t>(sequence_ >> 8);
    output[3] = hour;
    output[4] = hour;
    writeLittleEndian32(output + 5, 0);
    std::memcpy(output + 9, clientPublicKey_.data(), clientPublicKey_.size());
}

void LogCrypt::encrypt(const uint8_t* input, size_t length, uint8_t* output, uint8_t magic, uint8_t endByte)
{
    writeHeader(output, magic);
    writeLittleEndian32(output + 5, static_cast<uint32_t>(length));
    uint8_t* payload = output + headerLength();
    payload[length] = endByte;

    // A length of 20 gives two blocks and a tail of 4, with the end byte at output[93].
    const size_t fullBlocks = length / 8;
    for (size_t block = 0; block < fullBlocks; ++block) {
        const uint8_t* in = input + 8 * block;
        // Both halves are read before either is written, which lets input and payload be the same
        // memory.
        uint32_t y = readLittleEndian32(in);
        uint32_t z = readLittleEndian32(in + 4);
        teaEncipher(y, z, teaKey_, kTeaCycles);
        writeLittleEndian32(payload + 8 * block, y);
        writeLittleEndian32(payload + 8 * block + 4, z);
    }
    const size_t tail = length % 8;
    // In place the tail is already where it belongs, and memcpy must not be given overlapping
    // ranges.
    if (tail != 0 && input != payload)
        std::memcpy(payload + 8 * fullBlocks, input + 8 * fullBlocks, tail);
}
