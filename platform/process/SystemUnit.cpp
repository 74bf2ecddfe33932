/*
 * Asks systemd over D-Bus for the state of a unit, and separately walks /proc for a process by its
 * program name. The D-Bus query takes two calls on one connection: the manager turns the unit name
 * into an object path, then a property is read from that object. The /proc search reduces the
 * first command-line word of a process to its base name and compares that. The two share no state,
 * and nothing is kept between calls.
 */
#include "platform/process/SystemUnit.h"

#include <sdbus-c++/sdbus-c++.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace platform::systemunit {
namespace {

constexpr const char* kManagerService = "org.freedesktop.systemd1";
constexpr const char* kManagerObject = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";

// The first word of /proc/<pid>/cmdline; empty when it cannot be read (a kernel thread, a process gone).
std::string commandOf(const char* pid)
{
    const std::string path = std::string("/proc/") + pid + "/cmdline";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    // One byte stays free for the terminator, so at most 4095 bytes of the command line are seen.
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return {};
    buffer[got] = '\0';
    // Arguments in cmdline are separated by NUL bytes, so building the string from a C pointer
    // stops after the first one: "/usr/bin/foo\0--bar\0" gives "/usr/bin/foo".
    return std::string(buffer);
}

std::string baseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> activeState(const std::string& unit, std::chrono::milliseconds timeout)
{
    try {
        std::unique_ptr<sdbus::IConnection> connection = sdbus::createSystemBusConnection();
        std::unique_ptr<sdbus::IProxy> manager = sdbus::createProxy(*connection, kManagerService, kManagerObject);
        sdbus::ObjectPath unitObject;
        try {
            manager->callMethod("GetUnit")
                .onInterface(kManagerInterface)
                .withTimeout(timeout)
                .withArguments(unit)
                .storeResultsTo(unitObject);
        } catch (const sdbus::Error& error) {
            // This error is an answer from a working manager, so it becomes a state. Any other
            // error goes on to the outer handler and ends as nullopt.
            if (error.getName() == kNoSuchUnit)
                return std::string("inactive");
            throw;
        }
        std::unique_ptr<sdbus::IProxy> proxy = sdbus::createProxy(*connection, kManagerService, unitObject);
        sdbus::Variant state;
        // The timeout applies to each call on its own, so both together may take up to twice
        // `timeout`.
        proxy->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(timeout)
            .withArguments(kUnitInterface, "ActiveState")
            .storeResultsTo(state);
        return state.get<std::string>();
    } catch (const sdbus::Error&) {
        return std::nullopt; // no system bus, or no service manager on it
    }
}

bool processRunning(const std::string& baseName)
{
    // A kernel thread or a vanished process yields an empty command, which an empty name would
    // match.
    if (baseName.empty())
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        // Process folders are named by their pid; this passes over entries such as "self" or
        // "meminfo".
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        if (baseNameOf(commandOf(entry->d_name)) == baseName) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace platform::systemunit
