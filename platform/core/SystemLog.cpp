#include "platform/core/SystemLog.h"

#include "platform/core/NoDestructor.h"
#include "platform/core/TextEscape.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace platform {
namespace {

struct TapSlot
{
    std::mutex mutex;
    SystemLog::Tap tap;
};

TapSlot& tapSlot()
{
    static NoDestructor<TapSlot> slot;
    return *slot;
}

} // namespace

void SystemLog::write(std::string_view line)
{
    // One entry is one line: a path or name inside it cannot start another.
    const std::string text = text::escapeControls(line);
    ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
    std::lock_guard lock(tapSlot().mutex);
    if (tapSlot().tap)
        tapSlot().tap(text);
}

void SystemLog::setTap(Tap tap)
{
    std::lock_guard lock(tapSlot().mutex);
    tapSlot().tap = std::move(tap);
}

} // namespace platform
