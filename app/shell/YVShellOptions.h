#pragma once

#include "app/shell/YVHeadlessOptions.h"

#include <optional>
#include <string>
#include <vector>

// The command line of the tray program: the headless program's network options for tests and the demo,
// the installer marker's path, "-redirectLog", and at most one URL (the sign-on scheme's return, handed
// over by the desktop). Other arguments (the toolkit's own) are left to the toolkit.
struct YVShellOptions
{
    std::optional<YVHeadlessOptions::ConnectTo> connectTo;
    std::optional<std::string> caFile;
    std::optional<std::string> installerMarker;
    // The push broker the login session connects to (tests and the demo); else the deployment's.
    std::optional<YVHeadlessOptions::ConnectTo> mqtt;
    // The access guard's socket when the guard is not the system's (tests and the demo).
    std::optional<std::string> guardSocket;
    std::optional<std::string> url;
    bool help = false;
    bool version = false;
    // Every argument as given, for the launch's own look at them ("-redirectLog").
    std::vector<std::string> arguments;

    static std::optional<YVShellOptions> parse(const std::vector<std::string>& arguments, std::string& error);
    static std::string usage(const std::string& program);
    // The network part as the headless start applies it.
    YVHeadlessOptions networkOptions() const;
};
