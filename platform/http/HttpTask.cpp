/*
 * Holds the state of one request under one mutex, shared by its caller and the thread that runs
 * it. A cancel sets a flag, which the transfer's progress callback polls, and calls the wake
 * function if one is set. Finishing releases the waiters and turns later cancels into no-ops.
 */
#include "platform/http/HttpTransport.h"

namespace platform {

namespace {

HttpTask::Kind kindOf(const HttpRequest& request)
{
    if (request.download)
        return HttpTask::Kind::Download;
    const auto body = request.body.kind();
    if (body == HttpBody::Kind::File || body == HttpBody::Kind::Multipart)
        return HttpTask::Kind::Upload;
    return HttpTask::Kind::Data;
}

} // namespace

void HttpTask::cancel()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_)
            return;
        cancelled_ = true;
        // Copied under the lock but called after it, so the function can itself ask this task for
        // its state without a deadlock.
        wake = wake_;
    }
    if (wake)
        wake();
}

bool HttpTask::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool HttpTask::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool HttpTask::waitFinished(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, bound, [this] { return finished_; });
}

std::string HttpTask::description() const
{
    std::lock_guard lock(mutex_);
    return description_;
}

HttpTask::Kind HttpTask::kind() const
{
    std::lock_guard lock(mutex_);
    return kind_;
}

void HttpTask::bind(const HttpRequest& request)
{
    std::lock_guard lock(mutex_);
    description_ = request.description;
    kind_ = kindOf(request);
}

void HttpTask::markFinished()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        // Swapped out so that the function and what it captured are destroyed after the lock is
        // released.
        wake.swap(wake_);
    }
    finishedChanged_.notify_all();
}

} // namespace platform
