#pragma once

#include "platform/dispatch/OperationQueue.h"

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

    void setSyncEngine(const std::shared_ptr<YVCoreSyncEngine>& engine) { syncEngine_ = engine; }
    const std::string& threadName() const { return threadName_; }
    void cancel() override;
    std::string description() const;

protected:
    void main() override;

private:
    std::weak_ptr<YVCoreSyncEngine> syncEngine_;
    std::string threadName_;
};
