#pragma once

#include "platform/channel/BroadcastOptions.h"
#include "platform/channel/ChannelTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class PortListener;

// Observes one broadcast name: listens on a socket of its own in the name's folder. Broadcasts arrive
// on the observer's own thread, one at a time.
class BroadcastObserver
{
public:
    using Handler = std::function<void(const std::string& name, const std::optional<std::string>& object)>;

    static ChannelResult<std::unique_ptr<BroadcastObserver>> observe(const std::string& name, Handler handler,
                                                                     BroadcastOptions options = {});

    // Stops observing and removes the socket.
    ~BroadcastObserver();
    BroadcastObserver(const BroadcastObserver&) = delete;
    BroadcastObserver& operator=(const BroadcastObserver&) = delete;

    const std::string& name() const { return name_; }
    const std::string& socketPath() const;

    struct Key
    {
    };
    // Use observe(); the key keeps construction private while allowing make_unique.
    BroadcastObserver(Key, std::string name, std::unique_ptr<PortListener> listener);

private:
    std::string name_;
    std::unique_ptr<PortListener> listener_;
};

} // namespace platform
