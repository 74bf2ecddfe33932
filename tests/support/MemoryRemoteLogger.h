#pragma once

#include "VantorSDK/Logger/VantorAppLogger.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/logging/YVLogRecord.h"

#include <memory>

namespace yvtest {

// The process's remote logger as a memory logger that tests read. The first call installs it, so the remote-log
// batcher's build answers it instead of making the real logger (no store, no uploads). A test program that
// reads remote lines includes this header.
inline std::shared_ptr<VantorMemoryLogger> memoryRemoteLogger()
{
    static const std::shared_ptr<VantorMemoryLogger> logger = std::dynamic_pointer_cast<VantorMemoryLogger>(
        VantorAppLogger::installLogger(std::make_shared<VantorMemoryLogger>(YVLogRecord::kServerHost)));
    return logger;
}

// Including this header installs the memory logger before main, ahead of any remote line of the program.
inline const bool kMemoryRemoteLoggerInstalled = memoryRemoteLogger() != nullptr;

} // namespace yvtest
