#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The system log (syslog(3), facility user). Components that log outside the program's own log files
// write here; a test can tap the lines.
class SystemLog
{
public:
    using Tap = std::function<void(std::string_view line)>;

    // Control characters of the line are written escaped (TextEscape.h).
    static void write(std::string_view line);
    // Every later line also goes to `tap` (tests); an empty tap removes it.
    static void setTap(Tap tap);
};

} // namespace platform
