/*
 * Turns one log call into a finished text line and hands it to the local log and, when asked, to
 * the remote batcher. YVLogWrite is the centre: it looks up the category name, puts thread,
 * function and line number before the message, then passes the same text to both outputs. The
 * remaining functions reach the local log's facade, which the first of them to run creates.
 */
#include "app/logging/YVLog.h"

#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/YVLogRecord.h"
#include "platform/dispatch/DispatchQueue.h"

#include <array>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Position is id minus 2, so YVLogCategoryDB (24) reads entry 22, "DB". Entries must keep the
// enum's order.
constexpr const char* kCategoryNames[] = {
    "build tree",
    "build tree local",
    "build tree DB",
    "build tree server",
    "determine",
    "determine monitor",
    "determine mqtt",
    "sync loop",
    "sync control",
    "file watch",
    "endpoint",
    "notice",
    "user action",
    "upgrade",
    "change sync config",
    "file download",
    "file upload",
    "api result",
    "storage sence",
    "root folder missing",
    "system state changed",
    "mqtt message",
    "DB",
    "sync action",
    "upload log",
    "hubrix",
    "tree node",
    "file migration",
    "test case",
    "xattr",
    "failed item",
    "abort!!!",
    "local plist",
    "zep",
};
// Catches a missing or extra name, but not two swapped ones.
static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == 34);

// The calling thread as "{number = <tid>, name = <name>}", with the queue it serves when there is one.
std::string currentThreadDescription()
{
    // Linux thread names take at most 16 bytes with the terminator, so 32 is ample.
    std::array<char, 32> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0)
        name[0] = '\0';
    const auto tid = static_cast<long>(syscall(SYS_gettid));
    if (const platform::DispatchQueue* queue = platform::DispatchQueue::current())
        return fmt::format("{{number = {}, name = {}, queue = {}}}", tid, name.data(), queue->label());
    return fmt::format("{{number = {}, name = {}}}", tid, name.data());
}

} // namespace

const char* YVLogCategoryName(int category)
{
    // One unsigned comparison covers 0, negative and too-large ids.
    const unsigned index = static_cast<unsigned>(category) - 2u;
    // Id 35 gives 33, "zep"; id 1 wraps to 4294967295 and gives "login".
    return index <= 33u ? kCategoryNames[index] : "login";
}

std::string YVLogFormatLine(const char* function, int line, std::string_view message)
{
    // The prefix ends with a blank and the joiner adds one more before the text.
    return fmt::format("[{}] <{}> <Line:{}>  {}", currentThreadDescription(), function ? function : "", line, message);
}

void YVLogToLocal(int level, std::string_view categoryName, std::string_view message)
{
    auto& logs = YVDriveLogMgr::shareInstance();
    switch (level) {
    case 0:
    case 1:
        logs.logInfo(categoryName, message);
        break;
    case 2:
    case 3:
        logs.logError(categoryName, message);
        break;
    case 4:
        logs.logFatal(categoryName, message);
        break;
    default:
        break;
    }
}

void YVLogWrite(YVLogLevel level, bool remote, int category, const char* function, int line, std::string_view message)
{
    const char* name = YVLogCategoryName(category);
    // Built here, on the caller's thread, because the batcher sends later from a timer.
    const std::string text = YVLogFormatLine(function, line, message);
    // The local-only path ignores `level` and writes as info.
    if (!remote) {
        YVLogToLocal(static_cast<int>(YVLogLevel::Info), name, text);
        return;
    }
    // The remote record keeps the exact level: Warn stays 2 here, while the local log writes it as
    // error.
    YVLogRecord::shared().addVantorLog(text, static_cast<uint64_t>(level), name);
    YVLogToLocal(static_cast<int>(level), name, text);
}

void YVLogSetup()
{
    YVDriveLogMgr::shareInstance();
}

void YVLogCheck()
{
    YVDriveLogMgr::shareInstance().checkLog();
}

void YVLogPostSize()
{
    YVDriveLogMgr::shareInstance().postLogSize();
}
