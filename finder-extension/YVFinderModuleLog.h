#pragma once

#include <string_view>

// The module's log, through GLib under the domain "drive.finder.log". Error-level lines are written as
// warnings: GLib's error level ends the process, and the process is the user's file manager.
class YVFinderModuleLog
{
public:
    static constexpr const char* kDomain = "drive.finder.log";

    static void info(std::string_view line);
    static void warning(std::string_view line);
    // Routes the channel library's lines here.
    static void installChannelHook();
};
