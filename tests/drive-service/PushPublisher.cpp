/*
 * Turns drive changes, share changes and kickouts into JSON push messages and publishes them to an
 * MQTT broker from one background thread. The notification methods only put an entry in a queue;
 * run takes the entries out in order, builds topic and message with the free functions, publishes,
 * and counts the result. One mutex guards the queue, the two flags and the counters, and it is
 * released while a message is built and sent. stop discards what is still queued and waits for the
 * thread, and a control route reads the status or switches queueing on and off.
 */
#include "tests/drive-service/PushPublisher.h"

#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/MqttBroker.h"

#include <cstdio>

namespace drivesvc {

namespace {

constexpr const char* kUpdateSync = "ADDON_NOTI_update_sync";
constexpr const char* kResourceSync = "ADDON_NOTI_resource_sync";
constexpr const char* kKickout = "ADDON_NOTI_kickout";
constexpr const char* kUpdateShareFolder = "ADDON_NOTI_update_share_folder";
constexpr const char* kRemoveShareFolder = "ADDON_NOTI_remove_share_folder";
// At-least-once delivery in MQTT, so a subscriber may see a message twice.
constexpr int kQos = 1;

// Makes folder paths end in a slash: "/a" becomes "/a/", while "/" stays as it is.
std::string folderPath(const std::string& path)
{
    return path.ends_with('/') ? path : path + "/";
}

// Personal changes go to the user's own topic and a share's to one made of owner and share number,
// such as "u1_7" for owner "u1" and share 7. Group and public roots use the owner id alone.
std::string topicOf(const DriveRoot& root, const std::string& userIdNo)
{
    switch (root.kind) {
    case RootKind::Personal:
        return userIdNo;
    case RootKind::Shared:
        return root.ownerId + "_" + std::to_string(root.shareNo);
    case RootKind::Group:
    case RootKind::Public:
        break;
    }
    return root.ownerId;
}

} // namespace

// Returns the topic and the message, or nothing when the change has no parent folder to report.
// Reads nothing but its arguments, so it needs no lock.
std::optional<std::pair<std::string, nlohmann::json>> pushMessageOf(const ChangeNotice& notice,
                                                                    const std::string& userIdNo)
{
    const auto& change = notice.change;
    const bool personal = notice.root.kind == RootKind::Personal;
    // A personal root is reported under the user's id number, the same value topicOf uses as its
    // topic, and not under the root's ownerId.
    nlohmann::json message = {{"ownerId", personal ? userIdNo : notice.root.ownerId},
                              {"targetId", nlohmann::json::array({userIdNo})}};
    if (notice.clientKey)
        message["clientKey"] = *notice.clientKey;
    const std::string itemPath = change.isFolder ? folderPath(notice.path) : notice.path;
    if (change.action == "move" || change.action == "rename") {
        message["action"] = kUpdateSync;
        message["detail"] = {{"actionName", change.action}, {"targetSrc", notice.oldPath}};
        // The braces make a JSON array with one element; a plain assignment would send a string
        // instead.
        message["target"] = {change.resourceKey};
        message["targetPath"] = {itemPath};
    } else if (change.action == "lock" || change.action == "unlock") {
        message["action"] = kResourceSync;
        message["detail"] = {{"actionName", change.action == "lock" ? "fileLock" : "fileUnLock"},
                             {"userName", notice.userId}};
        message["target"] = {change.resourceKey};
        message["targetPath"] = {itemPath};
    } else {
        // Created, updated, deleted or copied: the folder it happened in is what changed.
        if (change.parentKey.empty())
            return std::nullopt;
        // The target is the folder, not the item: creating "/a/b.txt" reports the parent's key
        // with the path "/a/". No detail is added in this case.
        message["action"] = kUpdateSync;
        message["target"] = {change.parentKey};
        message["targetPath"] = {folderPath(notice.parentPath)};
    }
    return std::make_pair(topicOf(notice.root, userIdNo), std::move(message));
}

// Each kind yields a message, so unlike pushMessageOf there is always something to send. The topic
// starts as the user's own, and a change of rights replaces it.
std::pair<std::string, nlohmann::json> shareMessageOf(const ShareNotice& notice, const std::string& userIdNo)
{
    nlohmann::json message = {{"ownerId", notice.root.ownerId},
                              {"targetId", nlohmann::json::array({userIdNo})},
                              {"target", nlohmann::json::array({notice.root.rootKey})}};
    if (notice.clientKey)
        message["clientKey"] = *notice.clientKey;
    std::string topic = userIdNo;
    switch (notice.kind) {
    case ShareNotice::Kind::Removed:
        message["action"] = kRemoveShareFolder;
        message["detail"] = {
            {"actionName", "cancelShared"}, {"resourceName", notice.name}, {"userName", notice.userName}};
        break;
    case ShareNotice::Kind::Added:
        message["action"] = kUpdateShareFolder;
        message["detail"] = {{"actionName", "sharedFolder"}, {"userName", notice.userName}};
        message["targetPath"] = {"/" + notice.name + "/"};
        break;
    // The path carries the old name and the detail the new one: renaming "Docs" to "Plans" gives
    // targetPath "/Docs" and resourceName "Plans".
    case ShareNotice::Kind::Renamed:
        message["action"] = kUpdateShareFolder;
        message["detail"] = {{"actionName", "sharedRootRename"}, {"resourceName", notice.name}};
        message["targetPath"] = {"/" + notice.oldName};
        break;
    case ShareNotice::Kind::RightChanged:
        // Only the share's members hear of it, on the share's own topic.
        topic = topicOf(notice.root, userIdNo);
        message["action"] = kUpdateShareFolder;
        message["detail"] = {{"actionName", "changeAuth"}, {"userName", notice.userName}};
        message["targetPath"] = {"/"};
        break;
    }
    return {std::move(topic), std::move(message)};
}

// clientKey names the client that is kicked out. The message goes to the user's topic, so other
// clients on that topic can compare the key with their own.
nlohmann::json kickoutMessageOf(const std::string& userIdNo, const std::string& clientKey)
{
    return {{"ownerId", userIdNo},
            {"action", kKickout},
            {"clientKey", clientKey},
            {"targetId", nlohmann::json::array({userIdNo})},
            {"detail", {{"kickoutCode", 1}}}};
}

// The thread starts while the constructor is still running, so the members that run uses must be
// initialised before thread_.
PushPublisher::PushPublisher(MqttBroker& broker, ServiceState& state)
    : broker_(broker), state_(state), thread_([this] { run(); })
{
}

PushPublisher::~PushPublisher()
{
    stop();
}

void PushPublisher::storeChanged(const ChangeNotice& notice)
{
    // Called under the store's lock: the message is made on the publishing thread.
    queue(Queued{notice, std::nullopt, {}});
}

// With neither a change nor a share set, run treats the entry as a kickout.
void PushPublisher::kickedOut(const std::string& clientKey)
{
    queue(Queued{std::nullopt, std::nullopt, clientKey});
}

void PushPublisher::shareChanged(const ShareNotice& notice)
{
    queue(Queued{std::nullopt, notice, {}});
}

// Entries that arrive while pushing is disabled or stopping are dropped, not kept for later. The
// thread is notified after the mutex is released, so it does not wake up just to wait for it.
void PushPublisher::queue(Queued entry)
{
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || stopping_)
            return;
        queue_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

// Affects new entries only; those already queued are still published.
void PushPublisher::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

// An entry being published has left the queue and is not counted yet, so it appears in none of the
// numbers.
nlohmann::json PushPublisher::status() const
{
    std::lock_guard lock(mutex_);
    return {{"enabled", enabled_}, {"published", published_}, {"failed", failed_}, {"queued", queue_.size()}};
}

// A publish already under way is finished first, because the join waits for it. Concurrent callers
// block in call_once until the thread has ended, and later calls do nothing more.
void PushPublisher::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    // The service's stop may come from its signal and its input watcher at once.
    std::call_once(joined_, [this] { thread_.join(); });
}

