#include "tests/sanitizers/LibraryOnlyRace.h"

LibraryOnlyRace::Owner LibraryOnlyRace::ownerOf(std::string_view modulePath)
{
    const auto file = modulePath.substr(modulePath.rfind('/') + 1);
    // The C library's helpers (strdup, qsort ...) act for their caller, whichever library that is: their frames
    // are passed over as the runtime's are, and the frame that called them says whose the access is.
    if (file.starts_with("libtsan.so") || file.starts_with("libc.so"))
        return Owner::runtime;
    // Qt's libraries (the web engine among them) from Debian, and the image library Qt writes pictures through on
    // its own threads' memory; this project's own programs and libraries are built elsewhere (and installed under
    // /usr/lib only by the package, which no thread-checked run uses). Every other library counts as this
    // project's: the C++ library, curl, the database and the like work on this project's memory and handles on
    // its behalf (a std::string's buffer is made and copied inside libstdc++), so a race there is ours.
    const bool debians =
        modulePath.starts_with("/lib/") || modulePath.starts_with("/usr/lib/") || modulePath.starts_with("/lib64/");
    if (debians && (file.starts_with("libQt6") || file.starts_with("libpng16.so")))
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
    // A std::thread starts in libstdc++, which counts as this project's.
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
