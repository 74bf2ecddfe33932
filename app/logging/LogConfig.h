#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The log cipher's server key: the default of LogConfig::serverPublicKey and of the log facade's settings,
// a point of secp256k1 (X then Y, 64 hexadecimal digits each). Its private key belongs to the log-collection
// side only; the client never holds it and cannot read its own day files back.
inline constexpr const char* kLogServerPublicKey = "9fb8b08d2afeaeed640fb00c48e7addc363d8a9829704952e44bdc3b540d2e3c"
                                                   "539b218dc9cd8f14528bb4c40d6b660d57112a79535d99c5c162ecb75599dd63";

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
