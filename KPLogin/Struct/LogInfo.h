#pragma once

#include "platform/core/SourceLocation.h"

#include <cstdint>
#include <string>

// One log line of the framework; the log delegate requirement that receives it gives the level.
struct LogInfo
{
    const char* file = "";
    const char* function = "";
    std::int64_t line = 0;
    std::string message;

    static LogInfo make(std::string message, platform::SourceLocation where = platform::SourceLocation::current())
    {
        return {where.file_name(), where.function_name(), static_cast<std::int64_t>(where.line()), std::move(message)};
    }
};
