/*
 * Keeps file opens waiting in a table by path until their content is there or they are refused.
 * hold adds an open and tells the caller whether to ask for a fetch; finish, dropOwner, stop and
 * the expirer thread each take entries out under the mutex and pass them to answer after releasing
 * it. Since an entry leaves the table before it is answered, two of these paths cannot answer the
 * same open.
 */
#include "system-extension/YVHeldOpens.h"

#include <algorithm>

// The thread starts in the initializer list and uses the mutex, the condition and the table at
// once, so `expirer_` has to stay the last member declared.
YVHeldOpens::YVHeldOpens(Callbacks callbacks, Clock::duration bound)
    : callbacks_(std::move(callbacks)), bound_(bound), expirer_([this] { expire(); })
{
}

YVHeldOpens::~YVHeldOpens()
{
    stop();
}

bool YVHeldOpens::hold(uid_t owner, const std::string& path, platform::UniqueFd fd, const std::string& program)
{
    std::vector<Open> refused;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            refused.push_back(Open{std::move(fd), program, Clock::now()});
        } else {
            auto [entry, inserted] = files_.try_emplace(path);
            first = inserted;
            if (inserted) {
                entry->second.owner = owner;
                // Only the first open sets the deadline. With a bound of 60 s, opens at 0 s and 50
                // s both run out at 60 s.
                entry->second.deadline = Clock::now() + bound_;
            }
            entry->second.opens.push_back(Open{std::move(fd), program, Clock::now()});
        }
    }
    if (!refused.empty()) {
        answer(owner, path, refused, false, "the guard is stopping", false);
        return false;
    }
    // The expirer may be waiting without a time limit or for a later deadline, so a new file has
    // to wake it.
    if (first)
        changed_.notify_all();
    return first;
}

void YVHeldOpens::finish(uid_t owner, const std::string& path, bool local, const std::string& reason)
{
    std::vector<Open> opens;
    {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(path);
        // Only the owner's application speaks for its files; a late answer finds nothing.
        if (found == files_.end() || found->second.owner != owner)
            return;
        opens = std::move(found->second.opens);
        // Once the entry is gone, the next open of this path counts as first again and leads to a
        // new fetch.
        files_.erase(found);
    }
    answer(owner, path, opens, local, reason, true);
}

void YVHeldOpens::dropOwner(uid_t owner, const std::string& reason)
{
    std::vector<std::pair<std::string, std::vector<Open>>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = files_.begin(); it != files_.end();) {
            if (it->second.owner != owner) {
                ++it;
                continue;
            }
            dropped.emplace_back(it->first, std::move(it->second.opens));
            it = files_.erase(it);
        }
    }
    for (auto& [path, opens] : dropped)
        answer(owner, path, opens, false, reason, false);
}

void YVHeldOpens::stop()
{
    std::map<std::string, File> left;
    {
        std::lock_guard lock(mutex_);
        // A repeated call returns here once the thread has been joined.
        if (stopping_ && !expirer_.joinable())
            return;
        stopping_ = true;
        left.swap(files_);
    }
    changed_.notify_all();
    if (expirer_.joinable())
        expirer_.join();
    for (auto& [path, file] : left)
        answer(file.owner, path, file.opens, false, "the guard is stopping", false);
}

std::size_t YVHeldOpens::heldFiles() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

void YVHeldOpens::answer(uid_t owner, const std::string& path, std::vector<Open>& opens, bool local,
                         const std::string& reason, bool reasonFromOwner)
{
    for (Open& open : opens) {
        // The content must be in the file this program opened, not in one that replaced it.
        const bool placeholder = callbacks_.isPlaceholder(open.fd.get());
        const bool allow = local && !placeholder;
        callbacks_.respond(open.fd.get(), allow);
        if (allow) {
            if (callbacks_.allowed)
                callbacks_.allowed(path, open.program, Clock::now() - open.since);
            continue;
        }
        // The application knows why a fetch it reported failed; the guard's own refusals it learns here.
        const bool ownReason = !local && reasonFromOwner;
        // If the owner reports the content as local but the opened file is still a placeholder,
        // the reason becomes kStillOnline and the owner is told. A failure the owner reported
        // itself is not sent back to it.
        if (callbacks_.refused)
            callbacks_.refused(owner, path, open.program, local ? kStillOnline : reason, !ownReason);
    }
}

void YVHeldOpens::expire()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        for (const auto& [path, file] : files_)
            next = std::min(next, file.deadline);
        if (next == Clock::time_point::max()) {
            changed_.wait(lock);
            continue;
        }
        // Woken before the deadline, the loop starts over, because a new file may be due earlier
        // or stop() may have been called.
        if (changed_.wait_until(lock, next) != std::cv_status::timeout && Clock::now() < next)
            continue;
        std::vector<std::pair<File, std::string>> due;
        const auto now = Clock::now();
        for (auto it = files_.begin(); it != files_.end();) {
            if (it->second.deadline > now) {
                ++it;
                continue;
            }
            due.emplace_back(std::move(it->second), it->first);
            it = files_.erase(it);
        }
        // Released while answering, so that the callbacks do not block other threads; the loop
        // needs it again to read `stopping_` and the table.
        lock.unlock();
        for (auto& [file, path] : due)
            answer(file.owner, path, file.opens, false, kTimedOut, false);
        lock.lock();
    }
}
