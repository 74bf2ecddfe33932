// The log manager's send-log entry points; they live with the upload, a floor above the log itself.
#include "app/logging/YVDriveLogMgr.h"

#include "app/foundation/YVPreferences.h"
#include "app/logging/reporting/YVSendLogChainManager.h"

void YVDriveLogMgr::uploadLogsSuccess(std::function<void()> success, std::function<void()> failure)
{
    sendLog(std::filesystem::path(getLogPath()).parent_path().string(), std::move(success), std::move(failure));
}

void YVDriveLogMgr::sendLog(const std::string& logFolder, std::function<void()> success, std::function<void()> failure)
{
    if (!YVPreferences::getUserIDNum()) {
        if (failure)
            failure();
        return;
    }
    auto& chain = YVSendLogChainManager::shareLogChain();
    chain.setSendSuucessBlock(std::move(success));
    chain.setSendFailBlock(std::move(failure));
    // The log folder is "<log root>/<user>/drive-logs": only that user's folder leaves the machine.
    const std::filesystem::path folder(logFolder);
    chain.beginUploadLogs(folder.parent_path().parent_path(), folder.parent_path());
}
