/*
 * Turns each delegate callback into a short text line, so that tests can compare, search and count
 * events as strings. Every callback goes through one private method that takes a mutex, as do the
 * readers, so a test may look on while callbacks arrive on another thread. The log helper is
 * separate and shares no state with the delegate.
 */
#pragma once

// What the push manager tests share: a delegate that records every call as a line (and whether each ran
// on the main queue), and the log lines the remote logger received.

#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/logging/YVLogRecord.h"
#include "app/session/YVMQTTManager.h"
#include "app/session/YVMqttMessage.h"
#include "app/session/YVMqttNoticeMessage.h"
#include "platform/core/MainQueue.h"
#include "tests/support/MemoryRemoteLogger.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace yvtest {

class RecordingPushDelegate final : public YVMQTTManagerDelegate
{
public:
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool allOnMainQueue() const
    {
        std::lock_guard lock(mutex_);
        return allOnMain_;
    }
    // Searches a copy from events(), which takes the lock itself; holding the mutex here as well
    // would deadlock, since it is not recursive.
    bool has(const std::string& event) const
    {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    std::size_t count(const std::string& event) const
    {
        const auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }
    // Leaves allOnMain_ as it is, so a call off the main queue still shows after the events are
    // cleared.
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    void mqttDidConnectWith(YVMQTTManager&, const std::optional<YVError>& error) override
    {
        // Only this line carries the error's domain; a disconnect error is recorded without it.
        record(error ? "connect-error:" + error->domain : "connect");
    }
    void mqttDidDisconnectWith(YVMQTTManager&, const std::optional<YVError>& error) override
    {
        record(error ? "disconnect-error" : "disconnect");
    }
    void mqttDidSubscribe(YVMQTTManager&, const std::string& topic, const std::optional<YVError>& error) override
    {
        record((error ? "subscribe-error:" : "subscribe:") + topic);
    }
    // The error is dropped, so a failed unsubscribe gives the same line as a successful one.
    void mqttDidUnsubscribe(YVMQTTManager&, const std::string& topic, const std::optional<YVError>&) override
    {
        record("unsubscribe:" + topic);
    }
    void mqttDidReceive(YVMQTTManager&, const YVMqttMessage& message, const std::string& topic) override
    {
        record("message:" + topic + ":" + std::to_string(message.messageAction()));
    }
    void mqttDidReceiveNotice(YVMQTTManager&, const YVMqttNoticeMessage& notice, const std::string& topic) override
    {
        record("notice:" + topic + ":" + std::to_string(notice.code()));
    }

private:
    void record(std::string event)
    {
        std::lock_guard lock(mutex_);
        // Once false it stays false, whatever later calls do.
        allOnMain_ = allOnMain_ && platform::MainQueue::shared().isMainThread();
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool allOnMain_ = true;
};

// The messages the remote logger has received so far that contain `text`.
inline std::vector<std::string> loggedLinesWith(const std::string& text)
{
    std::vector<std::string> lines;
    // Runs before the records are read, so that lines it passes on are among them.
    YVLogRecord::shared().logToVantor();
    // Without a memory logger the result is empty, just as when no message matches.
    if (auto logger = yvtest::memoryRemoteLogger())
        for (const auto& record : logger->records())
            if (record.message.find(text) != std::string::npos)
                lines.push_back(record.message);
    return lines;
}

} // namespace yvtest
