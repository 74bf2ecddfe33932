#pragma once

// One home for a whole test program: HOME and the XDG folders point into one temporary folder, placed at the
// first call. The preferences and the logs keep the paths they first read, so every test of a program must
// see the same home.
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace yvtest {

inline const std::filesystem::path& programHome()
{
    static const TempDir home("yvhome");
    static const bool placed = [] {
        for (const auto& [variable, folder] : {std::pair{"HOME", ""},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"}}) {
            const auto path = home.path() / folder;
            std::filesystem::create_directories(path);
            ::setenv(variable, path.c_str(), 1);
        }
        // The channel sockets live in the runtime folder: programs of tests that run at once never meet.
        const auto runtime = home.path() / "runtime";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return true;
    }();
    (void)placed;
    return home.path();
}

} // namespace yvtest
