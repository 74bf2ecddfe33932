/*
 * Checks a server's part list against the file size and sends the listed parts concurrently on the
 * global dispatch queue. The calling thread loops over the parts, takes a slot for each under a
 * mutex and waits on a condition variable while the slots are full. Workers record failures and
 * give slots back through the same shared state, which the caller finally reads to form the
 * outcome. uploadParts does not check the list itself, so checkPartList has to come first.
 */
#include "app/rest/ParallelUploadManager.h"

#include "app/rest/ParallelUploadTask.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace {

// A part's request may take its provider's wait bound for each of its two attempts; a slot that stays
// taken for longer than this means the part never ended.
constexpr std::chrono::minutes kPartBound{25};

// What the part completions of one run share.
struct RunState
{
    // Guards the fields below; completions and workers change them on queue threads while the
    // caller waits.
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    bool failed = false;
    std::optional<YVNetworkError> firstError;
};

} // namespace

std::optional<std::string> ParallelUploadManager::checkPartList(const std::vector<YVFileSplitInfo>& parts,
                                                                std::int64_t fileSize)
{
    std::vector<const YVFileSplitInfo*> byStart;
    std::set<std::int64_t> numbers;
    for (const auto& part : parts) {
        // The size is compared with the bytes left after the start, not start plus size with the
        // file size, because that sum could overflow on a huge value from the server.
        if (part.startOffSet() < 0 || part.partSize() <= 0 || part.startOffSet() > fileSize ||
            part.partSize() > fileSize - part.startOffSet())
            return "part " + std::to_string(part.partNo()) + " lies outside the file";
        if (!numbers.insert(part.partNo()).second)
            return "part number " + std::to_string(part.partNo()) + " is listed twice";
        byStart.push_back(&part);
    }
    // The list may arrive in any order. Once sorted, each part must start exactly where the
    // previous one ended: for 25 bytes, parts at 0, 10 and 20 with sizes 10, 10 and 5 move next to
    // 10, 20 and 25. A second part at 8 would overlap, and one at 12 would leave a gap.
    std::sort(byStart.begin(), byStart.end(),
              [](const auto* a, const auto* b) { return a->startOffSet() < b->startOffSet(); });
    std::int64_t next = 0;
    for (const auto* part : byStart) {
        if (part->startOffSet() < next)
            return "part " + std::to_string(part->partNo()) + " overlaps the part before it";
        if (part->startOffSet() > next)
            return "the parts leave bytes of the file out";
        next = part->startOffSet() + part->partSize();
    }
    // Catches a missing tail, and also an empty list for a file that is not empty.
    if (next != fileSize)
        return "the parts leave bytes of the file out";
    return std::nullopt;
}

ParallelUploadManager::Outcome ParallelUploadManager::uploadParts(const std::string& uploadUrl,
                                                                  const std::string& uploadPath,
                                                                  const std::string& fileName,
                                                                  const YVParallelInitResult& initResult)
{
    // Shared ownership, because a worker may still touch the state after a timed-out wait has let
    // this function return.
    auto state = std::make_shared<RunState>();
    const auto timedOut = [] {
        return YVNetworkError::transport(
            platform::NetworkError::network(platform::NetworkErrorCode::TimedOut, "a part did not end in time"));
    };
    for (const auto& part : initResult.partInfo()) {
        {
            std::unique_lock lock(state->mutex);
            // False means that all five slots stayed taken for the whole bound, with no failure
            // reported; the run is then failed here.
            if (!state->changed.wait_for(lock, kPartBound,
                                         [&] { return state->failed || state->inFlight < kPartsInFlight; })) {
                state->failed = true;
                state->firstError = timedOut();
            }
            // After the first failure no part starts.
            if (state->failed)
                break;
            ++state->inFlight;
        }
        auto task =
            std::make_shared<ParallelUploadTask>(uploadPath, uploadUrl, fileName, initResult.parallelKey(), part,
                                                 [state](std::int64_t code, std::optional<YVNetworkError> error) {
                                                     std::lock_guard lock(state->mutex);
                                                     if (error || code < 200 || code > 299) {
                                                         // Only the first failure is kept. A status outside
                                                         // 200 to 299 that comes without an error leaves
                                                         // firstError empty, so the outcome's status, not
                                                         // lastError, tells whether the run succeeded.
                                                         if (!state->failed)
                                                             state->firstError = error;
                                                         state->failed = true;
                                                     }
                                                 });
        platform::DispatchQueue::global().async([task, state] {
            // A part still waiting for a worker when another failed is not sent: the cancel of a failed run
            // reaches only the requests already out.
            bool failedBefore = false;
            {
                std::lock_guard lock(state->mutex);
                failedBefore = state->failed;
            }
            if (!failedBefore)
                task->uploadPart();
            {
                // The slot is released only after uploadPart has returned, and so after its
                // completion has recorded any failure; a caller woken by the free slot therefore
                // sees that failure and starts no further part. Skipped parts release their slot
                // here too, or the final wait would not reach zero.
                std::lock_guard lock(state->mutex);
                --state->inFlight;
            }
            state->changed.notify_all();
        });
    }
    // The run ends when no part is in flight any more.
    std::unique_lock lock(state->mutex);
    // Reached after a break as well, so a failed run still waits for its parts in flight. An
    // earlier failure keeps its error if this wait also times out.
    if (!state->changed.wait_for(lock, kPartBound, [&] { return state->inFlight == 0; }) && !state->failed) {
        state->failed = true;
        state->firstError = timedOut();
    }
    Outcome outcome;
    outcome.status = state->failed ? 0 : 200;
    outcome.lastError = state->firstError;
    return outcome;
}
