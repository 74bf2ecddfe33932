#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Process-wide settings of a transport. TLS peer and host-name checks are always on; these only say
// which CAs to trust and where to connect.
struct HttpSettings
{
    // A PEM bundle of trusted CAs; the system's bundle when empty.
    std::filesystem::path caBundle;
    std::vector<HttpConnectTo> connectTo;
};

// One request in flight. Cancelling is safe from any thread and at any time; the request then ends
// with NetworkErrorCode::Cancelled (unless it had already ended).
class HttpTask
{
public:
    enum class Kind { Data, Upload, Download };

    static std::shared_ptr<HttpTask> create() { return std::make_shared<HttpTask>(Private{}); }

    struct Private
    {
    };
    explicit HttpTask(Private) {}

    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    // Waits until the transport has let go of the request (its files settled, its connection closed or
    // kept for reuse); false when `bound` passed first.
    bool waitFinished(std::chrono::milliseconds bound) const;
    // Set by the transport when the request starts.
    std::string description() const;
    Kind kind() const;

private:
    friend class HttpTransport;
    void bind(const HttpRequest& request);
    void markFinished();

    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    std::function<void()> wake_;
    std::string description_;
    Kind kind_ = Kind::Data;
    bool cancelled_ = false;
    bool finished_ = false;
};

using HttpTaskPtr = std::shared_ptr<HttpTask>;

// The program's one HTTP transport, on libcurl. One thread drives the asynchronous transfers of a transport;
// a blocking request runs on its caller's thread. Both reuse connections between requests.
class HttpTransport
{
public:
    using Completion = std::function<void(HttpResult)>;

    explicit HttpTransport(HttpSettings settings = {});
    // Cancels what still runs and waits (bounded) for the thread to end.
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The process-wide transport, made on first use.
    static HttpTransport& shared();

    void setSettings(HttpSettings settings);
    HttpSettings settings() const;

    // Runs the request on the calling thread and returns its result. The wait is bounded: a transfer on which no byte
    // moved for longer than its idle time-out (plus a margin) ends with NetworkErrorCode::TimedOut. Pass a task to be
    // able to cancel it from another thread.
    HttpResult perform(HttpRequest request, const HttpTaskPtr& task = {});
    // The same with a bound on the whole request: when it passes, the request is cancelled and the
    // call returns NetworkErrorCode::TimedOut once the transport has let go of it (a download's partial
    // file removed, its connection closed), or with the answer when that came first.
    HttpResult perform(HttpRequest request, const HttpTaskPtr& task, std::chrono::milliseconds bound);

    // Starts the request; the completion runs once on `queue` (the global queue when null).
    HttpTaskPtr start(HttpRequest request, DispatchQueuePtr queue, Completion completion);

    // Cancels every running request, or those `which` selects.
    void cancelAll();
    void cancelAll(const std::function<bool(const HttpTask&)>& which);

    // For an idle program: closes the connections kept for reuse and lets go of what they and the spare
    // request handles hold (TLS state, buffers, the cached CA store). The next request connects anew. Only
    // when no request runs or waits; true when they were closed within `bound`.
    bool closeIdleConnections(std::chrono::milliseconds bound);

    // Requests started whose result has not yet reached the caller (its completion has not started).
    std::size_t runningCount() const;

    // The process's orderly end: running requests are cancelled, later ones end at once as cancelled, and
    // the transport's thread ends (waited for at most `bound`; true when it did), so that TLS is no longer
    // in use when the process's exit handlers clean it up.
    bool stop(std::chrono::milliseconds bound);
    // stop() of the process-wide transport, when one was made.
    static bool stopShared(std::chrono::milliseconds bound);

private:
    struct Engine;
    static void countFinished(const std::weak_ptr<Engine>& engine);
    std::shared_ptr<Engine> engine_;
};

// Collects the tasks of the requests this thread starts while it lives (nested captures each see
// them), so that a blocking caller that gives up can stop what its call started.
class HttpTaskCapture
{
public:
    HttpTaskCapture();
    ~HttpTaskCapture();
    HttpTaskCapture(const HttpTaskCapture&) = delete;
    HttpTaskCapture& operator=(const HttpTaskCapture&) = delete;

    // Adds the task to every capture open on this thread.
    static void note(const HttpTaskPtr& task);
    // Cancels every captured task and waits (at most `bound` in all) until the transport let go of them.
    // False when one still ran at the end.
    bool cancelAndWait(std::chrono::milliseconds bound);

private:
    HttpTaskCapture* outer_ = nullptr;
    std::mutex mutex_;
    std::vector<HttpTaskPtr> tasks_;
};

} // namespace platform
