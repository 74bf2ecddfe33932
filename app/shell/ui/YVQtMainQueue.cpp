#include "app/shell/ui/YVQtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <deque>
#include <mutex>

namespace {

constexpr QEvent::Type kBlockEventType = static_cast<QEvent::Type>(QEvent::User + 1);

// Holds the posted blocks; one event per block wakes the GUI thread, so they keep their order among the
// other events posted there. The blocks pass under this object's lock, not through Qt's queue: a queued
// functor call would let its poster drop the last reference when the GUI thread was quicker, destroying the
// block's captures on the posting thread. Here a block is taken, run and destroyed on the GUI thread only.
class BlockReceiver final : public QObject
{
public:
    ~BlockReceiver() override
    {
        // Blocks that never ran end with the queue, taken under the lock their posters held.
        std::deque<platform::MainQueue::Block> left;
        const std::lock_guard lock(mutex_);
        left.swap(blocks_);
    }

    void post(platform::MainQueue::Block block)
    {
        // The event is posted under the lock that the GUI thread takes before it looks at the event.
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
        QCoreApplication::postEvent(this, std::make_unique<QEvent>(kBlockEventType).release());
    }

    bool event(QEvent* event) override
    {
        // The lock comes before the first look at the event: the event was made by the posting thread, and this
        // lock (taken there around the post) is the hand-over the race checker sees; Qt's queue is not.
        std::unique_lock lock(mutex_);
        if (event->type() != kBlockEventType) {
            lock.unlock();
            return QObject::event(event);
        }
        if (blocks_.empty())
            return true;
        platform::MainQueue::Block next = std::move(blocks_.front());
        blocks_.pop_front();
        lock.unlock();
        next();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<platform::MainQueue::Block> blocks_;
};

} // namespace

YVQtMainQueue::YVQtMainQueue() : context_(std::make_unique<BlockReceiver>())
{
    // Lives on the GUI thread, so its events are delivered there.
    context_->moveToThread(QCoreApplication::instance()->thread());
}

YVQtMainQueue::~YVQtMainQueue() = default;

void YVQtMainQueue::post(Block block)
{
    if (block)
        static_cast<BlockReceiver*>(context_.get())->post(std::move(block));
}

bool YVQtMainQueue::isMainThread() const
{
    return QThread::currentThread() == context_->thread();
}
