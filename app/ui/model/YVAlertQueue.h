#pragma once

#include "app/localfolder/YVAlertManager.h"
#include "app/ui/model/YVAlert.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The process's alert queue: any thread queues, the main queue shows one alert at a time in the order
// they came, and an alert whose title and message equal a queued one's is dropped. The presenter (the
// windows' message box) shows an alert modally and answers its button; an alert it ends without a button
// (the engine's stop) runs no block and makes way for the next, so one aborted alert never holds the rest.
//
// Any thread; the queue sits under one mutex, never held while presenting or running a block.
class YVAlertQueue final : public YVAlertManager
{
public:
    // Shows the alert modally on the main thread; returns YVAlert::kFirstButton, kSecondButton or
    // another value when it ended without a button.
    using Presenter = std::function<int(const YVAlert&)>;

    explicit YVAlertQueue(Presenter presenter);

    void showAlertWithTitle(const std::string& title, const std::string& andMessage, const std::string& andButtonTitle,
                            Block andBlock) override;
    // Queues the alert; returns NO when an alert with its key was queued already (it is dropped).
    bool showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& andMsssage,
                                         const std::string& andFirstButtonTitle,
                                         const std::string& andSecondButtonTitle, Block andFirstblock,
                                         Block andSecondBlock) override;

    // Queues a fully described alert (a box to tick, a block for an ended one); NO when dropped as a
    // duplicate, in which case its abort block has run.
    bool showAlert(YVAlert alert);

    // The keys queued, oldest (the one showing) first.
    std::deque<std::string> msgkeys() const;
    std::optional<YVAlert> findAlertWithKey(const std::string& key) const;

private:
    bool enqueue(YVAlert alert);
    // Main thread: shows the head, then the ones after it, until the queue is empty.
    void popNextMsg();
    void removeAlertWithKey(const std::string& key);

    Presenter presenter_;
    mutable std::mutex mutex_;
    std::deque<YVAlert> alerts_;
};
