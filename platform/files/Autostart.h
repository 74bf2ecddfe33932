#pragma once

#include "platform/files/FileStatus.h"

#include <string>

// Login items as XDG autostart entries: "$XDG_CONFIG_HOME/autostart/<id>.desktop".
namespace platform::autostart {

struct Entry
{
    // Names the entry's file; the application's identifier.
    std::string id;
    // Shown by session managers.
    std::string name;
    // The program to start, an absolute path, started without arguments.
    std::string executable;
};

std::string entryPath(const std::string& id);
// True when the entry's file exists.
bool isRegistered(const std::string& id);
// Adds the entry when asked to and it is missing (an existing one is kept as it is); removes it when
// asked not to. A missing entry removed is success.
FileStatus setRegistered(const Entry& entry, bool registered);

} // namespace platform::autostart
