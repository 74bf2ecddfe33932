#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of the headless program: options only, no built-in secret.
struct YVHeadlessOptions
{
    // Every host connects here instead (the HTTP transport's host map).
    struct ConnectTo
    {
        std::string host;
        unsigned port = 0;
    };

    // The signed-in session as JSON (cookies, user id, id number, domain id, upload-server facts).
    std::string sessionFile;
    // The folder that holds "Kalto Pemra Drive"; stored in the preferences.
    std::optional<std::string> syncRootParent;
    std::optional<ConnectTo> connectTo;
    // Names the server tells about (the upload server of the session) that lead elsewhere than
    // `connectTo`: "--connect-to NAME:PORT=HOST:PORT"; they come before the catch-all.
    struct Route
    {
        ConnectTo from;
        ConnectTo to;
    };
    std::vector<Route> routes;
    // A CA bundle to trust instead of the system's.
    std::optional<std::string> caFile;
    // The push broker: with it the program logs in through the login session (push connect, user
    // details, topics) and starts sync once that login finished.
    std::optional<ConnectTo> mqtt;
    // The selection written for an account without sync-setting rows.
    std::string select = "/My Drive.localized";
    // Asked to keep local after the first decision pass.
    std::optional<std::string> keepLocal;
    // Every local deletion goes on to the server, bursts of more than 9 items too.
    bool confirmDeletions = false;
    bool help = false;

    // The options of `arguments` (without the program name); a text saying what is wrong otherwise.
    static std::optional<YVHeadlessOptions> parse(const std::vector<std::string>& arguments, std::string& error);
    // "HOST:PORT" with a port from 1 to 65535 (an IPv6 address in brackets); none otherwise.
    static std::optional<ConnectTo> parseConnectTo(const std::string& text);
    // What --help prints.
    static std::string usage(const std::string& program);
};
