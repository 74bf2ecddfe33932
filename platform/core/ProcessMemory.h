#pragma once

#include <cstddef>

namespace platform {

// The process's heap as the system sees it. A long-running program keeps the pages its allocator once
// used: after a burst of work (a first sync) most of them hold only freed blocks.
class ProcessMemory
{
public:
    // What the allocator holds and how much of the process's own memory is resident, in bytes.
    struct HeapFigures
    {
        // Free blocks of every arena, resident or already given back.
        std::size_t free = 0;
        // Blocks in use, with the large ones mapped on their own.
        std::size_t inUse = 0;
        // Resident pages not backed by a file: the heap's, the stacks', the libraries' written data.
        std::size_t anonymousResident = 0;
    };

    // Counts the free blocks of every arena, without touching a page: cheap next to a trim.
    static HeapFigures heapFigures();
    // HeapFigures::inUse alone, without reading the resident sizes.
    static std::size_t heapInUse();
    // At most `count` allocator arenas for all threads. Call at start, before other threads run: the
    // allocator would otherwise keep an arena per busy thread (up to eight per core), each holding freed
    // memory of its own.
    static void limitArenas(int count);
    // Hands the free pages of every arena back to the system; what stays allocated is untouched. The
    // bytes the resident size fell by, 0 when it did not.
    static std::size_t releaseFreePages();
};

} // namespace platform
