#include "platform/http/HttpTransportEngine.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

using httpdetail::Clock;
using httpdetail::nowNs;

// A blocking wait gives up this long after the idle time-out passed without any byte moving; curl's
// own idle limits normally end the transfer well before.
constexpr std::chrono::seconds kStallMargin{15};
// How often a waiting caller looks at its stall and bound when curl has nothing sooner.
constexpr std::chrono::milliseconds kWaitSlice{250};
// Lanes kept for the next blocking requests, and the idle connections each keeps (one request at a time).
constexpr std::size_t kIdleLanes = 8;
constexpr long kLaneConnections = 4;

} // namespace

HttpTransport::Engine::Lane::Lane() : multi(makeMulti())
{
    if (multi)
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kLaneConnections);
}

HttpTransport::Engine::Lane::~Lane()
{
    spareHandles.clear();
    if (multi)
        curl_multi_cleanup(multi);
}

std::shared_ptr<HttpTransport::Engine::Lane> HttpTransport::Engine::takeLane(const HttpTaskPtr& task)
{
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return nullptr;
        // Listed before it runs: cancelAll() and a stop reach it like any other request.
        listTask(task);
        ++lanesInUse;
        if (!idleLanes.empty()) {
            auto lane = std::move(idleLanes.back());
            idleLanes.pop_back();
            return lane;
        }
    }
    return std::make_shared<Lane>();
}

void HttpTransport::Engine::returnLane(std::shared_ptr<Lane> lane)
{
    {
        std::lock_guard lock(mutex);
        --lanesInUse;
        if (!stopping && lane->multi && idleLanes.size() < kIdleLanes)
            idleLanes.push_back(std::move(lane));
    }
    lanesChanged.notify_all();
    // A lane not kept closes its connections here, outside the lock.
}

void HttpTransport::Engine::cancelTasks()
{
    std::vector<HttpTaskPtr> running;
    {
        std::lock_guard lock(mutex);
        for (const auto& weak : tasks)
            if (auto task = weak.lock())
                running.push_back(std::move(task));
    }
    for (const auto& task : running)
        task->cancel();
}

bool HttpTransport::Engine::closeLanes(std::chrono::milliseconds bound)
{
    std::vector<std::shared_ptr<Lane>> closing;
    std::unique_lock lock(mutex);
    const bool idle = lanesChanged.wait_for(lock, bound, [this] { return lanesInUse == 0; });
    closing.swap(idleLanes);
    lock.unlock();
    closing.clear();
    return idle;
}

bool HttpTransport::Engine::performHere(std::unique_ptr<Transfer> transfer, Clock::time_point deadline,
                                        std::chrono::milliseconds idle)
{
    running.fetch_add(1);
    const HttpTaskPtr task = transfer->task;
    task->bind(transfer->request);
    const auto lane = takeLane(task);
    if (!lane) {
        finishStopped(*transfer);
        return false;
    }
    {
        std::lock_guard taskLock(task->mutex_);
        task->wake_ = [weak = std::weak_ptr<Lane>(lane)] {
            if (auto held = weak.lock(); held && held->multi)
                curl_multi_wakeup(held->multi);
        };
    }
    const auto endHere = [&](CURLcode code) {
        finish(*transfer, code, lane->spareHandles);
        returnLane(lane);
    };
    if (!lane->multi) {
        transfer->localError = NetworkError::network(NetworkErrorCode::Unknown, "could not start the transfer");
        endHere(CURLE_FAILED_INIT);
        return false;
    }
    if (const auto failed = start(*transfer, lane->multi, lane->spareHandles)) {
        endHere(*failed);
        return false;
    }
    CURL* easy = transfer->easy.get();

    CURLcode code = CURLE_OK;
    bool pastBound = false;
    for (bool done = false; !done;) {
        if (task->isCancelled()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int stillRunning = 0;
        curl_multi_perform(lane->multi, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(lane->multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                done = true;
            }
        if (done)
            break;
        const auto now = Clock::now();
        const auto quiet = std::chrono::nanoseconds(nowNs() - transfer->watch->lastActivityNs.load());
        if (quiet > idle + kStallMargin || now >= deadline) {
            // curl's idle limits should have ended a stalled transfer; the caller's bound ends any other.
            pastBound = now >= deadline;
            transfer->watch->stalled = true;
            task->cancel();
            continue;
        }
        const auto wait = std::min<Clock::duration>(kWaitSlice, deadline - now);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        curl_multi_poll(lane->multi, nullptr, 0, static_cast<int>(std::max<long long>(waitMs, 1)), nullptr);
    }
    curl_multi_remove_handle(lane->multi, easy);
    endHere(code);
    return pastBound;
}

} // namespace platform
