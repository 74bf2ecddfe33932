#pragma once

#include <string>

// The general pasteboard as the Finder menu uses it: a share link replaces whatever was copied before.
// The GUI program installs the desktop's clipboard; without it a copy is only logged (never the text).
//
// Called on the main thread.
class YVPasteboard
{
public:
    virtual ~YVPasteboard() = default;

    // Clears the pasteboard and puts the text on it.
    virtual void setString(const std::string& text) = 0;

    // The installed pasteboard, else the logging one.
    static YVPasteboard& generalPasteboard();
    // Installs a pasteboard; nullptr restores the logging one. Not owned.
    static void setGeneralPasteboard(YVPasteboard* pasteboard);
};
