#include "app/ui/widgets/YVGuiThreadReceiver.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

YVGuiThreadReceiver::YVGuiThreadReceiver(std::shared_ptr<std::mutex> mutex)
    : mutex_(std::move(mutex)), guiThread_(QThread::currentThread()), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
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
    const std::uint64_t one = 1;
    // Fails only past 2^64 - 2 counts; the block then runs on a later wake.
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool YVGuiThreadReceiver::isGuiThread() const
{
    return QThread::currentThread() == guiThread_;
}

void YVGuiThreadReceiver::runNext()
{
    // One count per wake: the descriptor stays readable while blocks wait, so other events get their turn
    // between two blocks, as they had when each block was an event of its own.
    std::uint64_t one = 0;
    if (::read(wake_.get(), &one, sizeof one) != sizeof one)
        return;
    Block next;
    {
        const std::lock_guard lock(*mutex_);
        if (blocks_.empty())
            return;
        next = std::move(blocks_.front());
        blocks_.pop_front();
    }
    next();
}
