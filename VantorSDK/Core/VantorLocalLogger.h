#pragma once

#include "VantorSDK/Core/VantorConsoleLogger.h"

#include "platform/core/EscapedText.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The library's own diagnostic log: warnings and progress of the library, never the records it uploads.
// Levels are the records' (1 Debug … 5 Fatal); below 4 only while debug output is on.
class VantorLocalLogger
{
public:
    static VantorLocalLogger& sharedInstance();

    // True when the library's own diagnostics of this level are written.
    static bool isEnabled(unsigned level);
    // The library's own diagnostics (category "VantorSDK"); the file is cut to its last path component.
    static void log(unsigned level, std::string_view file, std::string_view function, int64_t line, int64_t context,
                    std::string_view message);
    // A logger's console copy of a record: no file, function or line. Release builds write it only while debug
    // output is on, so record texts stay out of the system journal of a normal run.
    static void log(unsigned level, const std::string& category, std::string_view message);
    // Hands the message to the console logger of the category (created on first use).
    static void log(std::string_view message, unsigned level, const std::optional<std::string>& category,
                    std::string_view file, std::string_view function, int64_t line, int64_t context);

private:
    VantorConsoleLogger& loggerFor(const std::optional<std::string>& category);

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<VantorConsoleLogger>> localLoggers_;
};

// A diagnostic line of the library with fmt formatting, its text arguments escaped; the text is only built when the
// level is written.
#define VantorDiagLog(level, ...)                                                                                      \
    do {                                                                                                               \
        if (VantorLocalLogger::isEnabled(level))                                                                       \
            VantorLocalLogger::log((level), __FILE__, __func__, __LINE__, 0,                                           \
                                   ::platform::text::formatLoggable(__VA_ARGS__));                                     \
    } while (false)
