/*
 * Runs modal dialogs on the GUI thread and lets other threads wait for their answers. A call from
 * another thread queues a block there and sleeps until that block has stored its value or the gate
 * is shut. The hub's mutex guards the shut flag, the answers and the posting, while the list of
 * running dialogs belongs to the GUI thread alone.
 */
#include "app/ui/widgets/YVModalGate.h"

#include "app/ui/widgets/YVGuiThreadReceiver.h"

#include <QDialog>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// Shared with the callers that wait, so a gate shut meanwhile still wakes them.
struct YVModalGate::Hub
{
    std::mutex mutex;
    std::condition_variable answered;
    bool shut = false;
};

namespace {

struct GateAnswer
{
    std::optional<int> value;
};

} // namespace

// The receiver's pointer aims at the mutex but shares ownership of the whole hub, so hub_ has to
// be built first.
YVModalGate::YVModalGate()
    : hub_(std::make_shared<Hub>()),
      receiver_(std::make_unique<YVGuiThreadReceiver>(std::shared_ptr<std::mutex>(hub_, &hub_->mutex)))
{
}

YVModalGate::~YVModalGate()
{
    shutDown();
}

bool YVModalGate::isGuiThread() const
{
    return receiver_->isGuiThread();
}

QDialog* YVModalGate::activeDialog() const
{
    return runningOpenedBefore(opened_.load());
}

QDialog* YVModalGate::runningOpenedBefore(std::uint64_t openedBefore) const
{
    // With dialogs 1, 2 and 3 running and openedBefore at 2, dialog 3 is passed over and 2 is
    // returned. Entries whose dialog was deleted are skipped.
    for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
        if (it->dialog && it->opened <= openedBefore)
            return it->dialog.data();
    }
    return nullptr;
}

int YVModalGate::exec(QDialog& dialog)
{
    dialog.setWindowModality(Qt::ApplicationModal);
    running_.push_back({&dialog, ++opened_});
    dialog.setProperty("yvAborted", false);
    const int result = dialog.exec();
    running_.pop_back();
    return dialog.property("yvAborted").toBool() ? kNoAnswer : result;
}

int YVModalGate::call(std::function<int()> show)
{
    if (isGuiThread())
        return show();
    auto hub = hub_;
    auto answer = std::make_shared<GateAnswer>();
    std::unique_lock lock(hub->mutex);
    if (hub->shut)
        return kNoAnswer;
    // Posted under the lock: shutDown cannot take the receiver away meanwhile.
    receiver_->postLocked([hub, answer, show = std::move(show)] {
        {
            // Its caller was already told no answer: nothing to show.
            std::lock_guard shutLock(hub->mutex);
            if (hub->shut)
                return;
        }
        // Runs with the mutex free, since a dialog may stay open for long and shutDown must still
        // get the lock.
        const int value = show();
        std::lock_guard answerLock(hub->mutex);
        answer->value = value;
        hub->answered.notify_all();
    });
    // Waiting releases the mutex, which the posted block needs in order to run.
    hub->answered.wait(lock, [&] { return answer->value.has_value() || hub->shut; });
    return answer->value.value_or(kNoAnswer);
}

void YVModalGate::post(std::function<void()> block)
{
    std::lock_guard lock(hub_->mutex);
    if (!hub_->shut)
        receiver_->postLocked(std::move(block));
}

void YVModalGate::abortModal()
{
    post([this, openedBefore = opened_.load()] {
        if (auto* dialog = runningOpenedBefore(openedBefore)) {
            dialog->setProperty("yvAborted", true);
            dialog->done(kNoAnswer);
        }
    });
}

void YVModalGate::shutDown()
{
    {
        std::lock_guard lock(hub_->mutex);
        if (hub_->shut)
            return;
        hub_->shut = true;
    }
    hub_->answered.notify_all();
}
