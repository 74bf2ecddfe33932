#pragma once

#include "system-extension/YVAllowedExecutables.h"

#include <optional>
#include <string>
#include <sys/types.h>

// The open rule for placeholders. A file that is no placeholder (or whose attribute cannot be read) opens
// for everyone, and so does a placeholder outside every registered sync root. Inside one, the owner's
// application opens it at once; programs that only scan files (the `blackList`: indexers, thumbnailers,
// file managers' previews, backup and virus scanners) are refused, so that browsing a folder never
// downloads it; any other program waits while the owner's application fetches the content.
struct YVOpenFacts
{
    // The opened file as the kernel names it; empty when unknown.
    std::string path;
    // The user whose registered root holds the file; none outside every registered root.
    std::optional<uid_t> owner;
    // The acting process; `pidfd` -1 when the kernel gave none.
    pid_t pid = 0;
    int pidfd = -1;
};

struct YVOpenVerdict
{
    enum class Kind { allow, deny, fetch };
    Kind kind = Kind::allow;
    // The acting program for the log: its executable's name (its command name for a script).
    std::string program;
    // Why it was refused.
    std::string reason;
};

// Decides one open of a placeholder (the caller has tested the attribute).
YVOpenVerdict authorizeOpenEvent(const YVOpenFacts& facts, const YVAllowedExecutables& allowed);

// The program only scans files: its executable's file name or its command name (which names a script run by
// an interpreter) is one of the `blackList`, or ends in "-thumbnailer".
bool isInBlackList(const std::string& executableName, const std::string& command);
