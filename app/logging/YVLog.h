#pragma once

// The program-wide log functions. Every call names a category and formats its message with fmt:
//     YVLogInfo(YVLogCategoryDB, "opened {} rows", count);
// The message gets the common prefix "[thread] <function> <Line:n> " in front of it.
// Never pass cookies, tokens, passwords or keys to these functions. Text arguments are written with their
// control characters escaped (platform/core/EscapedText.h): a name or URL from outside cannot forge a line.

#include "app/logging/YVLogCategory.h"
#include "platform/core/EscapedText.h"

#include <fmt/core.h>

#include <string>
#include <string_view>

enum class YVLogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// One call of a log function: remote (when `remote`) at `level`, and local.
void YVLogWrite(YVLogLevel level, bool remote, int category, const char* function, int line, std::string_view message);

// Builds the common prefix "[thread] <function> <Line:n> " joined to the text with one blank.
std::string YVLogFormatLine(const char* function, int line, std::string_view message);

// Writes only to the local log: levels 0 and 1 as info, 2 and 3 as error, 4 as fatal, others not at all.
void YVLogToLocal(int level, std::string_view categoryName, std::string_view message);
// Creates the local log's facade (and so opens the local log); called once at launch.
void YVLogSetup();
// Re-opens the local log when its file has vanished.
void YVLogCheck();
// Logs the size of the local log folder.
void YVLogPostSize();

#define YV_LOG_CALL(level, remote, category, ...)                                                                      \
    ::YVLogWrite((level), (remote), (category), __PRETTY_FUNCTION__, __LINE__,                                         \
                 ::platform::text::formatLoggable(__VA_ARGS__))

#define YVLogDebug(category, ...) YV_LOG_CALL(YVLogLevel::Debug, true, category, __VA_ARGS__)
#define YVLogInfo(category, ...) YV_LOG_CALL(YVLogLevel::Info, true, category, __VA_ARGS__)
#define YVLogWarn(category, ...) YV_LOG_CALL(YVLogLevel::Warn, true, category, __VA_ARGS__)
#define YVLogError(category, ...) YV_LOG_CALL(YVLogLevel::Error, true, category, __VA_ARGS__)
#define YVLogFatal(category, ...) YV_LOG_CALL(YVLogLevel::Fatal, true, category, __VA_ARGS__)
// Local file only, never sent to the log library.
#define YVLogLocal(category, ...) YV_LOG_CALL(YVLogLevel::Info, false, category, __VA_ARGS__)
