/*
 * Forwards blocks to a receiver on the GUI thread and asks it about the current thread; empty
 * blocks are ignored.
 */
#include "app/shell/ui/YVQtMainQueue.h"

#include "app/ui/widgets/YVGuiThreadReceiver.h"

YVQtMainQueue::YVQtMainQueue() : receiver_(std::make_unique<YVGuiThreadReceiver>()) {}

YVQtMainQueue::~YVQtMainQueue() = default;

void YVQtMainQueue::post(Block block)
{
    if (block)
        receiver_->post(std::move(block));
}

bool YVQtMainQueue::isMainThread() const
{
    return receiver_->isGuiThread();
}
