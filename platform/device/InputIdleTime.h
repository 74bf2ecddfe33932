#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// How long the user has given the desktop session no input (keyboard, pointer). Asked in this order, the
// first that knows answers:
// 1. GNOME's idle monitor on the session bus (X11 and Wayland alike);
// 2. logind's idle hint of the user's session on the system bus, when the desktop keeps that hint;
// 3. the X server's screen-saver extension (not under Wayland, where it sees only X clients' input).
// None when no source knows. `busAddress` picks another session bus than the session's (tests); the system
// bus and the X display come from DBUS_SYSTEM_BUS_ADDRESS and DISPLAY as usual.
std::optional<std::chrono::milliseconds> userInputIdleTime(const std::string& busAddress = {});

} // namespace platform
