#pragma once

#include "app/rest/YVUploadConnectSettings.h"

#include <functional>
#include <string>

// What the part uploads of one file need besides the login session: the request path, how to connect,
// and the sync engine's state.
struct YVPartUploadSettings
{
    static constexpr const char* kDefaultUploadPath = "/file/parallel-upload.api";

    // The part-upload path of the drive API with the file's resource location ("/rl/<n>/file/...").
    std::string uploadPath = kDefaultUploadPath;
    YVUploadConnectSettings connect;
    // YES while the sync engine is stopped; parts are then no longer queued. Never stopped when unset.
    std::function<bool()> isSyncEngineStoped;

    // The default path and ports, the CA bundle and host map of the shared HTTP transport, and the sync
    // controller's engine state.
    static YVPartUploadSettings fromSharedTransport();
};
