/*
 * Points the program's shared guard connector at a given socket for as long as the object lives,
 * and answers the login chain's guard questions by looking for that socket. Create it before the
 * shared connector is used, and keep one at a time, since the shared slot is cleared on
 * destruction.
 */
#include "app/shell/YVGuardLink.h"

#include "app/localfolder/YVESConnector.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVUIText.h"

#include <filesystem>
#include <unistd.h>

namespace yvshell {

namespace {

bool socketThere(const std::string& path)
{
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code error;
    return std::filesystem::is_socket(path, error);
}

} // namespace

// socketPath_ must stay declared before connector_, which is built from the member after the
// argument has been moved away.
YVGuardLink::YVGuardLink(std::string socketPath)
    : socketPath_(std::move(socketPath)),
      connector_(std::make_unique<YVESConnector>(
          socketPath_, [uid = ::geteuid()](const platform::PeerCredentials& peer) {
              return peer.uid == 0 || peer.uid == uid;
          }))
{
    YVESConnector::setShared(connector_.get());
    // Whoever named the socket runs the guard there: it is there to be started, not to be installed.
    YVESConnector::setInstalledCheck([] { return true; });
}

YVGuardLink::~YVGuardLink()
{
    // Both statics are cleared before the members are destroyed, so the shared pointer does not
    // outlive the connector.
    YVESConnector::setInstalledCheck({});
    YVESConnector::setShared(nullptr);
}

std::string YVGuardLink::stateLine(YVESConnector::GuardState state)
{
    if (state == YVESConnector::GuardState::guarded)
        return "placeholders guarded";
    return YVUIText::guardWarning(state);
}

void YVGuardLink::applyTo(YVLoginChainNeighbours& neighbours) const
{
    // Both closures copy the path, so they can outlive this object, and they look for the socket
    // anew at each call.
    neighbours.isSystemExtensionRunning = [path = socketPath_] {
        const bool running = socketThere(path);
        YVLogInfo(YVLogCategoryEndpoint, "check system extension is running at {}: {}", path, running ? 1 : 0);
        return running;
    };
    neighbours.makeActivation = [path = socketPath_](std::function<void(bool)> block) {
        if (block)
            block(socketThere(path));
    };
}

} // namespace yvshell
