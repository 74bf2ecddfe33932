/*
 * Keeps a per-thread stack of captures, linked through `outer_`, and adds a noted task to the
 * whole chain. Captures must end in reverse order of their making and on the same thread, because
 * the destructor simply restores the outer one.
 */
#include "platform/http/HttpTransport.h"

#include <algorithm>

namespace platform {

namespace {
thread_local HttpTaskCapture* innermostCapture = nullptr;
} // namespace

HttpTaskCapture::HttpTaskCapture() : outer_(innermostCapture)
{
    innermostCapture = this;
}

HttpTaskCapture::~HttpTaskCapture()
{
    innermostCapture = outer_;
}

void HttpTaskCapture::note(const HttpTaskPtr& task)
{
    for (auto* capture = innermostCapture; capture; capture = capture->outer_) {
        std::lock_guard lock(capture->mutex_);
        capture->tasks_.push_back(task);
    }
}

bool HttpTaskCapture::cancelAndWait(std::chrono::milliseconds bound)
{
    std::vector<HttpTaskPtr> tasks;
    {
        // Copied so that neither the cancelling nor the waiting holds the lock `note` needs.
        std::lock_guard lock(mutex_);
        tasks = tasks_;
    }
    for (const auto& task : tasks)
        task->cancel();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool allEnded = true;
    for (const auto& task : tasks) {
        // One deadline serves the whole list: of a 500 ms bound with 300 ms spent on the first
        // task, the second gets 200 ms. Once it has passed, the wait is zero.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        allEnded = task->waitFinished(std::max(left, std::chrono::milliseconds(0))) && allEnded;
    }
    return allEnded;
}

} // namespace platform
