#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the service manager knows of a system unit, over the system bus, and a plain process-table look-up
// for a machine without one.
namespace platform::systemunit {

// The unit's ActiveState ("active", "inactive", "failed", "activating", ...); "inactive" for a unit the
// manager has not loaded. None when no service manager answers on the system bus within `timeout`.
std::optional<std::string> activeState(const std::string& unit, std::chrono::milliseconds timeout);

// A process runs whose command line starts with a program of exactly this base name ("yorvi-sync-guard"
// is neither "yorvi-sync-guard-setup" nor "my-yorvi-sync-guard"). Processes of every user count.
bool processRunning(const std::string& baseName);

} // namespace platform::systemunit
