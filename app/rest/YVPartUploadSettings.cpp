/*
 * Collects what part uploads need from the shared transport and the sync controller. Connection
 * settings are read once, when the settings are made.
 */
#include "app/rest/YVPartUploadSettings.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "platform/http/HttpTransport.h"

YVUploadConnectSettings YVUploadConnectSettings::fromHttpSettings(const platform::HttpSettings& settings)
{
    YVUploadConnectSettings result;
    result.caBundle = settings.caBundle;
    result.connectTo = settings.connectTo;
    return result;
}

YVPartUploadSettings YVPartUploadSettings::fromSharedTransport()
{
    YVPartUploadSettings settings;
    settings.connect = YVUploadConnectSettings::fromHttpSettings(platform::HttpTransport::shared().settings());
    // Asks the controller at each call, so a later stop of the engine is seen.
    settings.isSyncEngineStoped = [] { return YVCoreSyncController::sharedInstance().isSyncEngineStoped(); };
    return settings;
}
