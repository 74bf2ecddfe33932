#include "app/shell/ui/YVQtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

YVQtMainQueue::YVQtMainQueue() : context_(std::make_unique<QObject>())
{
    // Lives on the GUI thread, so its queued calls run there.
    context_->moveToThread(QCoreApplication::instance()->thread());
}

YVQtMainQueue::~YVQtMainQueue() = default;

void YVQtMainQueue::post(Block block)
{
    if (!block)
        return;
    QMetaObject::invokeMethod(context_.get(), std::move(block), Qt::QueuedConnection);
}

bool YVQtMainQueue::isMainThread() const
{
    return QThread::currentThread() == context_->thread();
}
