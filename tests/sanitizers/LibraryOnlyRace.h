#pragma once

#include <cstddef>
#include <string_view>

// Tells, for the thread-checked build, whether a data-race report lies wholly inside Qt's uninstrumented
// libraries (the only ones counted as "the library" here; see ownerOf). Such a library hands its memory between threads under locks the race checker cannot see (Qt's
// futex-based mutexes, the web engine's own primitives): the checker then sees only the library's calls to the
// functions it intercepts (allocation, copying, mutex set-up) and reports a race that is none.
//
// A report is the library's alone when the memory is the library's (a heap block or a file descriptor the
// library made, a global of a library; or memory the report cannot name any more, as the library's own realloc
// or free on one side released it) and either
// - every access in it was made by library code (its first frame past the sanitizer runtime lies in a system
//   library), or
// - one access is the library making that very block on a thread of its own (no frame of this project on it):
//   such memory reaches this project only through the library's own hand-over (an event Qt's bus thread or the
//   web engine posts, read by an event filter of ours on the GUI thread).
// An access whose stack the checker could no longer restore counts as the library's when it ran on a thread the
// library started (this project starts its threads through std::thread and runs nothing on Qt's or the web
// engine's threads).
// Memory of this project reached through a library (two threads of ours copying into one buffer of ours
// through Qt) keeps its report, as does every report in which this project's own code made or used memory of
// the library's that was not handed over by the library.
class LibraryOnlyRace
{
public:
    enum class Owner { runtime, systemLibrary, program };

    // Whose code a frame (or a global) is, by the path of the module holding it; an unknown module counts as
    // the program's.
    static Owner ownerOf(std::string_view modulePath);
    // Whose code made a stack's innermost frame past the runtime; an empty stack counts as the program's.
    static Owner madeBy(const Owner* frames, std::size_t count);
    // Whose a thread is, by the module whose code started it (its creation stack's first frame past the runtime):
    // a thread started through the C++ library's std::thread is this project's.
    static Owner starterOf(std::string_view modulePath);

    // Adds one access's stack, innermost frame first; `makesTheBlock` when it is the allocation of the heap
    // block the report names.
    void addAccess(const Owner* frames, std::size_t count, bool makesTheBlock = false);
    // Adds an access whose stack was lost, by whose thread it ran on.
    void addLostAccess(Owner thread);
    // Adds a memory location the report names, by whose it is.
    void addLocation(Owner owner);

    bool isLibraryOnly() const { return accesses_ > 0 && allLibraryMemory_ && (allByLibrary_ || madeOnLibraryThread_); }

private:
    std::size_t accesses_ = 0;
    bool allByLibrary_ = true;
    bool allLibraryMemory_ = true;
    bool madeOnLibraryThread_ = false;
};
