#include "platform/core/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace platform {

namespace {

// The resident size in bytes from /proc/self/statm (its second field, in pages); 0 when unreadable.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

void ProcessMemory::limitArenas(int count)
{
    if (count > 0)
        ::mallopt(M_ARENA_MAX, count);
}

std::size_t ProcessMemory::releaseFreePages()
{
    const std::size_t before = residentBytes();
    ::malloc_trim(0);
    const std::size_t after = residentBytes();
    return before > after ? before - after : 0;
}

} // namespace platform
