#pragma once

// What a program shows in words, read as assistive technology reads it (AT-SPI on the session bus the program
// uses): the names and texts of the objects it shows, in its windows, its menus and the pages of its browser.
// The program runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; DBUS_SESSION_BUS_ADDRESS names its bus.

#include "tests/shell/tour/TourDisplay.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tour {

class Texts
{
public:
    // Listens on the accessibility bus of the session bus DBUS_SESSION_BUS_ADDRESS names now, till the session's
    // end; a reading without a session begins one.
    static void beginSession();
    static void endSession();
    // The shown texts of the application whose accessible name is one of `names` (each once, in tree order).
    static std::vector<std::string> shownBy(const std::vector<std::string>& names);
    // Waits until the application shows `text` (as a whole text or inside one).
    static bool waitForText(const std::vector<std::string>& names, const std::string& text,
                            std::chrono::milliseconds within);
    // Waits until a field of the application that takes typing (shown, enabled, editable) has the keyboard focus.
    static bool waitForTypingField(const std::vector<std::string>& names, std::chrono::milliseconds within);
    // Where on the screen the application shows an object whose name is `name` (the last one in tree order,
    // which is the newest window's); waits up to `within` for it.
    static std::optional<Rect> whereIs(const std::vector<std::string>& names, const std::string& name,
                                       std::chrono::milliseconds within);
};

} // namespace tour
