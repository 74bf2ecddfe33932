#include "app/rest/FileStorageRequest.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/rest/ParallelUploadManager.h"
#include "app/rest/SyncApi.h"
#include "app/rest/YVFileCheckUploadResult.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVErrorCodeInfo.h"

#include <sys/stat.h>

namespace {

constexpr std::int64_t kSuccess = 0;
constexpr std::int64_t kUnknownFailure = 1;
constexpr std::int64_t kLocalFileMissing = 2;
constexpr const char* kWriteModeOverwrite = "overwrite";
constexpr std::string_view kParallelUploadErrorDomain = "YVParallelUploadError";

void report(const std::shared_ptr<CallSyncAPIFinishedDelegate>& delegate, std::int64_t code,
            const std::shared_ptr<YVMergeFile>& file, const std::string& method)
{
    if (delegate)
        delegate->callAPIFinishedReturnStatus(code, file, method);
}

// A failure that wraps an underlying error (a transport or status error) maps through the REST table;
// any other failure is an unspecified one.
std::int64_t uploadFailCode(const YVNetworkError& failure)
{
    if (!failure.wrapsUnderlyingError())
        return kUnknownFailure;
    return YVErrorCodeInfo::returnSyncFailCodeBasedError(&failure.error, true);
}

YVNetworkError runFailure(const std::string& description)
{
    return YVNetworkError::plain(YVError::errorWithDomain(kParallelUploadErrorDomain, -1, description));
}

} // namespace

std::int64_t FileStorageRequest::uploadMergeFileWithFile(
    const std::shared_ptr<YVMergeFile>& file, const std::string& parentResKey, const std::string& filePath,
    const std::string& resourceName, std::int64_t resourceSize, const std::string& modifyTime, std::int64_t retryTime,
    const std::shared_ptr<CallSyncAPIFinishedDelegate>& finishDelegate, bool resetable)
{
    const std::string uploadPath = YVAPIFactory::putCommandPath();
    struct stat info
    {
    };
    if (::stat(filePath.c_str(), &info) != 0) {
        report(finishDelegate, kLocalFileMissing, file, uploadPath);
        YVLogError(YVLogCategoryFileUpload, "upload file: {} not exists", filePath);
        return kLocalFileMissing;
    }
    const std::string name = YVUnicodeText::precomposed(resourceName);

    auto checked = YVNetworkTransfer::requestBareRecord<YVFileCheckUploadResult>(
        SyncApi::make(SyncApi::checkUpload{parentResKey, name, resourceSize, modifyTime, true, YVDevice::guid()}));
    if (!checked.ok()) {
        const auto savedUrl = resetable ? YVPreferences::uploadUrlForFile(filePath) : std::nullopt;
        if (savedUrl) {
            YVLogLocal(YVLogCategoryFileUpload, "try to remove temp file {} after checkUpload failed", filePath);
            // Only the address is known: an empty key resets every parallel upload left at it.
            const auto resetError = YVNetworkTransfer::resetParallelUpload(*savedUrl, "");
            if (!resetError) {
                YVPreferences::deleteUploadUrlForFile(filePath);
                return uploadMergeFileWithFile(file, parentResKey, filePath, resourceName, resourceSize, modifyTime,
                                               retryTime, finishDelegate, false);
            }
            YVLogError(YVLogCategoryFileUpload, "Parallel Reset failed with error: {}, for path: {}",
                       resetError->description(), filePath);
        }
        YVLogError(YVLogCategoryFileUpload, "checkUpload failed with error: {}, filePath: {}",
                   checked.error().description(), filePath);
        const auto code = uploadFailCode(checked.error());
        report(finishDelegate, code, file, YVAPIFactory::getCheckUploadPath());
        return code;
    }
    const YVFileCheckUploadResult& record = checked.value();

    // The size sent is the one the file has now; the caller's size served only the check.
    if (::stat(filePath.c_str(), &info) != 0) {
        report(finishDelegate, kUnknownFailure, file, uploadPath);
        return kUnknownFailure;
    }
    const std::int64_t size = info.st_size;
    std::optional<YVNetworkError> failure;
    if (size >= kParallelUploadThreshold) {
        failure =
            uploadFileInParts(record.uploadUrl(), filePath, name, size, kParallelPartSize, record.fileId()).failure;
    } else {
        auto sent = YVNetworkTransfer::uploadToStorage(record.uploadUrl(), filePath, name, kWriteModeOverwrite);
        if (!sent.ok())
            failure = sent.error();
    }
    if (failure) {
        const auto code = uploadFailCode(*failure);
        if (code != kUnknownFailure)
            YVLogError(YVLogCategoryFileUpload, "file upload failed with error: {}, filePath: {}",
                       failure->description(), filePath);
        report(finishDelegate, code, file, uploadPath);
        return code;
    }
    if (file)
        file->setResourceKey(record.fileId());
    report(finishDelegate, kSuccess, file, uploadPath);
    return kSuccess;
}

