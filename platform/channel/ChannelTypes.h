#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <variant>

namespace platform {

// How a channel call ended. Errors are values: the caller decides what a missing peer means.
enum class ChannelStatus {
    Ok,
    NoPeer,     // nobody listens under the name
    TimedOut,   // no (complete) reply within the time-out
    Broken,     // the connection ended or a frame was malformed
    Refused,    // the peer failed the peer check
    Held,       // a live listener already holds the name
    BadFolder,  // the channel folder is missing, not private, or cannot be made
    SystemError // any other failing system call
};

const char* channelStatusName(ChannelStatus status);

struct ChannelError
{
    ChannelStatus status = ChannelStatus::SystemError;
    std::string message;
};

// A value or the error that kept it from being made.
template <class T>
class ChannelResult
{
public:
    ChannelResult(T value) : state_(std::move(value)) {}
    ChannelResult(ChannelError error) : state_(std::move(error)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const ChannelError& error() const { return std::get<1>(state_); }
    ChannelStatus status() const { return *this ? ChannelStatus::Ok : error().status; }

private:
    std::variant<T, ChannelError> state_;
};

// Who is on the other end of a connection, as the kernel tells it (SO_PEERCRED).
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // A listener's check also gets the peer's pidfd (kernels 6.5+, else -1), open only during the check:
    // it names the connecting process even when its pid has been reused since.
    int pidfd = -1;
};

// Decides whether a peer is served. A refused peer is closed with one log line and reaches no handler.
using PeerCheck = std::function<bool(const PeerCredentials&)>;

// The default check: the peer runs as this process's effective user.
PeerCheck sameUserPeerCheck();

} // namespace platform
