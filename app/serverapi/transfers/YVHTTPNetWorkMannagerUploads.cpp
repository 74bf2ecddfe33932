#include "app/serverapi/YVHTTPNetWorkMannager.h"

#include "app/logging/YVLog.h"
#include "app/rest/YVUploadManager.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVResourceConfig.h"
#include "platform/dispatch/Semaphore.h"

#include <nlohmann/json.hpp>

// The shared manager's parallel part uploads run on the REST client's upload manager, a floor above the server
// API's HTTP client: they are built with the server API's transfers (yv_serverapi_transfers), as is the
// cancellation of every transfer, which ends those uploads too.

namespace {

constexpr const char* kParallelUploadFailed = "parallel upload failed";
// How long the report of a finished parallel upload may still take to arrive.
constexpr std::chrono::seconds kUploadReportBound{30};

} // namespace

void YVHTTPNetWorkMannager::mutiSendFileRequst(const std::string& filePath, const Parameters& parameter,
                                               const nlohmann::json& chunksInfo, SuccessBlock success,
                                               FailureBlock failure)
{
    auto settings = YVPartUploadSettings::fromSharedTransport();
    // The parts go to the storage region of the file's own folder (a shared or group folder may lie in
    // another region than the user's drive).
    settings.uploadPath = YVAPIFactory::requestUrlWithResourceLocation(
        YVResourceConfig::resourceLocationForPath(filePath), YVAPIFactory::parallelMultiUpload());
    const auto manager = YVUploadManager::create(std::move(settings));
    {
        std::lock_guard lock(uploadsMutex_);
        multiUploadAry_.push_back(manager);
    }
    manager->beginCheck(parameter, filePath, chunksInfo);
    auto reported = std::make_shared<platform::Semaphore>();
    manager->setUploadTackCallBack([success, failure, reported](std::shared_ptr<const nlohmann::json> result,
                                                                std::optional<YVError> error, bool failed) {
        if (!failed && !error && result) {
            if (success)
                success(*result);
        } else if (failure) {
            // A failed upload without an error of its own still fails (as an unknown failure).
            failure(error.value_or(YVError::errorWithDomain(kParallelUploadFailed, -1)));
        }
        reported->signal();
    });
    if (!manager->waitUploadFinish())
        YVLogError(YVLogCategoryFileUpload, "parallel upload of {} parts did not finish in time", chunksInfo.size());
    if (!reported->wait(kUploadReportBound))
        YVLogError(YVLogCategoryFileUpload, "parallel upload ended without its report");
    std::lock_guard lock(uploadsMutex_);
    std::erase(multiUploadAry_, manager);
}

void YVHTTPNetWorkMannager::cancelAllRequestsOperation()
{
    std::vector<std::shared_ptr<YVUploadManager>> uploads;
    {
        std::lock_guard lock(uploadsMutex_);
        uploads.swap(multiUploadAry_);
    }
    for (const auto& upload : uploads)
        if (!upload->isTaskFinished())
            upload->cancelUploadTask();

    std::vector<platform::HttpTaskPtr> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : tasks_)
            if (auto task = weak.lock(); task && !task->isFinished())
                running.push_back(std::move(task));
    }
    for (const auto& task : running) {
        const bool upload = task->kind() == platform::HttpTask::Kind::Upload;
        const bool download =
            task->kind() == platform::HttpTask::Kind::Download && task->description() != kNoticePackageTaskDescription;
        if (upload || download)
            task->cancel();
    }
}
