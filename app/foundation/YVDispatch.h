#pragma once

// Three functions that let a component own a serial queue and call into it from any thread, including
// from a block that already runs on that queue (which then runs inline instead of deadlocking).

#include "platform/dispatch/DispatchQueue.h"

#include <string>

using YVDispatchBlock = platform::DispatchQueue::Block;

// A new queue with the label, serial or concurrent. The queue knows when code runs on it, which is what
// YVDispatchSyncSafe relies on. The caller owns the queue.
platform::DispatchQueuePtr
YVDispatchQueueCreate(std::string label,
                      platform::DispatchQueue::Kind attributes = platform::DispatchQueue::Kind::Serial);

// Runs the block and returns when it has finished: inline when the caller already runs on the queue,
// otherwise on the queue. An empty block does nothing. Returns false (with a log line) when the block
// could not start within the queue's bound or there is no queue.
bool YVDispatchSyncSafe(const platform::DispatchQueuePtr& queue, const YVDispatchBlock& block);

// Queues the block; an empty block does nothing.
void YVDispatchAsyncSafe(const platform::DispatchQueuePtr& queue, YVDispatchBlock block);
