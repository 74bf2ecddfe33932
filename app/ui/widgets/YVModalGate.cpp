#include "app/ui/widgets/YVModalGate.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// Shared with the callers that wait, so a gate shut meanwhile still wakes them.
struct YVModalGate::Hub
{
    std::mutex mutex;
    std::condition_variable answered;
    bool shut = false;
    // The blocks posted to the GUI thread and not yet run, in order.
    std::deque<std::function<void()>> pending;
};

namespace {

constexpr QEvent::Type kGateEventType = static_cast<QEvent::Type>(QEvent::User + 2);

} // namespace

// Runs the posted blocks on the GUI thread, one event per block. The blocks pass under the hub's lock, taken
// before the first look at the event: the posting thread made both under that lock, and it is the hand-over the
// race checker sees (Qt's queue hands over under a lock of its own, built without the checker).
class YVModalGate::Receiver final : public QObject
{
public:
    explicit Receiver(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

    ~Receiver() override
    {
        // Blocks that never ran end here, on the GUI thread, not with the last waiting caller.
        std::deque<std::function<void()>> left;
        const std::lock_guard lock(hub_->mutex);
        left.swap(hub_->pending);
    }

    // Under the hub's lock.
    void postLocked(std::function<void()> block)
    {
        hub_->pending.push_back(std::move(block));
        QCoreApplication::postEvent(this, std::make_unique<QEvent>(kGateEventType).release());
    }

    bool event(QEvent* event) override
    {
        std::unique_lock lock(hub_->mutex);
        if (event->type() != kGateEventType) {
            lock.unlock();
            return QObject::event(event);
        }
        if (hub_->pending.empty())
            return true;
        const std::function<void()> next = std::move(hub_->pending.front());
        hub_->pending.pop_front();
        lock.unlock();
        next();
        return true;
    }

private:
    std::shared_ptr<Hub> hub_;
};

namespace {

struct GateAnswer
{
    std::optional<int> value;
};

} // namespace

YVModalGate::YVModalGate() : hub_(std::make_shared<Hub>()), context_(std::make_unique<Receiver>(hub_))
{
    context_->moveToThread(QCoreApplication::instance()->thread());
}

YVModalGate::~YVModalGate()
{
    shutDown();
}

bool YVModalGate::isGuiThread() const
{
    return QThread::currentThread() == context_->thread();
}

QDialog* YVModalGate::activeDialog() const
{
    return runningOpenedBefore(opened_.load());
}

QDialog* YVModalGate::runningOpenedBefore(std::uint64_t openedBefore) const
{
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
    // Posted under the lock: shutDown cannot take the context away meanwhile.
    static_cast<Receiver*>(context_.get())->postLocked([hub, answer, show = std::move(show)] {
        {
            // Its caller was already told no answer: nothing to show.
            std::lock_guard shutLock(hub->mutex);
            if (hub->shut)
                return;
        }
        const int value = show();
        std::lock_guard answerLock(hub->mutex);
        answer->value = value;
        hub->answered.notify_all();
    });
    hub->answered.wait(lock, [&] { return answer->value.has_value() || hub->shut; });
    return answer->value.value_or(kNoAnswer);
}

void YVModalGate::post(std::function<void()> block)
{
    std::lock_guard lock(hub_->mutex);
    if (!hub_->shut)
        static_cast<Receiver*>(context_.get())->postLocked(std::move(block));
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
