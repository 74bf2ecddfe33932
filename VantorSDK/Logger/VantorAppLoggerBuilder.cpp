#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"

#include "VantorSDK/Logger/VantorAppLogger.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"

VantorAppLoggerBuilder::VantorAppLoggerBuilder(std::string server, std::string txtToken, std::string projVersion)
    : server_(std::move(server)), txtToken_(std::move(txtToken)), projVersion_(std::move(projVersion))
{
}

VantorAppLoggerBuilder& VantorAppLoggerBuilder::setSessionMode(uint64_t mode)
{
    sessionMode_ = mode;
    return *this;
}

std::shared_ptr<VantorLogger> VantorAppLoggerBuilder::build()
{
    // The record store and uploads of the library are not here yet: records stay in memory.
    return VantorAppLogger::adopt([this] { return std::make_shared<VantorMemoryLogger>(server_); });
}
