#pragma once

// The encrypted daily log file sink. Included only by .cpp files: it brings in spdlog.

#include "app/logging/LogCrypt.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

// Writes each formatted line as one encrypted record (LogCrypt) into the file of the local day,
// "<folder>/yorvi_%Y%m%d.slog". The file changes at the daily rotation time; at construction only the
// newest `maxFiles` day files of the folder are kept (0 keeps all). With an invalid server key the lines
// are written as plain text into the same file. Records collect in a 64 KiB file buffer, written out
// when full and by every flush (the logger's periodic flush and its flush at exit). Without a clock
// the sink reads whichever clock is shared at the time.
class daily_crypto_file_sink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                           std::string_view serverPublicKey, bool truncate, uint16_t maxFiles, platform::Clock& clock);
    daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                           std::string_view serverPublicKey, bool truncate = false, uint16_t maxFiles = 0);
    ~daily_crypto_file_sink() override;

    // Path of the file written now.
    std::string filename();
    bool isEncrypting() const { return crypt_.isValid(); }
    const LogCrypt& crypt() const { return crypt_; }

    // The day's file of `baseFilename` for a local date: the date fields are applied to the file name
    // only, so a "%" in a folder name stays as it is.
    static std::string calcFilename(const std::string& baseFilename, const std::tm& localDate);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    struct Compressor;
    daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                           std::string_view serverPublicKey, bool truncate, uint16_t maxFiles, platform::Clock* clock);
    const platform::Clock& clock() const;
    using TimePoint = std::chrono::system_clock::time_point;

    void openFileFor(TimePoint when);
    TimePoint nextRotationTime(TimePoint after) const;
    void pruneOldFiles();
    void writeRecord(const spdlog::memory_buf_t& line);

    const std::string baseFilename_;
    const int rotationHour_;
    const int rotationMinute_;
    TimePoint rotationTime_;
    // The file's stdio buffer; declared before the file, which flushes into it when it closes.
    std::unique_ptr<char[]> writeBuffer_;
    spdlog::details::file_helper file_;
    const bool truncate_;
    const uint16_t maxFiles_;
    // Null follows the shared clock.
    platform::Clock* clock_;
    LogCrypt crypt_;
    std::unique_ptr<Compressor> compressor_;
    spdlog::memory_buf_t record_;
};
