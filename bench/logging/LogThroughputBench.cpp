// Prints how many local log lines per second go through the encrypted path (format, compress, encipher,
// write) and through spdlog's plain file sink with the same formatting, and their ratio. Never fails.

#include "app/logging/LogConfig.h"
#include "app/logging/LogEcc.h"
#include "app/logging/LogManager.h"

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kLines = 200'000;
constexpr int kInfo = 2;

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

template <typename Body> double linesPerSecond(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return kLines / elapsed.count();
}

} // namespace

int main()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fmt::format("yv-log-bench-{}", getpid());
    fs::create_directories(folder);

    const double encrypted = [&] {
        LogManager manager;
        manager.init(LogConfig(std::make_shared<std::string>((folder / "encrypted").string()), 0, 0, 30, serverKeyHex(),
                               false, 0, 0));
        return linesPerSecond([&] {
            for (int i = 0; i < kLines; ++i)
                manager.logLine(kInfo, message(i), false);
            manager.flush();
        });
    }();

    const double plain = [&] {
        auto logger = std::make_shared<spdlog::logger>(
            "plain", std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "plain.log").string(), true));
        logger->set_pattern("%v", spdlog::pattern_time_type::local);
        return linesPerSecond([&] {
            for (int i = 0; i < kLines; ++i) {
                const auto now = std::chrono::system_clock::now();
                logger->log(now, spdlog::source_loc{}, spdlog::level::info,
                            LogManager::formatLine(kInfo, message(i), now));
            }
            logger->flush();
        });
    }();

    std::printf("local log, %d lines of ~150 bytes\n", kLines);
    std::printf("  encrypted path (format, compress, encipher, write): %12.0f lines/s\n", encrypted);
    std::printf("  spdlog plain file sink (format, write):             %12.0f lines/s\n", plain);
    std::printf("  plain / encrypted:                                  %12.2f x\n", plain / encrypted);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
