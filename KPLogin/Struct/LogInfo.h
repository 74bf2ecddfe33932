#pragma once

#include <cstdint>
#include <source_location>
#include <string>

// One log line of the framework; the log delegate requirement that receives it gives the level.
struct LogInfo
{
    const char* file = "";
    const char* function = "";
    std::int64_t line = 0;
    std::string message;

    static LogInfo make(std::string message, std::source_location where = std::source_location::current())
    {
        return {where.file_name(), where.function_name(), static_cast<std::int64_t>(where.line()), std::move(message)};
    }
};
