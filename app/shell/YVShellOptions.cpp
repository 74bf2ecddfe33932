/*
 * Reads the tray program's command line in one pass from left to right. Switches set a flag,
 * options with a value consume the argument after them, and an argument that looks like a URL is
 * kept for the running program. The first bad value ends the pass with an error text and no
 * options; unknown arguments pass without complaint, since the full list is kept beside the parsed
 * fields.
 */
#include "app/shell/YVShellOptions.h"

// `error` is written only when nullopt is returned, so a caller must test the result and not the
// text. When an option with a value is repeated, the last one wins; a second URL is refused
// instead.
std::optional<YVShellOptions> YVShellOptions::parse(const std::vector<std::string>& arguments, std::string& error)
{
    YVShellOptions options;
    options.arguments = arguments;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        if (argument == "--connect-to" || argument == "--ca" || argument == "--installer-marker" ||
            argument == "--mqtt" || argument == "--guard-socket") {
            // An option at the very end has nothing after it; without this test the read below
            // would run past the vector.
            if (i + 1 == arguments.size()) {
                error = argument + " wants a value";
                return std::nullopt;
            }
            const std::string& value = arguments[++i];
            if (argument == "--connect-to") {
                options.connectTo = YVHeadlessOptions::parseConnectTo(value);
                if (!options.connectTo) {
                    error = "--connect-to wants HOST:PORT, not " + value;
                    return std::nullopt;
                }
            } else if (argument == "--mqtt") {
                options.mqtt = YVHeadlessOptions::parseConnectTo(value);
                if (!options.mqtt) {
                    error = "--mqtt wants HOST:PORT, not " + value;
                    return std::nullopt;
                }
            } else if (argument == "--ca") {
                options.caFile = value;
            } else if (argument == "--guard-socket") {
                options.guardSocket = value;
            } else {
                options.installerMarker = value;
            }
            continue;
        }
        if (argument.find("://") != std::string::npos && !argument.starts_with("-")) {
            if (options.url) {
                error = "one URL at most";
                return std::nullopt;
            }
            options.url = argument;
        }
    }
    return options;
}

std::string YVShellOptions::usage(const std::string& program)
{
    return "usage: " + program +
           " [--connect-to HOST:PORT] [--ca FILE] [--mqtt HOST:PORT] [--guard-socket PATH]"
           " [--installer-marker PATH] [-redirectLog] [--version] [URL]\n"
           "  --connect-to HOST:PORT  connect to HOST:PORT for every server (tests and the demo)\n"
           "  --ca FILE               trust this CA bundle instead of the system's\n"
           "  --mqtt HOST:PORT        the push broker to log in at (tests and the demo)\n"
           "  --guard-socket PATH     the access guard's socket when it is not the system's (tests and the demo)\n"
           "  --installer-marker PATH the file the package leaves to enable the file-manager extension\n"
           "  -redirectLog            write standard error into the log file\n"
           "  --version               print the version and end\n"
           "  URL                     a sign-on return, handed to the running program\n";
}

// Only the server address and the CA file are carried over; the broker and the guard socket have
// no part in this result and must be read from this object.
YVHeadlessOptions YVShellOptions::networkOptions() const
{
    YVHeadlessOptions options;
    options.connectTo = connectTo;
    options.caFile = caFile;
    return options;
}
