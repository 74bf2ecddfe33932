#pragma once

#include "platform/channel/PortListener.h"
#include "system-extension/YVAllowedExecutables.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>

// The guard's end of the application's link: a root-owned socket open to every local user (mode 0666),
// where each connection is checked instead: the peer must not be root and must run one of the allowed
// application programs. The latest accepted connection is the one the launch call-back goes to; the
// call-back is owed from a start that found no connection until 1 s after the next one is accepted.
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
    static std::unique_ptr<YVSocketListener> create(const std::string& socketPath, YVAllowedExecutables allowed,
                                                    Callback callback, Questions questions, std::string& error,
                                                    std::optional<uid_t> user = std::nullopt);
    ~YVSocketListener();

    // The client runs: tells the connected application now, or owes it to the next connection.
    void esDidLaunch();
    bool isNeedReSendToDrive() const;

    struct State;
    explicit YVSocketListener(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};
