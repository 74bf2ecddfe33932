#include "app/finder/menu/YVPasteboard.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {

// Without a desktop there is no clipboard: the copy is noted, the link itself stays out of the log.
class LoggingPasteboard final : public YVPasteboard
{
public:
    void setString(const std::string&) override { YVLogInfo(YVLogCategoryUserAction, "link copied"); }
};

std::atomic<YVPasteboard*> installedPasteboard{nullptr};

} // namespace

YVPasteboard& YVPasteboard::generalPasteboard()
{
    if (auto* pasteboard = installedPasteboard.load())
        return *pasteboard;
    static LoggingPasteboard standIn;
    return standIn;
}

void YVPasteboard::setGeneralPasteboard(YVPasteboard* pasteboard)
{
    installedPasteboard.store(pasteboard);
}
