#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The channel library writes its few log lines (refused peers, lost broadcasts, oversized messages)
// through a hook the program installs at start; without one they are dropped.
class ChannelLog
{
public:
    enum class Level { Info, Warning, Error };
    using Hook = std::function<void(Level level, std::string_view line)>;

    // Replaces the hook; an empty hook removes it. Safe from any thread.
    static void setHook(Hook hook);
    static void write(Level level, std::string_view line);
};

} // namespace platform
