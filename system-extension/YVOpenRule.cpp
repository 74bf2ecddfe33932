#include "system-extension/YVOpenRule.h"

#include "system-extension/YVESController.h"

bool authorizeOpenEvent(int fd, pid_t pid, int pidfd, const YVAllowedExecutables& allowed)
{
    if (!YVESController::isSparseFile(fd))
        return true;
    if (pidfd < 0)
        return false;
    return allowed.isAllowedProcess(pid, pidfd);
}
