#pragma once

#include "app/foundation/YVError.h"

class YVMessage;

// Receives what arrives on a part-upload connection by itself while the part is still being sent.
class YVUploadSessionResponseDelegate
{
public:
    virtual ~YVUploadSessionResponseDelegate() = default;

    // A complete message the server sent before the part's last byte.
    virtual void parallelUploadResponse(const YVMessage& message) = 0;
    // The connection ended, failed, or sent bytes that are no acceptable message, while the part was being sent.
    virtual void parallelUploadConnectionFailed(const YVError& error) = 0;
};
