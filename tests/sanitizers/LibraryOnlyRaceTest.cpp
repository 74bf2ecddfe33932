#include "tests/sanitizers/LibraryOnlyRace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Owner = LibraryOnlyRace::Owner;
constexpr Owner R = Owner::runtime;
constexpr Owner L = Owner::systemLibrary;
constexpr Owner P = Owner::program;

TEST(LibraryOnlyRace, OwnerOfAModuleByItsPath)
{
    const struct
    {
        std::string path;
        Owner owner;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libtsan.so.2", R},
        {"/lib/x86_64-linux-gnu/libQt6Core.so.6", L},
        {"/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6", L},
        {"/work/build-tsan/app/shell/yorvi-sync", P},
        {"/work/build-tsan/platform/dispatch/libyv_platform_dispatch.so.1", P},
        {"/tmp/lib/libfake.so", P},
        // Libraries that work on this project's memory on its behalf (a std::string's buffer, a format buffer).
        {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", P},
        // The C library's helpers count for their caller: passed over like the runtime.
        {"/lib/x86_64-linux-gnu/libc.so.6", R},
        {"/usr/lib/x86_64-linux-gnu/libfmt.so.9", P},
        {"/usr/lib/x86_64-linux-gnu/libcurl.so.4", P},
        {"/usr/lib/x86_64-linux-gnu/libpng16.so.16", L},
        {"/tmp/libQt6Core.so.6", P},
        {"", P},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryOnlyRace::ownerOf(c.path), c.owner) << c.path;
}

TEST(LibraryOnlyRace, OnlyReportsOfTheLibraryAloneAreLeftOut)
{
    const struct
    {
        const char* name;
        std::vector<std::vector<Owner>> accesses;
        std::vector<Owner> memory;
        bool libraryOnly;
        // Which access, if any, is the making of the block.
        int making = -1;
    } cases[] = {
        // A posted event made on the GUI thread inside Qt, freed inside Qt on Qt's bus thread.
        {"library heap block, library code on both sides", {{R, L, P}, {R, L}}, {L}, true},
        {"library global or descriptor", {{R, L}, {R, L, L}}, {L}, true},
        {"a block the library's realloc released", {{R, L, P, P}, {R, L, P}}, {}, true},
        // Two threads of ours copying into one buffer of ours through Qt: a race of ours.
        {"memory of ours through library code", {{R, R, L, P, P}, {R, L, P}}, {P}, false},
        {"one of several locations ours", {{R, L}, {R, L}}, {L, P}, false},
        {"our own access on one side", {{R, P, L}, {R, L}}, {L}, false},
        {"our own accesses only", {{P, P}, {P}}, {P}, false},
        {"an instrumented access of ours", {{P}, {R, L}}, {L}, false},
        {"a stack the checker could not restore", {{R, L}, {}}, {L}, false},
        {"a runtime frame only", {{R}, {R, L}}, {L}, false},
        {"no access at all", {}, {L}, false},
        // An event the web engine made on its own thread, read by an event filter of ours on the GUI thread.
        {"library block made on its own thread, read by ours", {{P, P, L}, {R, L}}, {L}, true, 1},
        {"the making of the block not restored", {{R, L, P}, {}}, {L}, false, 1},
        {"library block made for a thread of ours, read by another", {{P, L}, {R, L, P}}, {L}, false, 1},
        {"block of ours made by library code on its own thread", {{P}, {R, L}}, {P}, false, 1},
        {"block made by our code", {{R, L}, {R, P}}, {P}, false, 1},
    };
    for (const auto& c : cases) {
        LibraryOnlyRace verdict;
        for (std::size_t i = 0; i < c.accesses.size(); ++i)
            verdict.addAccess(c.accesses[i].data(), c.accesses[i].size(), static_cast<int>(i) == c.making);
        for (const auto owner : c.memory)
            verdict.addLocation(owner);
        EXPECT_EQ(verdict.isLibraryOnly(), c.libraryOnly) << c.name;
    }
}

TEST(LibraryOnlyRace, WhoseAThreadIsByWhatStartedIt)
{
    EXPECT_EQ(LibraryOnlyRace::starterOf("/usr/lib/x86_64-linux-gnu/libstdc++.so.6"), P) << "std::thread";
    EXPECT_EQ(LibraryOnlyRace::starterOf("/lib/x86_64-linux-gnu/libQt6Core.so.6"), L) << "QThread";
    EXPECT_EQ(LibraryOnlyRace::starterOf("/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6"), L);
    EXPECT_EQ(LibraryOnlyRace::starterOf("/work/build-tsan/app/shell/yorvi-sync"), P);
}

TEST(LibraryOnlyRace, AnAccessWhoseStackWasLostCountsByItsThread)
{
    const struct
    {
        const char* name;
        Owner thread;
        Owner memory;
        bool libraryOnly;
    } cases[] = {
        {"a Qt thread on Qt's block", L, L, true},
        {"a thread of ours on Qt's block", P, L, false},
        {"a Qt thread on a block of ours", L, P, false},
    };
    const std::vector<Owner> destroyedByQt = {R, L, P};
    for (const auto& c : cases) {
        LibraryOnlyRace verdict;
        verdict.addAccess(destroyedByQt.data(), destroyedByQt.size());
        verdict.addLostAccess(c.thread);
        verdict.addLocation(c.memory);
        EXPECT_EQ(verdict.isLibraryOnly(), c.libraryOnly) << c.name;
    }
}

TEST(LibraryOnlyRace, WhoseCodeMadeAStack)
{
    const struct
    {
        std::vector<Owner> frames;
        Owner madeBy;
    } cases[] = {
        {{R, R, L, P}, L}, {{R, P, L}, P}, {{L}, L}, {{R}, P}, {{}, P},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryOnlyRace::madeBy(c.frames.data(), c.frames.size()), c.madeBy);
}

} // namespace
