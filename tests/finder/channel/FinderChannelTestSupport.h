/*
 * Plays the module's side of the channel, so that connector and helper tests can check what
 * reached it. Messages come in on the connector's channel thread, where the handler stores them
 * under a mutex, wakes waiting tests and returns the answer for their id. Tests call connect(),
 * then wait for a count or read copies, either whole or reduced to comparable rows, and call
 * clear() to begin a new stretch. The withRoot functions put the real folder of a run in place of
 * {R} in expected rows.
 */
#pragma once

#include "app/finder/channel/FinderConnector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

// The file-manager module's end as tests see it: a connector in the extension's role that records every
// message and answers with the module's fixed texts.
class RecordingExtension
{
public:
    struct Message
    {
        std::int32_t id;
        std::optional<std::string> text;
        bool operator==(const Message&) const = default;
    };

    // The handler is set before connect() can be called, so no message gets in unrecorded. It
    // captures this, and the mutex member keeps the object from being copied or moved away from
    // under it.
    RecordingExtension() : connector_(FinderConnector::Role::Extension)
    {
        connector_.observeFinderMessage([this](const std::optional<std::string>& text, std::int32_t id) {
            std::lock_guard lock(mutex_);
            messages_.push_back({id, text});
            changed_.notify_all();
            return answerFor(id);
        });
    }

    FinderConnector& connector() { return connector_; }
    void connect() { connector_.connect(); }

    std::vector<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Messages of the given ids only (registration texts and the like left out).
    std::vector<Message> messagesWithIds(std::initializer_list<std::int32_t> ids) const
    {
        // The outer loop runs over the messages, so arrival order is kept whatever the order of
        // the ids. An id listed twice would return its messages twice.
        std::vector<Message> chosen;
        for (const Message& message : messages())
            for (std::int32_t id : ids)
                if (message.id == id)
                    chosen.push_back(message);
        return chosen;
    }
    // The messages 0, 2, 6 and 10, one row each: "0 <path> <status>", "2 <roots>", "6 <json>", "10 <json>".
    std::vector<std::string> rows() const
    {
        std::vector<std::string> rows;
        for (const Message& message : messagesWithIds({0, 2, 6, 10})) {
            const std::string text = message.text.value_or("(none)");
            if (message.id == 0) {
                // A text that is not JSON throws here and fails the test, and so does the "(none)"
                // of a message without text.
                const auto update = nlohmann::json::parse(text);
                rows.push_back("0 " + update["YVFinderSyncPathKey"].get<std::string>() + " " +
                               std::to_string(update["YVFinderSyncStatusKey"].get<int>()));
            } else if (message.id == 2) {
                rows.push_back("2 " + text);
            } else {
                // Parsing and dumping again removes the sender's spacing and sorts the keys, so
                // rows compare by content and not by layout.
                rows.push_back(std::to_string(message.id) + " " + nlohmann::json::parse(text).dump());
            }
        }
        return rows;
    }
    bool waitForRows(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        // The predicate runs with the lock held, so it reads messages_ directly; messages() would
        // lock the same mutex again. False means the time ran out.
        return changed_.wait_for(lock, bound, [&] {
            std::size_t seen = 0;
            for (const Message& message : messages_)
                seen += message.id == 0 || message.id == 2 || message.id == 6 || message.id == 10;
            return seen >= count;
        });
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return messages_.size() >= count; });
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

    static std::string answerFor(std::int32_t id)
    {
        switch (id) {
        case 0:
            return "Received File Status Refreshed Message";
        case 2:
            return "Received monitor path:";
        case 6:
            return "Received Menu List";
        case 10:
            return "Received File Status List Message";
        case 11:
            return "Received Clear Finder Icon Message";
        default:
            return "Not understand";
        }
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    // Last, so it goes first: its channel thread records into the members above until it has ended.
    FinderConnector connector_;
};

// "{R}" in expected rows stands for the sync root.
inline std::string withRoot(std::string text, const std::string& root)
{
    // The search resumes behind the inserted root, so a root that itself holds "{R}" cannot loop
    // forever.
    for (std::size_t at = text.find("{R}"); at != std::string::npos; at = text.find("{R}", at + root.size()))
        text.replace(at, 3, root);
    return text;
}

inline std::vector<std::string> withRoot(std::vector<std::string> rows, const std::string& root)
{
    for (std::string& row : rows)
        row = withRoot(row, root);
    return rows;
}

} // namespace yvtest
