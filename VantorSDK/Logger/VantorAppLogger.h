#pragma once

#include "VantorSDK/Logger/VantorLogger.h"

#include <functional>
#include <memory>

// The facade of the one process-wide logger of the library.
class VantorAppLogger
{
public:
    // The shared logger; null before the first build.
    static std::shared_ptr<VantorLogger> getLogger();

private:
    friend class VantorAppLoggerBuilder;
    // Keeps `logger` as the shared logger unless one exists; answers the shared logger.
    static std::shared_ptr<VantorLogger> adopt(const std::function<std::shared_ptr<VantorLogger>()>& make);
};
