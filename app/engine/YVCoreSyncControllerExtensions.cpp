// The guard's status questions of the sync controller. Each link question runs on a task of its own and
// is waited for at most 1 s: a missing guard, a missing connection and a slow reply all read as false.

#include "app/engine/seam/YVCoreSyncController.h"

#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVFileControlActivation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace {

constexpr auto kGuardQuestionWait = std::chrono::seconds(1);

// Asks `question` on the global queue and waits at most 1 s for its answer.
bool askGuardWithin(std::function<void(std::function<void(bool)>)> question)
{
    struct Answer
    {
        platform::Semaphore done;
        std::atomic<bool> value{false};
    };
    auto answer = std::make_shared<Answer>();
    platform::DispatchQueue::global().async([answer, question = std::move(question)] {
        question([answer](bool value) {
            answer->value = value;
            answer->done.signal();
        });
    });
    return answer->done.wait(kGuardQuestionWait) && answer->value.load();
}

} // namespace

bool YVCoreSyncController::isSystemExtensionRunning()
{
    return YVFileControlActivation::isSystemExtensionRunning();
}

bool YVCoreSyncController::getESExtensionStatus()
{
    return askGuardWithin([](std::function<void(bool)> reply) {
        YVESConnector::shareInstance().isSocketAvailableWithCompletionHandler(std::move(reply));
    });
}

bool YVCoreSyncController::getFullDiskPermissionStatus()
{
    return askGuardWithin([](std::function<void(bool)> reply) {
        YVESConnector::shareInstance().isAllowedFullDiskPermissionWithCompletionHandler(std::move(reply));
    });
}

void YVCoreSyncController::connectSystemExtensionIfNeed()
{
    YVESConnector::shareInstance().connectSystemExtensionIfNeeded();
}

void YVCoreSyncController::setESExtensionStatus(bool) {}
