// Prints how many local log lines per second go through the encrypted path (time stamp, spdlog, the
// daily sink: compress, encipher, write) beside a plain per-record loop that writes the same record
// format (time stamp, zlib, TEA, 73-byte header and end byte, 64 KiB file buffer), and their ratio, in
// lines per second of CPU time. Never fails.

#include "app/logging/LogConfig.h"
#include "app/logging/LogEcc.h"
#include "app/logging/LogManager.h"
#include "app/logging/LogTea.h"
#include "bench/support/CpuTime.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::processSeconds;

constexpr int kLines = 200'000;
constexpr int kRounds = 3;
constexpr int kInfo = 2;
constexpr size_t kHeader = 73;
constexpr size_t kBufferSize = 64 * 1024;

std::string serverKeyHex()
{
    EccPublicKey publicKey{};
    EccPrivateKey privateKey{};
    if (!eccMakeKey(publicKey, privateKey, eccCurveSecp256k1()))
        return kLogServerPublicKey;
    std::string hex;
    for (uint8_t byte : publicKey)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string message(int i)
{
    return fmt::format("api result, [{{number = 4242, name = yv-worker}}] <void YVServerDataModel::listFolder()> "
                       "<Line:{}>  listed folder /My Drive.localized/projects/{} with {} items",
                       i % 500, i, i % 97);
}

// Lines per second of the process's CPU time: other programs on a busy machine do not count.
template <typename Body> double linesPerSecond(Body body)
{
    const double start = processSeconds();
    body();
    return kLines / (processSeconds() - start);
}

void putLittleEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLittleEndian32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The record format written by hand: each line stamped with the local time (worked out once per
// second), compressed, enciphered in place and appended through a 64 KiB stdio buffer.
double plainLoop(const std::filesystem::path& path)
{
    std::mt19937 random(42);
    TeaKey key{};
    for (auto& word : key)
        word = random();
    uint8_t clientKey[64];
    for (auto& byte : clientKey)
        byte = static_cast<uint8_t>(random());

    auto buffer = std::make_unique<char[]>(kBufferSize);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return 0;
    std::setvbuf(file, buffer.get(), _IOFBF, kBufferSize);
    z_stream stream{};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    std::vector<uint8_t> record;
    std::string line;
    int64_t second = std::numeric_limits<int64_t>::min();
    char secondText[20] = {};
    uint8_t hour = 0;

    const double rate = linesPerSecond([&] {
        for (int i = 0; i < kLines; ++i) {
            const auto now = std::chrono::system_clock::now();
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
            if (millis / 1000 != second) {
                second = millis / 1000;
                const std::time_t seconds = second;
                std::tm local{};
                localtime_r(&seconds, &local);
                fmt::format_to_n(secondText, sizeof(secondText), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                 local.tm_sec);
                hour = static_cast<uint8_t>(local.tm_hour);
            }
            line.clear();
            line.push_back('[');
            line.append(secondText, 19);
            fmt::format_to(std::back_inserter(line), ".{:03}]", millis % 1000);
            line.append(message(i));
            line.push_back('\n');

            deflateReset(&stream);
            record.resize(kHeader + deflateBound(&stream, line.size()) + 1);
            stream.next_in = reinterpret_cast<Bytef*>(line.data());
            stream.avail_in = static_cast<uInt>(line.size());
            stream.next_out = record.data() + kHeader;
            stream.avail_out = static_cast<uInt>(record.size() - kHeader - 1);
            if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
                continue;
            const size_t length = stream.total_out;
            uint8_t* payload = record.data() + kHeader;
            for (size_t block = 0; block + 8 <= length; block += 8) {
                uint32_t y = getLittleEndian32(payload + block);
                uint32_t z = getLittleEndian32(payload + block + 4);
                teaEncipher(y, z, key, 16);
                putLittleEndian32(payload + block, y);
                putLittleEndian32(payload + block + 4, z);
            }
            record[0] = 6;
            record[1] = record[2] = 0;
            record[3] = record[4] = hour;
            putLittleEndian32(record.data() + 5, static_cast<uint32_t>(length));
            std::memcpy(record.data() + 9, clientKey, sizeof(clientKey));
            payload[length] = 0;
            std::fwrite(record.data(), 1, kHeader + length + 1, file);
        }
        std::fflush(file);
    });
    deflateEnd(&stream);
    std::fclose(file);
    return rate;
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fmt::format("yv-log-bench-{}", getpid());
    fs::create_directories(folder);

    // Rounds alternate between the two, each into a fresh file; the best of each counts.
    double encrypted = 0;
    double plain = 0;
    for (int round = 0; round < kRounds; ++round) {
        LogManager manager;
        manager.init(LogConfig(std::make_shared<std::string>((folder / fmt::format("encrypted-{}", round)).string()), 0,
                               0, 30, serverKeyHex(), false, 0, 0));
        encrypted = std::max(encrypted, linesPerSecond([&] {
                                 for (int i = 0; i < kLines; ++i)
                                     manager.logLine(kInfo, message(i), false);
                                 manager.flush();
                             }));
        plain = std::max(plain, plainLoop(folder / fmt::format("plain-{}.slog", round)));
    }

    std::printf("local log, %d lines of ~150 bytes, same record format\n", kLines);
    std::printf("  encrypted path (log manager, spdlog, daily sink): %12.0f lines/CPU s\n", encrypted);
    std::printf("  plain per-record loop:                            %12.0f lines/CPU s\n", plain);
    std::printf("  encrypted / plain:                                %12.2f x\n", plain > 0 ? encrypted / plain : 0.0);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
