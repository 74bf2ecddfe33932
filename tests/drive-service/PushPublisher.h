#pragma once

// The service's own push: every change of the store, and every client a kick-out removes, becomes a message
// on the broker, in the form clients read, on the topic of the change's root (personal drive: the user's
// id number; shared folder: "<ownerId>_<shareNo>"; team folder or shared drive: the root's owner id). A
// change is queued when the store records it and published after that on a thread of its own, QoS 1, in
// the order of the changes. Share changes are queued in the same order by the control endpoints that make
// them. Explicit pushes ("/_control/push") go out whether automatic publishing is on or not.

#include "tests/drive-service/DriveStore.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace drivesvc {

class MqttBroker;
class RouteTable;
class ServiceState;

// A change of a share as its member sees it. The store's item changes never name a share itself, so these
// are published on their own: added, removed from the user, root renamed by its owner, the user's right
// changed.
struct ShareNotice
{
    enum class Kind { Added, Removed, Renamed, RightChanged };
    Kind kind = Kind::Added;
    DriveRoot root;
    // The share's name; after a rename the new one.
    std::string name;
    // The name before a rename.
    std::string oldName;
    // Who did it (the owner, as a rule).
    std::string userName;
    std::optional<std::string> clientKey;
};

// The topic and message of a change for the session user `userIdNo`; none for a change that has no folder
// to name (the root folder itself).
std::optional<std::pair<std::string, nlohmann::json>> pushMessageOf(const ChangeNotice& notice,
                                                                    const std::string& userIdNo);
// The topic and message of a share's change for the session user `userIdNo`.
std::pair<std::string, nlohmann::json> shareMessageOf(const ShareNotice& notice, const std::string& userIdNo);
// The message that tells the client of `clientKey` that it was logged out.
nlohmann::json kickoutMessageOf(const std::string& userIdNo, const std::string& clientKey);

class PushPublisher
{
public:
    PushPublisher(MqttBroker& broker, ServiceState& state);
    ~PushPublisher();
    PushPublisher(const PushPublisher&) = delete;
    PushPublisher& operator=(const PushPublisher&) = delete;

    // Both queue and return at once; nothing is queued while automatic publishing is off.
    void storeChanged(const ChangeNotice& notice);
    void kickedOut(const std::string& clientKey);
    void shareChanged(const ShareNotice& notice);

    void setEnabled(bool enabled);
    // {"enabled", "published", "failed", "queued"}.
    nlohmann::json status() const;
    // Ends the thread; what is still queued is dropped. Any thread may call it, also several at once.
    void stop();

private:
    struct Queued
    {
        std::optional<ChangeNotice> change;
        std::optional<ShareNotice> share;
        std::string kickedOutKey;
    };
    void queue(Queued entry);
    void run();

    MqttBroker& broker_;
    ServiceState& state_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    bool enabled_ = true;
    bool stopping_ = false;
    std::int64_t published_ = 0;
    std::int64_t failed_ = 0;
    std::once_flag joined_;
    std::thread thread_;
};

// "/_control/push/settings": GET the status, POST {"enabled": bool}.
void addPushPublisherRoutes(RouteTable& routes, PushPublisher& publisher);

} // namespace drivesvc
