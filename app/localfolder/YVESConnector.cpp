#include "app/localfolder/YVESConnector.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {
std::atomic<YVESConnector*> installedConnector{nullptr};
} // namespace

void YVESConnector::connect() {}

void YVESConnector::sendMessageToSE(const std::string& text, int msgId)
{
    YVLogInfo(YVLogCategoryEndpoint, "no extension channel, message {} not sent: {}", msgId, text);
}

YVESConnector& YVESConnector::shareInstance()
{
    static YVESConnector logging;
    auto* connector = installedConnector.load();
    return connector ? *connector : logging;
}

void YVESConnector::setShared(YVESConnector* connector)
{
    installedConnector.store(connector);
}
