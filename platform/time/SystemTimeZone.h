#pragma once

#include <string>

namespace platform {

// The name of the system's time zone in the IANA database ("Europe/Berlin"): TZ when set (without its leading
// ":"), else /etc/timezone, else the zone /etc/localtime links to; "UTC" when none tells.
std::string systemTimeZoneName();

} // namespace platform
