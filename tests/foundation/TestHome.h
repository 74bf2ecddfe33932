#pragma once

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace yvtest {

// A fresh HOME for one test: HOME, the XDG folders (the runtime one too) and TMPDIR point into a temp
// folder, and (unless the test brings its own bus) the session bus into nowhere, so keyring calls fail fast.
// Restores the variables at the end.
class TestHome
{
public:
    explicit TestHome(bool isolateSessionBus = true) : dir_("yvhome")
    {
        const auto& root = dir_.path();
        set("HOME", root / "home");
        set("XDG_CONFIG_HOME", root / "home/.config");
        set("XDG_DATA_HOME", root / "home/.local/share");
        set("XDG_CACHE_HOME", root / "home/.cache");
        set("TMPDIR", root / "tmp");
        // The channel sockets live in the runtime folder: programs of tests that run at once never meet.
        set("XDG_RUNTIME_DIR", root / "runtime");
        if (isolateSessionBus)
            setText("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
        std::filesystem::create_directory(root / "runtime");
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    }
    ~TestHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path tmp() const { return dir_.path() / "tmp"; }

    void setText(const std::string& name, const std::string& value)
    {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    void set(const std::string& name, const std::filesystem::path& value) { setText(name, value.string()); }

    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace yvtest
