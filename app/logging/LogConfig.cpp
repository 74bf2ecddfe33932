/*
 * Builds the logger's settings; the folder text is trimmed inside the shared string itself, so
 * every holder of that pointer sees the shorter form.
 */
#include "app/logging/LogConfig.h"

LogConfig::LogConfig() = default;

LogConfig::LogConfig(std::shared_ptr<std::string> logDir, int32_t level, int32_t async, uint64_t maxFiles,
                     std::string serverPublicKey, bool truncate, int32_t rotationHour, int32_t rotationMinute)
    : logDir(std::move(logDir)), level(level), async(async), maxFiles(maxFiles),
      serverPublicKey(std::move(serverPublicKey)), truncate(truncate), rotationHour(rotationHour),
      rotationMinute(rotationMinute)
{
    if (!this->logDir)
        return;
    std::string& dir = *this->logDir;
    // Stopping at one character keeps the root: "/a//" becomes "/a", and "//" becomes "/".
    while (dir.size() >= 2 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
}
