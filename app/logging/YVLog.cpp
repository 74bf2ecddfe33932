#include "app/logging/YVLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kCategoryNames[] = {
    "build tree", "build tree local", "build tree DB", "build tree server", "determine", "determine monitor",
    "determine mqtt", "sync loop", "sync control", "file watch", "endpoint", "notice", "user action", "upgrade",
    "change sync config", "file download", "file upload", "api result", "storage sence", "root folder missing",
    "system state changed", "mqtt message", "DB", "sync action", "upload log", "hubrix", "tree node",
    "file migration", "test case", "xattr", "failed item", "abort!!!", "local plist", "zep",
};
static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == 34);

} // namespace

const char* YVLogCategoryName(int category)
{
    // One unsigned comparison covers 0, negative and too-large ids.
    const unsigned index = static_cast<unsigned>(category) - 2u;
    return index <= 33u ? kCategoryNames[index] : "login";
}

std::string YVLogFormatLine(const char* function, int line, std::string_view message)
{
    // Thread names come with the local log manager; until then the id stands in.
    return fmt::format("[{}] <{}> <Line:{}>  {}", "thread", function ? function : "", line, message);
}

void YVLogWrite(YVLogLevel level, bool remote, int category, const char* function, int line, std::string_view message)
{
    // Stand-in until the encrypted local log lands: stderr when YV_LOG_STDERR is set.
    (void)remote;
    static const bool toStderr = std::getenv("YV_LOG_STDERR") != nullptr;
    if (!toStderr)
        return;
    std::fprintf(stderr, "%s %d %s\n", YVLogCategoryName(category), static_cast<int>(level),
                 YVLogFormatLine(function, line, message).c_str());
}
