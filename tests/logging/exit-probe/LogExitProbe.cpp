// Logs one line through the process's log manager and ends the process the ordinary way, without
// flushing: a test then finds the line in the log file.
// Arguments: log folder, server public key (128 hexadecimal digits), line text.

#include "app/logging/LogConfig.h"
#include "app/logging/LogManager.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <memory>
#include <string>

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    if (argc != 4)
        return 2;
    constexpr int kInfo = 2;
    LogManager& manager = LogManager::instance();
    if (!manager.init(LogConfig(std::make_shared<std::string>(argv[1]), 0, 0, 30, argv[2], false, 0, 0)))
        return 1;
    manager.logLine(kInfo, argv[3], false);
    return 0;
}
