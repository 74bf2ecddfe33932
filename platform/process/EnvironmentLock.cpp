/*
 * Hands all callers one process-wide lock.
 */
#include "platform/process/EnvironmentLock.h"

namespace platform {

std::shared_mutex& environmentLock()
{
    // Built once, on first call, even if threads race.
    static std::shared_mutex lock;
    return lock;
}

} // namespace platform
