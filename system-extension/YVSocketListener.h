#pragma once

#include "platform/channel/ChannelTypes.h"
#include "platform/channel/PortListener.h"
#include "system-extension/YVAllowedExecutables.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

// The guard's end of the applications' links: a root-owned socket open to every local user (mode 0666),
// where each connection is checked instead: the peer must not be root and must run one of the allowed
// application programs. Every user's latest accepted connection is that user's application: the launch
// call-back, the fetch requests and the refusals go there. The call-back is owed to each user once: from a
// start that found none of theirs connected until 1 s after their next connection is accepted.
//
// Threads: messages and connection changes arrive on the channel's thread; esDidLaunch() may come from
// any thread and the delayed call-back from a global queue; the connection state sits behind one mutex.
class YVSocketListener
{
public:
    using Callback = std::function<void(const platform::PeerMessageSource& source,
                                        const std::optional<std::string>& text, std::int64_t msgId)>;
    using Question = std::function<bool()>;

    struct Questions
    {
        Question checkFullDiskAccessPrivilege;
        Question checkEndpointSecurityLaunched;
    };

    // Listens on `socketPath`; none (and the reason in `error`) when the socket cannot be made. With `user`
    // only that user's programs are heard (root's too when root is that user), else any user's but root's.
    // `gone` is told when a user's current connection ends.
    static std::unique_ptr<YVSocketListener> create(const std::string& socketPath, YVAllowedExecutables allowed,
                                                    Callback callback, Questions questions, std::string& error,
                                                    std::optional<uid_t> user = std::nullopt,
                                                    std::function<void(uid_t)> gone = {});
    ~YVSocketListener();

    // The client runs: tells every connected application now, and owes it to the others' next connection.
    void esDidLaunch();
    // The call-back is owed to a user whose application is not connected now, or was not told yet.
    bool isNeedReSendToDrive() const;
    // Sends a message without reply to the user's application; NoPeer when it is not connected.
    platform::ChannelStatus post(uid_t user, const std::string& text, std::int32_t msgId);

    struct State;
    explicit YVSocketListener(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};
