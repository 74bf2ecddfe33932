/*
 * Prepares a caller's posix_spawn attributes with an empty signal mask and a set of signals to
 * reset, stopping at the first call that fails.
 */
#include "platform/process/SpawnSignalState.h"

#include <csignal>
#include <initializer_list>

namespace platform {

int setShellSignalState(posix_spawnattr_t& attributes, short flags)
{
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&defaults, signal);
    // Without these two flags the spawn ignores the mask and the default set. The call replaces
    // the whole flag word, so the caller's `flags` must be merged in here.
    if (const int error = ::posix_spawnattr_setflags(
            &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)))
        return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes, &none))
        return error;
    return ::posix_spawnattr_setsigdefault(&attributes, &defaults);
}

} // namespace platform
