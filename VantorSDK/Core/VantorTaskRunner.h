#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <functional>

// Runs one queued operation of the library (a logger's, the record store's, the flush timer's) on its owning
// serial queue. Asynchronous: queued. Synchronous: inline only when the caller already runs on that queue,
// otherwise the caller waits until the queue has run it; the main thread waits like any other, so the
// queue's state is never touched from two threads at once.
void runTask(platform::DispatchQueue& queue, bool async, std::function<void()> task);
