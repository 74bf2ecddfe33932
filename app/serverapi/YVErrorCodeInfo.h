#pragma once

#include "app/foundation/YVError.h"

#include <cstdint>

// Turns the error of a failed server call into the sync fail code that the failed-items list records.
class YVErrorCodeInfo
{
public:
    // The fail code for the error's numeric code (a result code or a platform network code); 1 when the
    // error is missing or its code is not listed.
    static int64_t returnSyncFailCodeBasedError(const YVError* error);
    // With isRestApi, the fail code for the REST error's "code:description" (exact, then by prefix).
    static int64_t returnSyncFailCodeBasedError(const YVError* error, bool isRestApi);
};