FileStorageRequest::PartsResult FileStorageRequest::uploadFileInParts(const std::string& uploadUrl,
                                                                      const std::string& filePath,
                                                                      const std::string& fileName,
                                                                      std::int64_t fileSize, std::int64_t partSize,
                                                                      const std::string& fileId)
{
    auto init = YVNetworkTransfer::requestBareRecord<YVParallelInitResult>(
        StorageApi::parallelInit(uploadUrl, std::to_string(fileSize), partSize, true));
    if (!init.ok()) {
        YVLogError(YVLogCategoryFileUpload, "Parallel init failed with errorCode: {}", init.error().description());
        return {fileId, init.error()};
    }
    YVLogLocal(YVLogCategoryFileUpload, "save uploadUrl for file:{}", filePath);
    YVPreferences::saveUploadUrl(uploadUrl, filePath);

    ParallelUploadManager::Outcome run;
    if (const auto unsound = ParallelUploadManager::checkPartList(init->partInfo(), fileSize)) {
        YVLogError(YVLogCategoryFileUpload, "Parallel init answered a part list that cannot be sent: {}", *unsound);
        run.lastError = runFailure("the server's part list cannot be sent: " + *unsound);
    } else {
        run = ParallelUploadManager::uploadParts(uploadUrl, filePath, fileName, init.value());
    }

    if (run.status == 200) {
        if (auto completeError = YVNetworkTransfer::completeParallelUpload(uploadUrl, init->parallelKey(), true)) {
            YVLogError(YVLogCategoryFileUpload, "Parallel Complete failed with errorCode: {}",
                       completeError->description());
            return {fileId, completeError};
        }
        YVLogLocal(YVLogCategoryFileUpload, "delete uploadUrl for file:{} after file upload completed", filePath);
        YVPreferences::deleteUploadUrlForFile(filePath);
        return {fileId, std::nullopt};
    }

    if (run.lastError)
        YVLogError(YVLogCategoryFileUpload, "Parallel Upload failed with error: {}", run.lastError->description());
    else
        YVLogError(YVLogCategoryFileUpload, "Parallel Upload failed with errorCode: {}", run.status);
    if (auto resetError = YVNetworkTransfer::resetParallelUpload(uploadUrl, init->parallelKey())) {
        YVLogError(YVLogCategoryFileUpload, "Parallel Reset failed with error: {}", resetError->description());
        return {fileId, resetError};
    }
    YVLogLocal(YVLogCategoryFileUpload, "delete uploadUrl for file:{} after file reset completed", filePath);
    YVPreferences::deleteUploadUrlForFile(filePath);
    return {fileId, run.lastError ? run.lastError : std::optional<YVNetworkError>(runFailure("a part failed"))};
}

void FileStorageRequest::cancleAllRequests()
{
    const auto transfers = [](const platform::HttpTask& task) { return task.kind() != platform::HttpTask::Kind::Data; };
    auto& transport = YVNetworkTransfer::provider().transport();
    transport.cancelAll(transfers);
    if (&transport != &platform::HttpTransport::shared())
        platform::HttpTransport::shared().cancelAll(transfers);
}
