#pragma once

#include "platform/dispatch/OperationQueue.h"

#include <memory>

class YVUploadSession;

// The queued operation that runs one part upload to its end on a thread of the manager's queue.
class YVMuitUploadOperation : public platform::Operation
{
public:
    explicit YVMuitUploadOperation(std::shared_ptr<YVUploadSession> uploadSession);
    ~YVMuitUploadOperation() override;

    // Cancels the operation and stops its part (which ends a transfer under way at once).
    void cancel() override;

    const std::shared_ptr<YVUploadSession>& uploadSession() const { return uploadSession_; }

protected:
    void main() override;

private:
    std::shared_ptr<YVUploadSession> uploadSession_;
};
