#pragma once

#include "platform/channel/ChannelTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVFinderHelper;

// The helper service's listener delegate: every accepted application connection gets a fresh
// `YVFinderHelper`, which serves that connection. A closed connection's helper is kept until the work its
// last frames queued has gone out (an application that ends right after a burst of badges), then released
// by the main loop. Called on the service listener's thread, but for the two release calls.
class ServiceDelegate
{
public:
    void shouldAcceptNewConnection(std::uint64_t connection, const platform::PeerCredentials& peer);
    void connectionClosed(std::uint64_t connection);
    // One frame of the application's proxy: the operation's kind, then its arguments. Answers the request for
    // the frame kinds taken (batches of badges); every other frame gets the empty text.
    std::string handleFrame(std::uint64_t connection, const std::optional<std::string>& payload, std::int32_t id);

    std::size_t connectionCount() const { return connectionCount_.load(); }
    // When the last connection closed (or the delegate was made, before any).
    std::chrono::steady_clock::time_point lastConnectionEnd() const;
    // Releases the helpers of closed connections whose queued work is done (main loop); true when some are
    // still waiting for theirs.
    bool releaseFinishedHelpers();
    // Releases every helper (shutdown), with `drain` after its queued work.
    void releaseHelpers(bool drain);

private:
    std::map<std::uint64_t, std::shared_ptr<YVFinderHelper>> helpers_;
    // Helpers of closed connections with work still queued.
    std::mutex closingMutex_;
    std::vector<std::shared_ptr<YVFinderHelper>> closing_;
    std::atomic<std::size_t> connectionCount_{0};
    mutable std::mutex timeMutex_;
    std::chrono::steady_clock::time_point lastConnectionEnd_ = std::chrono::steady_clock::now();
};
