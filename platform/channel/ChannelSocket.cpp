/*
 * Turns a channel name into a socket path, connects to it, and puts peers and statuses into words
 * for log lines. A path from resolvePath has passed the length check that connectTo depends on, so
 * the two belong in that order. sameUserPeerCheck supplies the predicate a listener falls back on
 * when its options bring none.
 */
#include "platform/channel/ChannelSocket.h"

#include "platform/channel/ChannelFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace platform::channel_socket {

ChannelResult<std::string> resolvePath(const std::string& name, const std::string& explicitPath)
{
    if (!explicitPath.empty()) {
        if (!ChannelFolder::fitsSocketAddress(explicitPath))
            return ChannelError{ChannelStatus::SystemError, "socket path too long: " + explicitPath};
        return explicitPath;
    }
    auto folder = ChannelFolder::path();
    if (!folder)
        return folder.error();
    std::string path = ChannelFolder::socketPath(folder.value(), name);
    if (!ChannelFolder::fitsSocketAddress(path))
        return ChannelError{ChannelStatus::SystemError, "channel folder path too long: " + folder.value()};
    return path;
}

UniqueFd connectTo(const std::string& path, bool waitForRoom, int& error)
{
    error = 0;
    const int flags = SOCK_SEQPACKET | SOCK_CLOEXEC | (waitForRoom ? 0 : SOCK_NONBLOCK);
    UniqueFd fd(::socket(AF_UNIX, flags, 0));
    if (!fd) {
        error = errno;
        return {};
    }
    if (waitForRoom) {
        // A listener with a full backlog makes connect wait; bound that wait.
        timeval bound{5, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating zero too and checks no length here: the path must already have passed
    // fitsSocketAddress, as the results of resolvePath have.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        // A wait cut off by the send time-out can show as EINPROGRESS; it is reported as EAGAIN,
        // so callers see one code for a listener without room.
        error = errno == EINPROGRESS ? EAGAIN : errno;
        return {};
    }
    // A zero time-out means no limit, which undoes the bound above; from here on O_NONBLOCK
    // decides how calls wait.
    if (waitForRoom) {
        timeval none{0, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

std::string describePeer(const PeerCredentials& peer)
{
    return "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid);
}

} // namespace platform::channel_socket

namespace platform {

const char* channelStatusName(ChannelStatus status)
{
    switch (status) {
    case ChannelStatus::Ok:
        return "ok";
    case ChannelStatus::NoPeer:
        return "no peer";
    case ChannelStatus::TimedOut:
        return "timed out";
    case ChannelStatus::Broken:
        return "broken";
    case ChannelStatus::Refused:
        return "refused";
    case ChannelStatus::Held:
        return "held";
    case ChannelStatus::BadFolder:
        return "bad folder";
    case ChannelStatus::SystemError:
        break;
    }
    // SystemError and a value outside the enum both end here; without a default label the compiler
    // can warn about an enumerator that was forgotten.
    return "system error";
}

PeerCheck sameUserPeerCheck()
{
    return [](const PeerCredentials& peer) { return peer.uid == ::geteuid(); };
}

} // namespace platform