void PushPublisher::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping is tested before the queue is used, so it takes precedence over waiting
        // entries.
        if (stopping_)
            return;
        auto entry = std::move(queue_.front());
        queue_.pop_front();
        // Publishing may take time, and storeChanged runs under the store's lock; holding the
        // mutex here would hold up the whole store.
        lock.unlock();
        // Read when the message is built, so an entry queued before a change of session goes out
        // with the new user's id.
        const auto userIdNo = state_.session().userIdNo;
        std::optional<std::pair<std::string, nlohmann::json>> message;
        if (entry.change)
            message = pushMessageOf(*entry.change, userIdNo);
        else if (entry.share)
            message = shareMessageOf(*entry.share, userIdNo);
        else
            message.emplace(userIdNo, kickoutMessageOf(userIdNo, entry.kickedOutKey));
        // The mutex must be held again before the next wait. Such an entry counts as neither
        // published nor failed.
        if (!message) {
            lock.lock();
            continue;
        }
        const auto& topic = message->first;
        bool sent = true;
        try {
            broker_.publish(topic, message->second.dump(), kQos);
        } catch (const std::exception& error) {
            // A broker that is down loses the message, as a real push server's would.
            sent = false;
            std::fprintf(stderr, "yv_drive_service: push on %s not published: %s\n", topic.c_str(), error.what());
        }
        lock.lock();
        ++(sent ? published_ : failed_);
    }
}

// The handlers keep a reference to the publisher, so it has to outlive the routes.
void addPushPublisherRoutes(RouteTable& routes, PushPublisher& publisher)
{
    routes.add(Api::Control, "GET", "/_control/push/settings",
               [&publisher](const ApiRequest&) { return ApiAnswer::json(publisher.status()); });
    routes.add(Api::Control, "POST", "/_control/push/settings", [&publisher](const ApiRequest& request) {
        try {
            // An empty body counts as {}, which changes nothing and returns the status. Malformed
            // JSON or an "enabled" that is not a boolean throws and is answered with 400.
            const auto body = request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body);
            if (const auto enabled = body.find("enabled"); enabled != body.end())
                publisher.setEnabled(enabled->get<bool>());
        } catch (const std::exception& error) {
            return ApiAnswer::json({{"error", error.what()}}, 400);
        }
        return ApiAnswer::json(publisher.status());
    });
}

} // namespace drivesvc
