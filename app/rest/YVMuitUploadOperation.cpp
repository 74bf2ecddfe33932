/*
 * Ties one upload session to a queued operation: main() runs process() unless already cancelled,
 * and cancel() marks the operation before it stops the session.
 */
#include "app/rest/YVMuitUploadOperation.h"

#include "app/rest/YVUploadSession.h"

YVMuitUploadOperation::YVMuitUploadOperation(std::shared_ptr<YVUploadSession> uploadSession)
    : uploadSession_(std::move(uploadSession))
{
}

YVMuitUploadOperation::~YVMuitUploadOperation() = default;

void YVMuitUploadOperation::cancel()
{
    platform::Operation::cancel();
    if (uploadSession_)
        uploadSession_->stop();
}

void YVMuitUploadOperation::main()
{
    if (!isCancelled() && uploadSession_)
        uploadSession_->process();
}
