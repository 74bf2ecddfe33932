/*
 * Runs one engine pass as a queue operation, unless it was cancelled before it began. The engine
 * is held weakly, so an operation that outlives it does nothing.
 */
#include "app/engine/YVSyncEngineOperation.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/logging/YVLog.h"

YVSyncEngineOperation::YVSyncEngineOperation(std::string name) : threadName_(std::move(name))
{
    YVLogInfo(YVLogCategorySyncControl, "init sync engine operation: {}", description());
}

YVSyncEngineOperation::~YVSyncEngineOperation() = default;

void YVSyncEngineOperation::setSyncEngine(const std::shared_ptr<YVCoreSyncEngine>& engine)
{
    syncEngine_ = engine;
    // Must be read here and not in main(): the engine compares it to notice a stop that came while
    // the operation was queued.
    stopsWhenMade_ = engine ? engine->stopCount() : 0;
}

void YVSyncEngineOperation::main()
{
    if (isCancelled())
        return;
    if (const auto engine = syncEngine_.lock())
        engine->proccessSync(stopsWhenMade_);
}

void YVSyncEngineOperation::cancel()
{
    YVLogInfo(YVLogCategorySyncControl, "cancel sync engine operation: {}", description());
    platform::Operation::cancel();
}

std::string YVSyncEngineOperation::description() const
{
    return fmt::format("{}: isFinished: {:d}, isExecuting: {:d}", threadName_, isFinished() ? 1 : 0,
                       isExecuting() ? 1 : 0);
}
