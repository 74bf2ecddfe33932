#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The product's server key of the log cipher: the default of LogConfig::serverPublicKey.
inline constexpr const char* kLogServerPublicKey = "5e0d2b8a4f61c937e20b5d8f1a6c4e93b7d0f2a5c8e1b4d7f0a3c6e9b2d5f8a1"
                                                   "c4e7b0d3f6a9c2e5b8d1f4a7c0e3b6d9f2a5c8e1b4d7f0a3c6e9b2d5f8a1c4e7";

// Configuration of the local logger.
struct LogConfig
{
    // Trailing "/" and "\" are cut from `logDir` in place (a lone "/" stays).
    LogConfig(std::shared_ptr<std::string> logDir, int32_t level, int32_t async, uint64_t maxFiles,
              std::string serverPublicKey, bool truncate, int32_t rotationHour, int32_t rotationMinute);
    LogConfig();

    std::shared_ptr<std::string> logDir; // folder of the daily files; null: no folder
    int32_t level = 0;
    int32_t async = 0;
    uint64_t maxFiles = 30;
    std::string serverPublicKey = kLogServerPublicKey;
    bool truncate = false;
    int32_t rotationHour = 0;
    int32_t rotationMinute = 0;
    std::string fileName; // the day's file of the current logger; empty without a folder
};
