#pragma once

#include <spawn.h>

namespace platform {

// Spawn attributes that give the child the signal state of a program started from a shell: nothing blocked,
// and default handling of the signals a caller commonly blocks or ignores (blocked masks and ignored
// dispositions survive exec). `flags` adds further POSIX_SPAWN_* flags. 0 or the error.
int setShellSignalState(posix_spawnattr_t& attributes, short flags = 0);

} // namespace platform
