#pragma once

#include "app/localfolder/YVESConnector.h"
#include "app/shell/YVLoginChainNeighbours.h"

#include <memory>
#include <string>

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

    // What the state means for the user, with what turns the guard on: "placeholders guarded", or "online-only
    // files are not protected: ..." (the programs' line on standard output).
    static std::string stateLine(YVESConnector::GuardState state);

private:
    std::string socketPath_;
    std::unique_ptr<YVESConnector> connector_;
};

} // namespace yvshell
