/*
 * Passes a task to a queue, either without waiting or synchronously; empty tasks are ignored and a
 * failed synchronous run is logged.
 */
#include "VantorSDK/Core/VantorTaskRunner.h"

#include "VantorSDK/Core/VantorLocalLogger.h"

void runTask(platform::DispatchQueue& queue, bool async, std::function<void()> task)
{
    if (!task)
        return;
    if (async) {
        queue.async(std::move(task));
        return;
    }
    if (!queue.sync(task))
        VantorDiagLog(4, "task on queue {} did not start in time and was dropped", queue.label());
}
