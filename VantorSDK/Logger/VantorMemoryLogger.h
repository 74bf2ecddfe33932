/*
 * Declares a logger whose calls end in a list in memory, with no level filter. One mutex guards
 * the records, the drop count, the session attributes and the user id, while the server and the
 * capacity are fixed at construction and are read without it.
 */
#pragma once

#include "VantorSDK/Logger/VantorLogger.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// A logger that keeps its records in memory, the newest `capacity` of them, for readers in the same
// process (tests, diagnostics).
class VantorMemoryLogger final : public VantorLogger
{
public:
    // One filed call, with the session attributes and the user id already merged into its
    // attributes.
    struct Record
    {
        VantorLogLevel level;
        std::string message;
        VantorAttributes attributes;
    };

    static constexpr size_t kDefaultCapacity = 10'000;

    explicit VantorMemoryLogger(std::string server = {}, size_t capacity = kDefaultCapacity);

    void debug(const std::string& message, const VantorAttributes& attributes) override;
    void info(const std::string& message, const VantorAttributes& attributes) override;
    void warn(const std::string& message, const VantorAttributes& attributes) override;
    void error(const std::string& message, const VantorAttributes& attributes) override;
    void fatal(const std::string& message, const VantorAttributes& attributes) override;
    void addAttribute(const std::string& key, const VantorAttributeValue& value) override;
    void setUserId(const std::string& userId) override;

    const std::string& server() const { return server_; }
    // A copy in filing order, oldest first.
    std::vector<Record> records() const;
    // Records dropped because the list was full.
    size_t droppedCount() const;
    VantorAttributes addedAttributes() const;
    std::string userId() const;
    void clear();

private:
    void file(VantorLogLevel level, const std::string& message, const VantorAttributes& attributes);

    // Kept only for server() to return; no record is sent there.
    const std::string server_;
    const size_t capacity_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::deque<Record> records_;
    size_t dropped_ = 0;
    VantorAttributes addedAttributes_;
    std::string userId_;
};
