#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An identifier of this machine for one application: 32 upper-case hex digits (a UUID without hyphens),
// derived from the machine id with a keyed hash, so the raw machine id never leaves the machine and two
// applications get unrelated identifiers. Empty when no valid machine id can be read.
std::string machineIdentifier(const std::array<std::uint8_t, 16>& applicationKey,
                              const std::filesystem::path& machineIdFile = "/etc/machine-id");

// The hardware model name: the firmware's product name, else the device-tree model; empty when neither says.
std::string hardwareModel(const std::filesystem::path& dmiFolder = "/sys/class/dmi/id",
                          const std::filesystem::path& deviceTreeModel = "/proc/device-tree/model");

// The machine's architecture as the kernel names it ("x86_64").
std::string machineArchitecture();

struct OperatingSystemVersion
{
    long major = 0;
    long minor = 0;
    long patch = 0;
};

// The version of the installed system: Debian's point release, else VERSION_ID of os-release, else the
// kernel release; missing parts are 0.
OperatingSystemVersion operatingSystemVersion(const std::filesystem::path& etcFolder = "/etc");

// The installed system's name as its user knows it: PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)"),
// else NAME and VERSION_ID, else "Linux".
std::string operatingSystemName(const std::filesystem::path& etcFolder = "/etc");

// The leading "major[.minor[.patch]]" of a version text; none when it does not start with a number.
std::optional<OperatingSystemVersion> parseVersionTriple(std::string_view text);

// The running program's file name.
std::string processName();

// The whole machine's CPU time counters (clock ticks since boot) from the kernel's statistics.
struct CpuTicks
{
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
};
std::optional<CpuTicks> readCpuTicks(const std::filesystem::path& procStat = "/proc/stat");

// CPU time this process has used, and wall time since it started; none when they cannot be read.
std::optional<std::chrono::nanoseconds> processCpuTime();
std::optional<std::chrono::nanoseconds> processRunningTime();

} // namespace platform
