#pragma once

// A desktop of its own for the helper as a process: XDG folders whose applications are only the helper's
// entry and a recording entry (the shared MIME database stays readable), a "mimeapps.list" that makes the
// recorder the usual application of plain text, and the offscreen platform for the helper's alerts. Every
// child process inherits it; the variables are restored at the end.

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace launchtest {

class LaunchHome
{
public:
    // `ownEntry`: the helper's desktop entry file; `program`: the helper, whose folder goes first in PATH
    // (an entry whose program is not found is hidden).
    LaunchHome(const std::filesystem::path& ownEntry, const std::filesystem::path& program) : root_("yvlaunchhome")
    {
        namespace fs = std::filesystem;
        const fs::path applications = dataHome() / "applications";
        fs::create_directories(applications);
        fs::create_directories(root_.path() / "config");
        fs::create_directories(root_.path() / "share");
        fs::create_directory_symlink("/usr/share/mime", root_.path() / "share/mime");
        fs::copy_file(ownEntry, applications / "yorvi-sync-open.desktop");
        // One line per start, written at once: its argument count and arguments, separated by tabs.
        yvtest::writeFile(recorderProgram(), "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line\t$a\"; done\n"
                                             "printf '%s\\n' \"$line\" >> '" +
                                                 recordFile().string() + "'\n");
        fs::permissions(recorderProgram(), fs::perms::owner_all);
        yvtest::writeFile(applications / "yvrecorder.desktop",
                          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorderProgram().string() +
                              " %f\nMimeType=text/plain;\n");
        setDefault("yvrecorder.desktop");
        // The types of the entries are read from the folder's cache, as after an install.
        const std::string updateDatabase = "update-desktop-database '" + applications.string() + "'";
        if (std::system(updateDatabase.c_str()) != 0)
            throw std::runtime_error("update-desktop-database failed");
        const char* path = std::getenv("PATH");
        set("PATH", program.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        set("XDG_DATA_HOME", dataHome().string());
        set("XDG_DATA_DIRS", (root_.path() / "share").string());
        set("XDG_CONFIG_HOME", (root_.path() / "config").string());
        set("XDG_CONFIG_DIRS", (root_.path() / "config-dirs").string());
        set("QT_QPA_PLATFORM", "offscreen");
        set("LANG", "C.UTF-8");
    }
    ~LaunchHome()
    {
        for (const auto& [name, value] : previous_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // The usual application of plain text.
    void setDefault(const std::string& desktopId)
    {
        yvtest::writeFile(root_.path() / "config/mimeapps.list",
                          "[Default Applications]\ntext/plain=" + desktopId + "\n");
    }

    // Each start of the recorder: its argument count, then its arguments.
    std::vector<std::vector<std::string>> recordedStarts() const
    {
        std::vector<std::vector<std::string>> starts;
        std::ifstream in(recordFile());
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::size_t at = 0;
            for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
                fields.push_back(line.substr(at, tab - at));
            fields.push_back(line.substr(at));
            starts.emplace_back(fields.begin() + 1, fields.end());
        }
        return starts;
    }
    // The files the recorder was started with, one each.
    std::vector<std::string> recordedFiles() const
    {
        std::vector<std::string> files;
        for (const auto& start : recordedStarts())
            files.push_back(start.size() == 1 ? start.front() : "(" + std::to_string(start.size()) + " arguments)");
        return files;
    }

    std::filesystem::path dataHome() const { return root_.path() / "data"; }
    std::filesystem::path root() const { return root_.path(); }

private:
    std::filesystem::path recorderProgram() const { return root_.path() / "recorder.sh"; }
    std::filesystem::path recordFile() const { return root_.path() / "record.txt"; }
    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        previous_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    yvtest::TempDir root_;
    std::map<std::string, std::optional<std::string>> previous_;
};

} // namespace launchtest
