#include "app/rest/YVPartUploadSettings.h"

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
    return settings;
}
