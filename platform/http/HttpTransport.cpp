/*
 * Runs requests in two ways over one Engine: `perform` drives a transfer on the calling thread,
 * `start` submits it to the engine and hands the result to a queue. Both wrap the request in a
 * Transfer whose `deliver` function takes the result and sees to the running count. Both also note
 * the task in the thread's captures and tie it to the current run token. Stopping sets a flag,
 * cancels the tasks, wakes the thread and then waits for it and for the blocking requests.
 */
#include "platform/http/HttpTransport.h"

#include "platform/core/NoDestructor.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/http/HttpTransportEngine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {

using httpdetail::Clock;
using httpdetail::Transfer;
using httpdetail::Watch;

// How long a transport's end waits for blocking requests under way on other threads to let go.
constexpr std::chrono::seconds kLanesBound{10};

} // namespace

// A request's result reached its caller.
void HttpTransport::countFinished(const std::weak_ptr<Engine>& engine)
{
    // Weak, because a completion still waiting in a queue may run after the transport is gone.
    if (auto live = engine.lock())
        live->running.fetch_sub(1);
}

HttpTransport::HttpTransport(HttpSettings settings)
{
    static std::once_flag curlReady;
    // Done before this transport makes its curl handles, and once for the process however many
    // transports there are.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    engine_ = std::make_shared<Engine>();
    engine_->settings = Engine::makeSettings(std::move(settings));
    engine_->multi = Engine::makeMulti();
    engine_->share = Engine::makeShare(engine_->shareLocks);
    // Started last, so that the thread finds the settings and curl handles in place.
    engine_->startThread();
}

HttpTransport::~HttpTransport()
{
    {
        std::lock_guard lock(engine_->mutex);
        engine_->stopping = true;
    }
    engine_->cancelTasks();
    engine_->wake();
    // The thread must end before the multi handle is cleaned up below. `stop` may have joined it
    // already.
    if (engine_->thread.joinable())
        engine_->thread.join();
    engine_->closeLanes(kLanesBound);
    engine_->spareHandles.clear();
    curl_multi_cleanup(engine_->multi);
}

bool HttpTransport::stop(std::chrono::milliseconds bound)
{
    const auto began = Clock::now();
    {
        std::unique_lock lock(engine_->mutex);
        engine_->stopping = true;
        lock.unlock();
        // Blocking requests run on their callers' threads: they are cancelled here.
        engine_->cancelTasks();
        engine_->wake();
        lock.lock();
        // Waiting for `ended` first keeps the join below from blocking without a bound. After a
        // time-out the thread stays joinable for a later call or the destructor.
        if (!engine_->endedChanged.wait_for(lock, bound, [this] { return engine_->ended; }))
            return false;
    }
    if (engine_->thread.joinable() && engine_->thread.get_id() != std::this_thread::get_id())
        engine_->thread.join();
    // The lanes get what is left of the bound: of 500 ms with 200 ms spent, 300 ms.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    return engine_->closeLanes(std::max(bound - spent, std::chrono::milliseconds(0)));
}

namespace {
std::atomic<HttpTransport*> gSharedTransport{nullptr};
}

HttpTransport& HttpTransport::shared()
{
    static NoDestructor<HttpTransport> transport;
    gSharedTransport.store(&*transport);
    // Its thread ends before the exit handlers clean the TLS library up under a request in flight, and
    // before the pool at the program's end, since work on the pool may wait for its requests.
    static const bool endsAtExit = [] {
        SharedWorkEnd::endFirst(&HttpTransport::stopShared);
        // Exit handlers run in reverse order. This one is registered after the constructor's
        // `curl_global_init`, so it runs before handlers that call may have registered.
        return std::atexit([] { HttpTransport::stopShared(SharedWorkEnd::kBound); }) == 0;
    }();
    (void)endsAtExit;
    return *transport;
}

bool HttpTransport::stopShared(std::chrono::milliseconds bound)
{
    // Null when `shared` was not called yet: there is nothing to stop, and none is made just for
    // that.
    HttpTransport* transport = gSharedTransport.load();
    return !transport || transport->stop(bound);
}

void HttpTransport::setSettings(HttpSettings settings)
{
    auto made = Engine::makeSettings(std::move(settings));
    std::lock_guard lock(engine_->mutex);
    engine_->settings = std::move(made);
}

HttpSettings HttpTransport::settings() const
{
    std::lock_guard lock(engine_->mutex);
    return engine_->settings->values;
}

bool HttpTransport::closeIdleConnections(std::chrono::milliseconds bound)
{
    std::unique_lock lock(engine_->mutex);
    if (engine_->stopping || engine_->ended)
        return false;
    engine_->closeIdleAsked = true;
    // Read in the same locked section as the request is made, so an answer cannot slip in between:
    // if the count stands at 4, the wait ends once it is something else.
    const auto answers = engine_->closeIdleAnswers;
    lock.unlock();
    engine_->wake();
    lock.lock();
    if (!engine_->closeIdleAnswered.wait_for(lock, bound, [&] { return engine_->closeIdleAnswers != answers; }))
        return false;
    return engine_->closedIdle;
}

std::size_t HttpTransport::runningCount() const
{
    return engine_->running.load();
}

