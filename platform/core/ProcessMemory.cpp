#include "platform/core/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace platform {

namespace {

struct ResidentPages
{
    std::size_t all = 0;
    // Backed by a file (the program, its libraries) or shared memory.
    std::size_t shared = 0;
};

// The resident sizes in bytes from /proc/self/statm (its second and third fields, in pages); 0 when unreadable.
ResidentPages residentPages()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    ResidentPages pages;
    if (!(statm >> size >> pages.all >> pages.shared))
        return {};
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return {pages.all * pageSize, pages.shared * pageSize};
}

std::size_t residentBytes()
{
    return residentPages().all;
}

} // namespace

void ProcessMemory::limitArenas(int count)
{
    if (count > 0)
        ::mallopt(M_ARENA_MAX, count);
}

ProcessMemory::HeapFigures ProcessMemory::heapFigures()
{
    const struct mallinfo2 arenas = ::mallinfo2();
    const ResidentPages resident = residentPages();
    return {arenas.fordblks, arenas.uordblks + arenas.hblkhd,
            resident.all > resident.shared ? resident.all - resident.shared : 0};
}

std::size_t ProcessMemory::heapInUse()
{
    const struct mallinfo2 arenas = ::mallinfo2();
    return arenas.uordblks + arenas.hblkhd;
}

std::size_t ProcessMemory::releaseFreePages()
{
    const std::size_t before = residentBytes();
    ::malloc_trim(0);
    const std::size_t after = residentBytes();
    return before > after ? before - after : 0;
}

} // namespace platform
