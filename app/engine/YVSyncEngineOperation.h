#pragma once

#include "platform/dispatch/OperationQueue.h"

#include <cstdint>
#include <memory>
#include <string>

class YVCoreSyncEngine;

// The operation that runs one sync pass on the controller's engine operation queue (one at a time).
// Its release is the queue's end hook: once it has left the queue the controller may start the next.
class YVSyncEngineOperation : public platform::Operation
{
public:
    explicit YVSyncEngineOperation(std::string name);
    ~YVSyncEngineOperation() override;

    // The engine and how many times it had been stopped when this operation was made: a stop after that ends
    // the pass before it begins.
    void setSyncEngine(const std::shared_ptr<YVCoreSyncEngine>& engine);
    const std::string& threadName() const { return threadName_; }
    void cancel() override;
    std::string description() const;

protected:
    void main() override;

private:
    std::weak_ptr<YVCoreSyncEngine> syncEngine_;
    std::uint64_t stopsWhenMade_ = 0;
    std::string threadName_;
};
