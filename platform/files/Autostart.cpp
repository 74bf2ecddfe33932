/*
 * Adds and removes login items by creating or deleting one file per id. Changes go through
 * setRegistered(), which checks the id, gets the path from entryPath() and, for a new entry, makes
 * the folder before it writes the text. Nothing is kept in memory: isRegistered() looks at the
 * disk on each call.
 */
#include "platform/files/Autostart.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::autostart {
namespace {

// Quotes a path for the Exec key: double quotes with `"`, `` ` ``, `$` and `\` escaped, and `%` doubled
// since it starts a field code.
std::string quoteExec(const std::string& path)
{
    std::string out = "\"";
    for (const char c : path) {
        // Two readings undo this: for a $ the file holds \\$, the string value reads back as \$,
        // and the quoting rule turns that into a plain $.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A string value of the desktop-entry format: a backslash is written doubled.
std::string stringValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Values of the desktop-entry format are one line each.
std::string oneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

FileStatus ensureFolder(const std::string& dir)
{
    // Missing parents are made first, by recursion: with only /a present, /a/b/c has /a/b made,
    // then itself. The recursion ends at a folder that exists, at the root or at a bare name.
    const auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat info
        {
        };
        const std::string parent = dir.substr(0, slash);
        if (::stat(parent.c_str(), &info) != 0) {
            if (FileStatus status = ensureFolder(parent); !status)
                return status;
        }
    }
    // EEXIST is success, which also covers another process making the folder just before.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return FileStatus::fromErrno(errno, "create folder " + dir);
    return FileStatus::success();
}

} // namespace

std::string entryPath(const std::string& id)
{
    const std::string config = xdg::configHome();
    // Without a configuration folder the result is empty rather than a path starting at
    // /autostart.
    return config.empty() ? std::string{} : config + "/autostart/" + id + ".desktop";
}

bool isRegistered(const std::string& id)
{
    const std::string path = entryPath(id);
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

FileStatus setRegistered(const Entry& entry, bool registered)
{
    // A slash in the id could lead the path out of the autostart folder, for the removal as well
    // as for the write.
    if (entry.id.empty() || entry.id.find('/') != std::string::npos)
        return FileStatus::failure(EINVAL, "autostart: invalid id");
    const std::string path = entryPath(entry.id);
    if (path.empty())
        return FileStatus::failure(ENOENT, "autostart: no configuration folder");
    if (!registered) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return FileStatus::fromErrno(errno, "remove " + path);
        return FileStatus::success();
    }
    // The entry on disk wins: a changed name or executable is written only after the old entry has
    // been removed.
    if (isRegistered(entry.id))
        return FileStatus::success();
    if (FileStatus status = ensureFolder(path.substr(0, path.find_last_of('/'))); !status)
        return status;
    // TryExec: once the program is removed, the session starts nothing at login.
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + oneLine(entry.name) +
                             "\nTryExec=" + stringValue(oneLine(entry.executable)) +
                             "\nExec=" + quoteExec(oneLine(entry.executable)) +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(path, text, 0644);
}

} // namespace platform::autostart
