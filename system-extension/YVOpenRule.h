#pragma once

#include "system-extension/YVAllowedExecutables.h"

#include <sys/types.h>

// The open rule for placeholders: a file that is no placeholder (or whose attribute cannot be read)
// opens for everyone; a placeholder only for the application's programs. Every other program, the
// system's own included, would copy the placeholder's sparse zeros as if they were its content.
// `fd` is the event's descriptor of the file, `pidfd` the acting process (or -1 when the kernel had
// none, which denies a placeholder).
bool authorizeOpenEvent(int fd, pid_t pid, int pidfd, const YVAllowedExecutables& allowed);
