/*
 * The five level calls go through file(), which merges the session attributes, the user id and the
 * call's attributes into one record under the mutex and appends it to a bounded list. Attributes
 * and a user id set later do not change records already filed. Readers take the same mutex and
 * return copies, so a caller can walk through a result while other threads log.
 */
#include "VantorSDK/Logger/VantorMemoryLogger.h"

#include <utility>

namespace {

std::string attributeText(const VantorAttributeValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::to_string(std::get<int64_t>(value));
}

} // namespace

// A capacity of 0 becomes 1, because file() removes the front record of a full list before adding
// one, and an empty list has none to remove.
VantorMemoryLogger::VantorMemoryLogger(std::string server, size_t capacity)
    : server_(std::move(server)), capacity_(capacity == 0 ? 1 : capacity)
{
}

void VantorMemoryLogger::debug(const std::string& message, const VantorAttributes& attributes)
{
    file(VantorLogLevel::Debug, message, attributes);
}

void VantorMemoryLogger::info(const std::string& message, const VantorAttributes& attributes)
{
    file(VantorLogLevel::Info, message, attributes);
}

void VantorMemoryLogger::warn(const std::string& message, const VantorAttributes& attributes)
{
    file(VantorLogLevel::Warn, message, attributes);
}

void VantorMemoryLogger::error(const std::string& message, const VantorAttributes& attributes)
{
    file(VantorLogLevel::Error, message, attributes);
}

void VantorMemoryLogger::fatal(const std::string& message, const VantorAttributes& attributes)
{
    file(VantorLogLevel::Fatal, message, attributes);
}

void VantorMemoryLogger::addAttribute(const std::string& key, const VantorAttributeValue& value)
{
    std::lock_guard lock(mutex_);
    addedAttributes_[key] = attributeText(value);
}

void VantorMemoryLogger::setUserId(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    userId_ = userId;
}

std::vector<VantorMemoryLogger::Record> VantorMemoryLogger::records() const
{
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

size_t VantorMemoryLogger::droppedCount() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

VantorAttributes VantorMemoryLogger::addedAttributes() const
{
    std::lock_guard lock(mutex_);
    return addedAttributes_;
}

std::string VantorMemoryLogger::userId() const
{
    std::lock_guard lock(mutex_);
    return userId_;
}

// Session attributes and the user id stay, so records filed afterwards still carry them.
void VantorMemoryLogger::clear()
{
    std::lock_guard lock(mutex_);
    records_.clear();
    dropped_ = 0;
}

// A record carries the session attributes and the user id; the call's own attributes win.
void VantorMemoryLogger::file(VantorLogLevel level, const std::string& message, const VantorAttributes& attributes)
{
    std::lock_guard lock(mutex_);
    // Later writes win: the user id replaces a session attribute named "UserID", and the call's
    // attributes replace both.
    VantorAttributes all = addedAttributes_;
    if (!userId_.empty())
        all["UserID"] = userId_;
    for (const auto& [key, value] : attributes)
        all[key] = value;
    // With a capacity of 2, the third record pushes out the first and dropped_ becomes 1.
    if (records_.size() >= capacity_) {
        records_.pop_front();
        ++dropped_;
    }
    records_.push_back(Record{level, message, std::move(all)});
}
