/*
 * Shows alerts one after another on the main queue while other threads add to the list. A new
 * alert goes to the back unless its key is already there, and the one that finds the list empty
 * posts the loop that presents the front entry, runs the block for the answer and only then erases
 * it. An entry therefore stays in the list while it is on screen, which both turns duplicates away
 * and tells later callers that a loop is already running.
 */
#include "app/ui/model/YVAlertQueue.h"

#include "app/logging/YVLog.h"
#include "platform/core/MainQueue.h"

#include <algorithm>

YVAlertQueue::YVAlertQueue(Presenter presenter) : presenter_(std::move(presenter)) {}

void YVAlertQueue::showAlertWithTitle(const std::string& title, const std::string& andMessage,
                                      const std::string& andButtonTitle, Block andBlock)
{
    showAlertWithTwoButtonWithTitle(title, andMessage, andButtonTitle, {}, std::move(andBlock), {});
}

bool YVAlertQueue::showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& andMsssage,
                                                   const std::string& andFirstButtonTitle,
                                                   const std::string& andSecondButtonTitle, Block andFirstblock,
                                                   Block andSecondBlock)
{
    YVAlert alert;
    alert.title = title;
    alert.message = andMsssage;
    alert.buttonTitle1 = andFirstButtonTitle;
    alert.buttonTitle2 = andSecondButtonTitle;
    alert.block1 = std::move(andFirstblock);
    alert.block2 = std::move(andSecondBlock);
    return enqueue(std::move(alert));
}

bool YVAlertQueue::showAlert(YVAlert alert)
{
    // Copied first, because the alert is moved away on the next line and its abort block could not
    // be reached once a rejection is known.
    auto abort = alert.abortBlock;
    const bool queued = enqueue(std::move(alert));
    if (!queued && abort)
        abort();
    return queued;
}

bool YVAlertQueue::enqueue(YVAlert alert)
{
    const auto key = alert.msgKey();
    bool first = false;
    {
        // Checked and appended under one lock: two threads queueing the same alert queue it once.
        std::lock_guard lock(mutex_);
        const bool queued = std::any_of(alerts_.begin(), alerts_.end(),
                                        [&](const YVAlert& queuedAlert) { return queuedAlert.msgKey() == key; });
        if (queued) {
            YVLogInfo(YVLogCategoryUserAction, "alert already queued, dropped: {}", key);
            return false;
        }
        alerts_.push_back(std::move(alert));
        first = alerts_.size() == 1;
    }
    // Only the alert that found the queue idle starts the showing; later ones wait for their turn.
    if (first)
        platform::MainQueue::shared().post([this] { popNextMsg(); });
    return true;
}

void YVAlertQueue::popNextMsg()
{
    for (;;) {
        std::optional<YVAlert> head;
        {
            std::lock_guard lock(mutex_);
            if (alerts_.empty())
                return;
            // A copy, so that the lock is free while the alert is presented and its block runs; a
            // block can then queue further alerts without deadlocking.
            head = alerts_.front();
        }
        // With no presenter the value is 999, neither button, so the alert takes the abort branch
        // and the queue still drains.
        const int answer = presenter_ ? presenter_(*head) : YVAlert::kFirstButton - 1;
        // The block runs while its alert still heads the queue: an alert it raises with the same texts is dropped.
        if (answer == YVAlert::kFirstButton && head->block1)
            head->block1();
        else if (answer == YVAlert::kSecondButton && head->block2)
            head->block2();
        else if (answer != YVAlert::kFirstButton && answer != YVAlert::kSecondButton) {
            YVLogInfo(YVLogCategoryUserAction, "alert ended without an answer: {}", head->msgKey());
            if (head->abortBlock)
                head->abortBlock();
        }
        // Removed by key, which is unique in the list; the loop then takes whatever has moved to
        // the front.
        removeAlertWithKey(head->msgKey());
    }
}

void YVAlertQueue::removeAlertWithKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(alerts_.begin(), alerts_.end(), [&](const YVAlert& alert) { return alert.msgKey() == key; });
    if (found != alerts_.end())
        alerts_.erase(found);
}

std::deque<std::string> YVAlertQueue::msgkeys() const
{
    std::lock_guard lock(mutex_);
    std::deque<std::string> keys;
    for (const auto& alert : alerts_)
        keys.push_back(alert.msgKey());
    return keys;
}

// Returns a copy, since the entry itself may be erased as soon as the lock is released.
std::optional<YVAlert> YVAlertQueue::findAlertWithKey(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    for (const auto& alert : alerts_) {
        if (alert.msgKey() == key)
            return alert;
    }
    return std::nullopt;
}
