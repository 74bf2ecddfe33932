#include "app/ui/widgets/YVGuiThreadReceiver.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <system_error>

YVGuiThreadReceiver::YVGuiThreadReceiver(std::shared_ptr<std::mutex> mutex)
    : mutex_(std::move(mutex)), guiThread_(QThread::currentThread()), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!wake_)
        throw std::system_error(errno, std::generic_category(), "eventfd for the GUI thread's blocks");
    notifier_ = std::make_unique<QSocketNotifier>(wake_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { runNext(); });
}

YVGuiThreadReceiver::~YVGuiThreadReceiver()
{
    // Blocks that never ran end here, taken under the lock their posters held: the lock comes before anything of
    // this object is undone, as it is what orders a poster's last look at it before its end.
    std::deque<Block> left;
    const std::lock_guard lock(*mutex_);
    left.swap(blocks_);
}

void YVGuiThreadReceiver::post(Block block)
{
    const std::lock_guard lock(*mutex_);
    postLocked(std::move(block));
}

void YVGuiThreadReceiver::postLocked(Block block)
{
    blocks_.push_back(std::move(block));
    wakeLocked();
}

bool YVGuiThreadReceiver::isGuiThread() const
{
    return QThread::currentThread() == guiThread_;
}

void YVGuiThreadReceiver::wakeLocked()
{
    const std::uint64_t one = 1;
    // Fails only past 2^64 - 2 counts, when the descriptor is readable anyway.
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void YVGuiThreadReceiver::runNext()
{
    std::uint64_t count = 0;
    if (::read(wake_.get(), &count, sizeof count) != sizeof count)
        return;
    // The blocks handed over by now run in this turn, as Qt sends the events posted before it starts sending
    // them; those handed over meanwhile wait for the next turn.
    std::size_t due = 0;
    {
        const std::lock_guard lock(*mutex_);
        due = blocks_.size();
    }
    for (; due > 0; --due) {
        Block next;
        {
            const std::lock_guard lock(*mutex_);
            if (blocks_.empty())
                return;
            next = std::move(blocks_.front());
            blocks_.pop_front();
            // Kept readable while blocks wait: a nested loop that this block runs (a modal dialog's) runs them.
            if (!blocks_.empty())
                wakeLocked();
        }
        next();
    }
}
