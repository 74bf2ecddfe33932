#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// How long the user has given the desktop session no input (keyboard, pointer), as the session's compositor
// counts it: GNOME's idle monitor on the session bus, which works under X11 and Wayland alike. None without a
// session bus or a compositor that answers. `busAddress` picks another bus than the session's (tests).
std::optional<std::chrono::milliseconds> userInputIdleTime(const std::string& busAddress = {});

} // namespace platform
