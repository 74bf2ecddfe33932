#pragma once

#include "platform/channel/ChannelTypes.h"
#include "platform/files/UniqueFd.h"

#include <string>

namespace platform::channel_socket {

// The socket path of a name: `explicitPath` when given, else the name's file in the channel folder.
ChannelResult<std::string> resolvePath(const std::string& name, const std::string& explicitPath);

// A SOCK_SEQPACKET socket connected to `path`, close-on-exec and non-blocking once connected. When
// `waitForRoom` is false a full backlog fails at once (EAGAIN) instead of waiting up to 5 s.
// On failure the fd is empty and `error` holds errno.
UniqueFd connectTo(const std::string& path, bool waitForRoom, int& error);

// "uid <uid> pid <pid>" of a refused peer, for the one log line.
std::string describePeer(const PeerCredentials& peer);

} // namespace platform::channel_socket
