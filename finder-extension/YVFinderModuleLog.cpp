/*
 * Writes lines to GLib's log and points the channel library's hook at the same functions.
 */
#include "finder-extension/YVFinderModuleLog.h"

#include "platform/channel/ChannelLog.h"

#include <glib.h>

#include <string>

namespace {

void writeModuleLog(GLogLevelFlags level, std::string_view line)
{
    // A string_view need not end in a null byte, which "%s" requires. The fixed format keeps
    // percent signs in the line literal.
    const std::string text(line);
    g_log(YVFinderModuleLog::kDomain, level, "%s", text.c_str());
}

} // namespace

void YVFinderModuleLog::info(std::string_view line)
{
    writeModuleLog(G_LOG_LEVEL_INFO, line);
}

void YVFinderModuleLog::warning(std::string_view line)
{
    writeModuleLog(G_LOG_LEVEL_WARNING, line);
}

void YVFinderModuleLog::installChannelHook()
{
    platform::ChannelLog::setHook([](platform::ChannelLog::Level level, std::string_view line) {
        if (level == platform::ChannelLog::Level::Info)
            info(line);
        else
            warning(line);
    });
}
