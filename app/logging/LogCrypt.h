#pragma once

#include "app/logging/LogEcc.h"
#include "app/logging/LogTea.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string_view>

namespace platform {
class Clock;
}

// The cipher of the encrypted log records. Each writer makes a fresh key pair, agrees a secret with
// the server's public key, and enciphers every compressed line with TEA (16 cycles) under the first
// 16 bytes of that secret. A record is a 73-byte header, the payload and one end byte:
//   0 magic | 1-2 sequence (LE) | 3 start hour | 4 end hour | 5-8 payload length (LE) |
//   9-72 writer's public key | payload | end byte
// Only full 8-byte blocks are enciphered; the last length % 8 bytes stay as they are.
class LogCrypt
{
public:
    static constexpr uint8_t kMagic = 6;
    static constexpr uint8_t kEndByte = 0;
    static constexpr unsigned kTeaCycles = 16;

    // `serverPublicKey` is 128 hexadecimal digits; any other text, or a key that is not a point of the
    // curve, leaves the writer invalid. The clock gives the hour written into the headers; without one the
    // writer reads whichever clock is shared at the time of each record.
    explicit LogCrypt(std::string_view serverPublicKey, platform::Clock& clock);
    explicit LogCrypt(std::string_view serverPublicKey);
    virtual ~LogCrypt();
    LogCrypt(const LogCrypt&) = delete;
    LogCrypt& operator=(const LogCrypt&) = delete;

    bool isValid() const { return valid_; }
    static constexpr size_t headerLength() { return 73; }
    static constexpr size_t tailLength() { return 1; }
    const EccPublicKey& clientPublicKey() const { return clientPublicKey_; }

    // Writes header, enciphered payload and end byte into `output`, which holds
    // headerLength() + length + tailLength() bytes. Only for a valid writer. `input` may already lie
    // at output + headerLength(): the payload is then enciphered in place.
    void encrypt(const uint8_t* input, size_t length, uint8_t* output, uint8_t magic, uint8_t endByte);
    // Fills bytes 0..72 of `output`, with the payload length 0.
    void writeHeader(uint8_t* output, uint8_t magic);

private:
    LogCrypt(std::string_view serverPublicKey, platform::Clock* clock);
    uint8_t localHour();
    const platform::Clock& clock() const;

    // Null follows the shared clock.
    platform::Clock* clock_;
    uint16_t sequence_ = 0;
    TeaKey teaKey_{};
    EccPublicKey clientPublicKey_{};
    bool valid_ = false;
    std::time_t hourSecond_ = std::numeric_limits<std::time_t>::min();
    uint8_t hour_ = 0;
};
