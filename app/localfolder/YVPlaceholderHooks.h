#pragma once

#include <sys/types.h>

#include <functional>

// Seams of the placeholder operations, for tests that must fail or race a step. Empty members mean the
// real call.
struct YVPlaceholderHooks
{
    // Opens the temporary file in its folder (as openat(2)).
    std::function<int(int folderFd, const char* name, int flags, mode_t mode)> openAt;
    // Runs when the new placeholder is ready under its temporary name (or, for a removal, just before
    // the last check); answering false fails the operation there.
    std::function<bool()> beforeRename;
};