namespace {

HttpResult cancelledByToken()
{
    HttpResult cancelled;
    cancelled.error = NetworkError::network(NetworkErrorCode::Cancelled, "the run that made the request was stopped");
    return cancelled;
}

// Cancels the task when this thread's run token fires, while it lives.
class TokenLink
{
public:
    TokenLink(CancelTokenPtr token, const HttpTaskPtr& task) : token_(std::move(token))
    {
        // The callback holds the task weakly: it does not keep a finished request alive, and
        // firing after the task is gone does nothing.
        if (token_)
            id_ = token_->onFire([weak = std::weak_ptr<HttpTask>(task)] {
                if (auto held = weak.lock())
                    held->cancel();
            });
    }
    ~TokenLink()
    {
        if (token_ && id_)
            token_->removeCallback(id_);
    }
    TokenLink(const TokenLink&) = delete;
    TokenLink& operator=(const TokenLink&) = delete;

private:
    CancelTokenPtr token_;
    CancelToken::CallbackId id_ = 0;
};

} // namespace

HttpResult HttpTransport::perform(HttpRequest request, const HttpTaskPtr& task)
{
    return perform(std::move(request), task, std::chrono::milliseconds::max());
}

HttpResult HttpTransport::perform(HttpRequest request, const HttpTaskPtr& task, std::chrono::milliseconds bound)
{
    // Blocking here would hold up the thread that drives the asynchronous transfers.
    if (std::this_thread::get_id() == engine_->threadId) {
        HttpResult refused;
        refused.error =
            NetworkError::network(NetworkErrorCode::Unknown, "a blocking request on the transport's thread");
        return refused;
    }
    // A request of a stopped run ends at once; a running one ends when the run's token fires.
    const auto runToken = CancelToken::current();
    if (runToken && runToken->isFired())
        return cancelledByToken();
    const auto idle = std::max(request.idleTimeout, std::chrono::milliseconds(1000));
    const auto began = Clock::now();
    // The two-argument form passes the largest millisecond count, which would overflow when added
    // to the clock's time. A bound that reaches past the clock's range therefore becomes its last
    // time point.
    const auto deadline =
        bound >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - began)
            ? Clock::time_point::max()
            : began + bound;
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task ? task : HttpTask::create();
    transfer->watch = std::make_shared<Watch>();
    transfer->request = std::move(request);
    // The transfer runs here, on the caller's thread: no hand-over to the transport's thread and back.
    std::optional<HttpResult> delivered;
    // The capture by reference relies on `performHere` delivering before it returns; the result is
    // then dereferenced without a check.
    transfer->deliver = [&delivered, weak = std::weak_ptr<Engine>(engine_)](HttpResult result) {
        countFinished(weak);
        delivered = std::move(result);
    };
    const auto ownTask = transfer->task;
    HttpTaskCapture::note(ownTask);
    const TokenLink tokenLink(runToken, ownTask);
    const bool pastBound = engine_->performHere(std::move(transfer), deadline, idle);
    HttpResult result = std::move(*delivered);
    // An answer that came first is kept, as is an error of another kind.
    if (pastBound && result.error && result.error->isNetwork(NetworkErrorCode::TimedOut))
        result.error = NetworkError::network(NetworkErrorCode::TimedOut, "no answer within the wait bound");
    return result;
}

HttpTaskPtr HttpTransport::start(HttpRequest request, DispatchQueuePtr queue, Completion completion)
{
    const auto runToken = CancelToken::current();
    if (runToken && runToken->isFired()) {
        auto task = HttpTask::create();
        task->cancel();
        // The completion is queued here too, so it does not run inside `start` itself.
        if (completion) {
            auto run = [completion = std::move(completion)] { completion(cancelledByToken()); };
            if (queue)
                queue->async(std::move(run));
            else
                DispatchQueue::global().async(std::move(run));
        }
        return task;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->task = HttpTask::create();
    transfer->watch = std::make_shared<Watch>();
    transfer->request = std::move(request);
    // `std::function` needs a copyable closure and a TokenLink cannot be copied, so it sits behind
    // a shared pointer. That also lets the link be filled in after the closure has moved into the
    // transfer.
    auto link = std::make_shared<std::unique_ptr<TokenLink>>();
    // The transfer belongs to the engine: it names the engine weakly.
    transfer->deliver = [queue = std::move(queue), completion = std::move(completion), link,
                         weak = std::weak_ptr<Engine>(engine_)](HttpResult result) {
        link->reset();
        if (!completion) {
            countFinished(weak);
            return;
        }
        // Shared so that copies of `run` do not copy the body. The completion gets the result by
        // move, so `run` is good for one call.
        auto shared = std::make_shared<HttpResult>(std::move(result));
        auto run = [completion, shared, weak] {
            // Counted first, so that a completion asking `runningCount` no longer finds its own
            // request.
            countFinished(weak);
            completion(std::move(*shared));
        };
        if (queue)
            queue->async(run);
        else
            DispatchQueue::global().async(run);
    };
    auto task = transfer->task;
    HttpTaskCapture::note(task);
    // Linked before the submit, because afterwards the result may be delivered, and the link
    // reset, at any moment.
    if (runToken)
        *link = std::make_unique<TokenLink>(runToken, task);
    engine_->submit(std::move(transfer));
    return task;
}

void HttpTransport::cancelAll()
{
    cancelAll([](const HttpTask&) { return true; });
}

void HttpTransport::cancelAll(const std::function<bool(const HttpTask&)>& which)
{
    std::vector<HttpTaskPtr> chosen;
    {
        // Tasks are collected under the lock and judged after it, so `which` and the wake
        // functions may call the transport again. Requests started after this point are not
        // covered.
        std::lock_guard lock(engine_->mutex);
        for (const auto& weak : engine_->tasks)
            if (auto task = weak.lock(); task && !task->isFinished())
                chosen.push_back(std::move(task));
    }
    for (const auto& task : chosen)
        if (which(*task))
            task->cancel();
}

} // namespace platform
