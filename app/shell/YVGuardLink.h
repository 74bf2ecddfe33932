#pragma once

#include "app/shell/YVLoginChainNeighbours.h"

#include <memory>
#include <string>

class YVESConnector;

namespace yvshell {

// The access guard at a socket of the caller's choosing (tests and the demo) instead of the system's: the
// program's link goes there, and the guard counts as running while its socket is there. The guard there
// runs as root or as this user; a listener of any other user is not taken for it.
class YVGuardLink
{
public:
    explicit YVGuardLink(std::string socketPath);
    ~YVGuardLink();
    YVGuardLink(const YVGuardLink&) = delete;
    YVGuardLink& operator=(const YVGuardLink&) = delete;

    // The chain's guard questions answered at this socket; nothing to activate, the guard is started by
    // whoever named its socket.
    void applyTo(YVLoginChainNeighbours& neighbours) const;

private:
    std::string socketPath_;
    std::unique_ptr<YVESConnector> connector_;
};

} // namespace yvshell
