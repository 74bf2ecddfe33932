#pragma once

#include <cstddef>

namespace platform {

// The process's heap as the system sees it. A long-running program keeps the pages its allocator once
// used: after a burst of work (a first sync) most of them hold only freed blocks.
class ProcessMemory
{
public:
    // At most `count` allocator arenas for all threads. Call at start, before other threads run: the
    // allocator would otherwise keep an arena per busy thread (up to eight per core), each holding freed
    // memory of its own.
    static void limitArenas(int count);
    // Hands the free pages of every arena back to the system; what stays allocated is untouched. The
    // bytes the resident size fell by, 0 when it did not.
    static std::size_t releaseFreePages();
};

} // namespace platform
