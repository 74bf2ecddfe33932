#pragma once

#include <string>

namespace platform::filemanager {

struct DefaultApplicationLaunch
{
    // The desktop entry that got the file ("org.example.Editor.desktop"); empty when none was found.
    std::string applicationId;
    // True when the application was started with the file.
    bool launched = false;
    // What went wrong, for the caller's log line; empty on success.
    std::string reason;
};

// Opens a file with the user's usual application for its content type (GIO's default, guessed from the
// name so that the file is not read), started with the file as an argument vector, never through a
// shell. An application whose desktop entry is `skippedId` (the caller's own entry) is passed over for
// the first recommended one that is not it, so a file never comes straight back to the caller.
DefaultApplicationLaunch openWithDefaultApplication(const std::string& path, const std::string& skippedId);

} // namespace platform::filemanager
