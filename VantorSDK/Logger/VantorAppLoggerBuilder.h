#pragma once

#include "VantorSDK/Logger/VantorLogger.h"

#include <cstdint>
#include <memory>
#include <string>

// Builder of the one process-wide logger: server host, project token and project version, then the
// session mode, then build(). Only the first build of the process makes a logger; later builds answer it.
class VantorAppLoggerBuilder
{
public:
    VantorAppLoggerBuilder(std::string server, std::string txtToken, std::string projVersion);

    VantorAppLoggerBuilder& setSessionMode(uint64_t mode);
    std::shared_ptr<VantorLogger> build();

    const std::string& server() const { return server_; }
    const std::string& projVersion() const { return projVersion_; }
    uint64_t sessionMode() const { return sessionMode_; }
    int64_t storageSize() const { return storageSize_; }
    int64_t flushTimeInterval() const { return flushTimeInterval_; }
    int64_t flushOnceCount() const { return flushOnceCount_; }

private:
    std::string server_;
    std::string txtToken_; // never logged
    std::string projVersion_;
    uint64_t sessionMode_ = 0;
    int64_t storageSize_ = 100;
    int64_t flushTimeInterval_ = 5;
    int64_t flushOnceCount_ = 50;
};
