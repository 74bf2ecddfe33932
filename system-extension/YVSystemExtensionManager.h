#pragma once

#include "platform/channel/PortListener.h"
#include "system-extension/YVAllowedExecutables.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class YVESController;
class YVSocketListener;

// The guard's parts in their order: the listener first (so the application can connect at once), then
// the fanotify client. Message 100 from a checked peer sets the paths guarded for that peer's user alone;
// message 104 is that user's application reporting on a file the guard asked it to fetch.
class YVSystemExtensionManager
{
public:
    enum class XPCCommunicationType : std::uint64_t { syncInfo = 100 };

    struct Options
    {
        std::string socketPath;
        std::string configPath;
        // The one user whose application may use the link; any user's but root's when unset.
        std::optional<uid_t> user;
        // How long an open waits for the owner's application to fetch the placeholder.
        std::chrono::milliseconds fetchBound = std::chrono::seconds(30);
    };

    YVSystemExtensionManager();
    ~YVSystemExtensionManager();

    // Starts the listener and the client; false with one line for the user when either cannot start.
    bool start(const Options& options, std::string& error);
    // Removes the marks, closes the group and the socket.
    void stop();

    void handleSystemExtensionMessage(const platform::PeerMessageSource& source, const std::optional<std::string>& text,
                                      std::int64_t msgId);

private:
    void handleSyncInfo(uid_t user, const std::string& text);
    void handleFetchResult(uid_t user, const std::string& text);
    bool requestFetch(uid_t owner, const std::string& path, const std::string& program);
    void tellRefused(uid_t owner, const std::string& path, const std::string& program, const std::string& reason);

    std::unique_ptr<YVSocketListener> socket_;
    std::unique_ptr<YVESController> es_;
    // The client once it runs; messages may arrive on the listener's thread before that.
    std::atomic<YVESController*> running_{nullptr};
};
