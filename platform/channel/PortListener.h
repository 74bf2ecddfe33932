#pragma once

#include "platform/channel/ChannelTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct ListenerOptions
{
    // Who may connect; empty: peers of this process's user only.
    PeerCheck peerCheck;
    // An explicit socket path (a system daemon's socket) instead of the name in the channel folder. Its
    // folder is the caller's to secure: the peer check is then what keeps strangers out.
    std::string socketPath;
    // Mode of the socket file.
    mode_t mode = 0600;
    // The name is taken under a lock on "<socket>.lock", a stale socket file is taken over and a live one
    // reported held. Off for names that are unique by construction (broadcast observers).
    bool exclusive = true;
    // Told on the listener's thread when a peer that passed the check connects, and when it has gone.
    std::function<void(std::uint64_t connection, const PeerCredentials& peer)> connected;
    std::function<void(std::uint64_t connection)> disconnected;
};

// The connection a message came on and its peer's credentials, as checked at accept.
struct PeerMessageSource
{
    std::uint64_t connection = 0;
    PeerCredentials peer;
};

// A local port: a SOCK_SEQPACKET listening socket named after the port name. Messages of all connected
// peers are handled one at a time on the listener's own thread: the handler gets the text (none when the
// bytes are not UTF-8) and the message id and returns the reply text, which is sent when the peer asked
// for one.
class PortListener
{
public:
    using Handler = std::function<std::string(const std::optional<std::string>& text, std::int32_t id)>;
    // A handler that also learns which connection (and peer) the message came from.
    using SourceHandler = std::function<std::string(const PeerMessageSource& source,
                                                    const std::optional<std::string>& text, std::int32_t id)>;

    // The connection whose message the calling handler answers (0 outside a handler).
    static std::uint64_t handlingConnection();

    // Binds and starts listening. Fails with Held when a live listener holds the name, BadFolder when the
    // channel folder is not private.
    static ChannelResult<std::unique_ptr<PortListener>> listen(const std::string& name, Handler handler,
                                                               ListenerOptions options = {});
    static ChannelResult<std::unique_ptr<PortListener>> listenWithSource(const std::string& name, SourceHandler handler,
                                                                         ListenerOptions options = {});

    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    const std::string& name() const { return name_; }
    const std::string& socketPath() const { return path_; }
    // True while the listener runs and its socket file is still the one it bound.
    bool isValid() const;
    // Stops listening and removes the socket file; no handler starts after it returns. From inside the
    // handler it takes effect once the handler has returned.
    void invalidate();
    // Sends a message without reply to one open connection; the listener's thread writes it. NoPeer when
    // that connection has ended (or the listener stopped).
    ChannelStatus post(std::uint64_t connection, std::string_view text, std::int32_t id);

    struct State;
    struct Key
    {
    };
    // Use listen(); the key keeps construction private while allowing make_unique.
    PortListener(Key, std::string name, std::string path, std::shared_ptr<State> state);

private:

    std::string name_;
    std::string path_;
    std::shared_ptr<State> state_;
};

} // namespace platform
