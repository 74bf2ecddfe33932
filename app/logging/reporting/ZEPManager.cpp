#include "app/logging/reporting/ZEPManager.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"

#include "platform/core/NoDestructor.h"

#include <nlohmann/json.hpp>

ZEPManager& ZEPManager::shared()
{
    static platform::NoDestructor<ZEPManager> manager;
    return *manager;
}

bool ZEPManager::didSetup() const
{
    std::lock_guard lock(mutex_);
    return didSetup_;
}

void ZEPManager::startZEPService()
{
    {
        std::lock_guard lock(mutex_);
        if (didSetup_)
            return;
        didSetup_ = true;
    }
    YVLogInfo(YVLogCategoryZep, "no companion log-collection application exists on this platform; no service link");
}

void ZEPManager::setupConfigWithApiConfig(const nlohmann::json&, const nlohmann::json&)
{
    // No service link: dropped, the completion is never called.
}

void ZEPManager::getCommandOnFinished(CommandBlock)
{
    // No service link: dropped, the completion is never called.
}

void ZEPManager::download()
{
    // No service link: dropped, the completion is never called.
}

void ZEPManager::handleMqttMessageWithPayload(const nlohmann::json&, ObjectBlock)
{
    // No service link: dropped, the completion is never called.
}

void ZEPManager::getTicketIdWithUserNo(const std::string&, Reply)
{
    // No service link: dropped, the completion is never called.
}

void ZEPManager::launchZEPWithCommand(const nlohmann::json* command)
{
    if (!command || !command->is_object())
        return;
    YVLogInfo(YVLogCategoryZep, "no companion application to open");
}

std::string ZEPManager::platformUUID() const
{
    const std::string digits = YVDevice::getUUID();
    if (digits.size() != 32)
        return {};
    std::string text;
    std::size_t at = 0;
    for (const std::size_t length : {8, 4, 4, 4, 12}) {
        if (!text.empty())
            text.append("-");
        text.append(digits, at, length);
        at += length;
    }
    return text;
}

void ZEPManager::callbackForUploadingLogWithStorageUrl(const std::string& storageUrl, const Reply& reply)
{
    YVLogInfo(YVLogCategoryZep, "ZEP upload local log success: {}", storageUrl);
    if (reply) {
        std::string answer = "Send log to Vantor successfully: ";
        answer.append(storageUrl);
        reply(answer);
    }
}

void ZEPManager::callbackForReopenZEPWithPath(const std::string& path, const std::string&, const Reply&)
{
    // A peer-supplied path would reach a privileged copy and a launch: neither is ever done, and, as
    // after a failed copy, no reply is sent.
    YVLogInfo(YVLogCategoryZep, "ZEP path:{}", path);
    YVLogError(YVLogCategoryZep, "reopening a companion application is not supported; nothing copied or launched");
}
