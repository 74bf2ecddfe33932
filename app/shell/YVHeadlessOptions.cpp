/*
 * Turns the argument list into a YVHeadlessOptions or a one-line error text. parse() walks the
 * list once, pairs a flag that takes a value with the argument after it, and gives up at the first
 * fault, so a caller never gets half-read options. Addresses for --connect-to and --mqtt go
 * through parseConnectTo(), paths for --select and --keep-local through isRootRelativePath(). Only
 * the form of the values is checked here: no file is opened and no host is looked up.
 */
#include "app/shell/YVHeadlessOptions.h"

#include <charconv>

std::optional<YVHeadlessOptions::ConnectTo> YVHeadlessOptions::parseConnectTo(const std::string& text)
{
    // The last colon parts host and port, so "[::1]:443" gives "[::1]" and "443" although the
    // address has colons of its own.
    const auto colon = text.rfind(':');
    // Refuses a missing colon, an empty host (":443") and an empty port ("host:"). The host
    // therefore has at least one character when front() and back() read it below.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    std::string host = text.substr(0, colon);
    // The brackets stay part of the returned host. "[]" is refused by the size check, and a bare
    // "::1:443" by the branch below, since its last group could not be told from a port.
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return std::nullopt;
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;
    }
    unsigned port = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    // from_chars takes no sign and no leading space for an unsigned number. It stops at the first
    // non-digit, so "443x" shows as end != last. 70000 fits into unsigned and is caught by the
    // range check, while a number too big for unsigned comes back as a failure.
    const auto [end, failure] = std::from_chars(first, last, port);
    if (failure != std::errc() || end != last || port == 0 || port > 65535)
        return std::nullopt;
    return YVHeadlessOptions::ConnectTo{std::move(host), port};
}

namespace {

// A path below the sync root: "/" and a root folder's name first, no empty, "." or ".." component.
bool isRootRelativePath(const std::string& path)
{
    if (path.size() < 2 || path.front() != '/')
        return false;
    std::size_t start = 1;
    // The bound includes path.size() so that a trailing slash is seen. For "/a/" the second round
    // starts at 3, the size, finds an empty component and refuses the path.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // A std::string may hold a NUL byte, at which calls that take a C string would cut the path
    // short.
    return path.find('\0') == std::string::npos;
}

} // namespace

// An option given twice keeps its last value, except that named routes add up in their order.
// `error` is written only when nothing is returned.
std::optional<YVHeadlessOptions> YVHeadlessOptions::parse(const std::vector<std::string>& arguments, std::string& error)
{
    YVHeadlessOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        // Help ends the parse at once, so it needs no --session and later arguments are not looked
        // at. A fault before it is still reported first.
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            return options;
        }
        if (flag == "--confirm-deletions") {
            options.confirmDeletions = true;
            continue;
        }
        if (i + 1 >= arguments.size() || !flag.starts_with("--")) {
            error = flag.starts_with("--") ? flag + " needs a value" : "unexpected argument " + flag;
            return std::nullopt;
        }
        // The increment consumes the value, so the loop goes on with the next flag. The value is
        // taken as it stands even when it begins with "--": "--session --help" names a file called
        // "--help".
        const std::string& value = arguments[++i];
        if (value.empty()) {
            error = flag + " needs a value";
            return std::nullopt;
        }
        if (flag == "--session") {
            options.sessionFile = value;
        } else if (flag == "--sync-root-parent") {
            options.syncRootParent = value;
        } else if (flag == "--connect-to") {
            // The first "=" parts the two addresses: "a:1=b:2" gives the route a:1 to b:2, and
            // "b:2" alone gives the catch-all.
            const auto equals = value.find('=');
            const auto from = equals == std::string::npos ? std::nullopt : parseConnectTo(value.substr(0, equals));
            const auto to = parseConnectTo(equals == std::string::npos ? value : value.substr(equals + 1));
            // `from` is empty both when there is no "=" and when the text before it is malformed.
            // Looking at `equals` again tells the two apart, so that "bad=b:2" is an error and
            // does not become the catch-all.
            if (!to || (equals != std::string::npos && !from)) {
                error = "--connect-to wants HOST:PORT or NAME:PORT=HOST:PORT, not " + value;
                return std::nullopt;
            }
            if (from)
                options.routes.push_back(Route{*from, *to});
            else
                options.connectTo = to;
        } else if (flag == "--mqtt") {
            options.mqtt = parseConnectTo(value);
            if (!options.mqtt) {
                error = "--mqtt wants HOST:PORT, not " + value;
                return std::nullopt;
            }
        } else if (flag == "--ca") {
            options.caFile = value;
        } else if (flag == "--select" || flag == "--keep-local") {
            // Only the form of the path is checked here. Whether a selection lies in one of the
            // four root folders is decided in YVHeadlessStart. `keepLocal` is optional and needs
            // emplace() to have a string to assign to, while `select` already holds its default.
            if (!isRootRelativePath(value)) {
                error =
                    flag + " wants a path below the sync root such as \"/My Drive.localized/Documents\", not " + value;
                return std::nullopt;
            }
            (flag == "--select" ? options.select : options.keepLocal.emplace()) = value;
        } else {
            error = "unknown option " + flag;
            return std::nullopt;
        }
    }
    // Checked after the loop so that the options may come in any order. An empty text can only
    // mean that the option was not given, because empty values were refused above.
    if (options.sessionFile.empty()) {
        error = "--session FILE is required";
        return std::nullopt;
    }
    return options;
}

// The default selection and the limit of 9 items are written out by hand in this text, so a change
// of either must be made here too.
std::string YVHeadlessOptions::usage(const std::string& program)
{
    return "usage: " + program +
           " --session FILE [--sync-root-parent DIR] [--connect-to [NAME:PORT=]HOST:PORT]... [--ca FILE]\n"
           "       [--mqtt HOST:PORT] [--select PATH] [--keep-local PATH] [--confirm-deletions]\n"
           "\n"
           "Syncs one signed-in account until SIGINT or SIGTERM.\n"
           "\n"
           "  --session FILE           the signed-in session as JSON: cookies, user id, id number, domain id\n"
           "                           and the upload server (required)\n"
           "  --sync-root-parent DIR   the folder that holds \"Kalto Pemra Drive\" (kept in the settings)\n"
           "  --connect-to HOST:PORT   connect every server name to this address instead\n"
           "  --connect-to NAME:PORT=HOST:PORT\n"
           "                           connect NAME:PORT (an upload server the session names) there instead;\n"
           "                           may be given more than once\n"
           "  --ca FILE                trust the CAs of this PEM bundle instead of the system's\n"
           "  --mqtt HOST:PORT         log in through the push broker there (its certificate checked against\n"
           "                           HOST with the --ca bundle); sync starts once the login finished\n"
           "  --select PATH            what an account without sync settings syncs\n"
           "                           (default \"/My Drive.localized\")\n"
           "  --keep-local PATH        keep this item local, asked after the first decision pass\n"
           "  --confirm-deletions      delete on the server what was deleted here, also more than 9 items at\n"
           "                           once (without it such a burst is held and said on standard error)\n"
           "  --help                   print this text\n"
           "\n"
           "Settings, database and logs follow XDG_CONFIG_HOME and XDG_DATA_HOME.\n"
           "Exit status: 0 after a stop by signal or by the server, 1 when the start or the login failed, 2 for a\n"
           "wrong command line.\n";
}
