#include "tests/sanitizers/LibraryOnlyRace.h"

LibraryOnlyRace::Owner LibraryOnlyRace::ownerOf(std::string_view modulePath)
{
    const auto file = modulePath.substr(modulePath.rfind('/') + 1);
    if (file.starts_with("libtsan.so"))
        return Owner::runtime;
    // Debian's libraries; this project's own programs and libraries are built elsewhere (and installed under
    // /usr/lib only by the package, which no thread-checked run uses).
    if (modulePath.starts_with("/lib/") || modulePath.starts_with("/usr/lib/") || modulePath.starts_with("/lib64/"))
        return Owner::systemLibrary;
    return Owner::program;
}

LibraryOnlyRace::Owner LibraryOnlyRace::madeBy(const Owner* frames, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (frames[i] != Owner::runtime)
            return frames[i];
    }
    // A stack the checker could not restore says nothing, so it keeps the report.
    return Owner::program;
}

void LibraryOnlyRace::addAccess(const Owner* frames, std::size_t count, bool makesTheBlock)
{
    ++accesses_;
    const bool byLibrary = madeBy(frames, count) == Owner::systemLibrary;
    allByLibrary_ = allByLibrary_ && byLibrary;
    if (makesTheBlock && byLibrary) {
        bool programFrame = false;
        for (std::size_t i = 0; i < count; ++i)
            programFrame = programFrame || frames[i] == Owner::program;
        madeOnLibraryThread_ = madeOnLibraryThread_ || !programFrame;
    }
}

LibraryOnlyRace::Owner LibraryOnlyRace::starterOf(std::string_view modulePath)
{
    if (modulePath.substr(modulePath.rfind('/') + 1).starts_with("libstdc++.so"))
        return Owner::program;
    return ownerOf(modulePath);
}

void LibraryOnlyRace::addLostAccess(Owner thread)
{
    ++accesses_;
    allByLibrary_ = allByLibrary_ && thread == Owner::systemLibrary;
}

void LibraryOnlyRace::addLocation(Owner owner)
{
    allLibraryMemory_ = allLibraryMemory_ && owner == Owner::systemLibrary;
}
