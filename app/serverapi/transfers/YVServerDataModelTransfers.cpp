// The server facade's file transfers: the upload with its check and bounded attempts, the check before an
// upload, and the download that replaces the local file. Files under a cloud-storage root go through the
// storage server's transfers; every other file through the drive API connector on the upload server.
// Every outcome but a missing node or local path is reported once to the finish delegate.
#include "app/serverapi/YVServerDataModel.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/database/YVSyncFailCode.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVDateAdditions.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/rest/FileStorageRequest.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkError.h"
#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVBlockingCall.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/serverapi/YVErrorCodeInfo.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerAPISupport.h"
#include "app/serverapi/YVServerCall.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/NetworkError.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace {

// The most upload attempts a caller may ask for.
constexpr std::int64_t kMaxAttempts = 5;
// getTypeOfFile's answer for a placeholder.
constexpr int kPlaceholderType = 0;

using yvserverapi::isPresent;

void report(const std::shared_ptr<CallSyncAPIFinishedDelegate>& delegate, std::int64_t failCode,
            const std::shared_ptr<YVMergeFile>& file, const std::string& path)
{
    if (delegate)
        delegate->callAPIFinishedReturnStatus(failCode, file, path);
}

std::int64_t transferFailCodeOf(const YVError& error)
{
    return YVErrorCodeInfo::returnSyncFailCodeBasedError(&error);
}

// A connector on the upload server for the item's location.
std::unique_ptr<YVAPIConnector> transferUploadConnector(std::int64_t resourceLocation, const std::string& host)
{
    auto connector = std::make_unique<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
    connector->setCMSServerInfo(host);
    return connector;
}

// The local file's modification date, for a node that does not know its own.
std::optional<YVDateAdditions::Date> fileDateOf(const std::string& path)
{
    struct stat facts
    {
    };
    if (::stat(path.c_str(), &facts) != 0)
        return std::nullopt;
    const auto sinceEpoch =
        std::chrono::seconds(facts.st_mtim.tv_sec) + std::chrono::nanoseconds(facts.st_mtim.tv_nsec);
    return YVDateAdditions::Date(std::chrono::duration_cast<YVDateAdditions::Date::duration>(sinceEpoch));
}

// The modification time sent with an upload: the node's local date in whole seconds (dates before 1970
// round down to the earlier second).
std::string modificationTimeText(const YVMergeFile& file, const std::string& localPath)
{
    auto date = file.getDate(YVExistPosition::Local);
    if (!date)
        date = fileDateOf(localPath);
    if (!date)
        return {};
    return YVDateAdditions::ISO8601CapticalString(std::chrono::floor<std::chrono::seconds>(*date));
}

std::int64_t fileSizeOf(const std::string& path)
{
    struct stat facts
    {
    };
    return ::stat(path.c_str(), &facts) == 0 ? static_cast<std::int64_t>(facts.st_size) : 0;
}

// The fail code of a failed download transfer.
std::int64_t downloadFailCode(const YVError& error)
{
    switch (error.code) {
    case platform::NetworkErrorCode::BadServerResponse:
        return kYVSyncFailCodeFileNotExist;
    case ENOSPC:
        return kYVSyncFailCodeLocalNoSpace;
    case platform::NetworkErrorCode::TimedOut:
        return kYVSyncFailCodeNetworkIssue;
    default:
        return kYVSyncFailCodeUnknown;
    }
}

// How long a given-up download may take to let go of its files once cancelled.
constexpr std::chrono::seconds kDownloadCancelBound{10};
// The bytes that count as progress of a download: the transport's speed floor over one second.
constexpr std::int64_t kProgressStep = 1024;

// The download of the older API into `tempPath`, waited for while bytes arrive: it is given up only when
// not even a KiB arrived for the facade's bound, however long a large file takes. A download given up is cancelled
// and waited for until the transport let go of its files (what it wrote is removed), so a later try
// never shares the temporary file with a live transfer. Nothing on success, else the error.
// With `resume` the partial file of an earlier try is continued and a failed try leaves its partial file.
std::optional<YVError> downloadWhileBytesMove(YVAPIConnector& connector, const std::optional<std::string>& resourceKey,
                                              const std::string& tempPath, bool resume)
{
    std::error_code error;
    const bool tempExisted = std::filesystem::exists(tempPath, error);
    const YVBlockingCall<std::optional<YVError>> call;
    const auto task = connector.downloadFileFromServerResourceKey(
        resourceKey, tempPath, [call](const nlohmann::json&) { call.complete([](auto&) {}); },
        [call](const YVError& failed) { call.complete([&](std::optional<YVError>& slot) { slot = failed; }); },
        [call, counted = std::make_shared<std::int64_t>(0)](std::int64_t done, std::int64_t) {
            // A few bytes now and then are no progress: a peer trickling them must not hold the call.
            if (done - *counted >= kProgressStep) {
                *counted = done;
                call.touch();
            }
        },
        resume);
    const auto bound = YVServerDataModel::blockingWaitBound();
    if (call.waitWhileActive(bound))
        return call.slots();

    YVLogError(YVLogCategoryFileDownload, "download of {} moved no byte for {} ms, given up", tempPath, bound.count());
    if (task) {
        task->cancel();
        if (!task->waitFinished(kDownloadCancelBound))
            YVLogError(YVLogCategoryFileDownload, "a given-up download of {} did not end", tempPath);
    }
    // A transfer that ended well meanwhile put a file in place that no one will use.
    if (!tempExisted)
        std::filesystem::remove(tempPath, error);
    return YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::TimedOut, "The request timed out.");
}

// The bytes of an earlier try of this version that the download can go on from: a partial file as long as
// the whole file (or longer) is no part of it and goes.
std::int64_t continuableBytes(const std::string& tempPath, std::int64_t wholeSize)
{
    const auto partial = platform::HttpDownload{tempPath}.partialPath();
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(partial, error));
    if (error)
        return 0;
    if (size >= wholeSize) {
        std::filesystem::remove(partial, error);
        return 0;
    }
    return size;
}

std::int64_t millisecondsOf(const YVServerDataModel::Date& date)
{
    return std::llround(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count());
}

// Whether a resumed download holds the version the node was to download: its size, and the server's record
// asked after the transfer still names that size and date, so no other content came between the tries.
bool isTheVersionAsked(const YVMergeFile& file, const std::string& resourceKey, const std::string& tempPath)
{
    const std::int64_t size = file.getSize(YVExistPosition::Server);
    if (fileSizeOf(tempPath) != size)
        return false;
    const auto record = YVNetwork::getFileInfoWithResourceKey(
        resourceKey, YVResourceConfig::resourceLocationForResourceKey(resourceKey, file.getRelativePath()), nullptr);
    if (!record || record->resourceSize() != size)
        return false;
    const auto date = file.getDate(YVExistPosition::Server);
    return !date || record->updateDate() == millisecondsOf(*date);
}

// The download of the older API into `tempPath`. A path that the resume list names for the key goes on from
// what an earlier try left; a resumed file that is not the version asked for is fetched again whole.
std::optional<YVError> downloadResumable(YVAPIConnector& connector, const YVMergeFile& file,
                                         const std::optional<std::string>& resourceKey, const std::string& tempPath)
{
    const bool resumable = isPresent(resourceKey) && YVPreferences::getTempPath(*resourceKey) == tempPath;
    const std::int64_t resumedFrom = resumable ? continuableBytes(tempPath, file.getSize(YVExistPosition::Server)) : 0;
    if (resumedFrom > 0)
        YVLogInfo(YVLogCategoryFileDownload, "download of {} goes on from byte {}", file.name(), resumedFrom);
    auto failed = downloadWhileBytesMove(connector, resourceKey, tempPath, resumable);
    if (failed || resumedFrom == 0 || isTheVersionAsked(file, *resourceKey, tempPath))
        return failed;
    YVLogError(YVLogCategoryFileDownload, "the resumed download of {} is not the server's file; fetched again whole",
               file.name());
    std::error_code error;
    std::filesystem::remove(tempPath, error);
    return downloadWhileBytesMove(connector, resourceKey, tempPath, resumable);
}

} // namespace

std::int64_t YVServerDataModel::getSyncFailCodeFromResponseResult(const nlohmann::json& result)
{
    if (!result.is_object())
        return kYVSyncFailCodeUnknown;
    if (YVAnswer::code(result) == 0)
        return kYVSyncFailCodeSuccess;
    return transferFailCodeOf(errorOfAnswer(result));
}

// ---- Upload ------------------------------------------------------------------------------------------------

std::int64_t YVServerDataModel::uploadFileMergeFile(const std::shared_ptr<YVMergeFile>& file,
                                                    const std::optional<std::string>& ParentKey,
                                                    const std::string& originalPath, const std::string& reourceName,
                                                    std::int64_t resourceSize, std::int64_t retryTime,
                                                    const std::shared_ptr<CallSyncAPIFinishedDelegate>& withDelegate)
{
    if (!file) {
        YVLogError(YVLogCategoryFileUpload, "file not exist with localPath:{}", originalPath);
        return kYVSyncFailCodeFileNotExist;
    }
    if (!isPresent(ParentKey)) {
        YVLogError(YVLogCategoryFileUpload, "upload file failed because parent folder not exist:{}", originalPath);
        report(withDelegate, kYVSyncFailCodeParentFolder, file, YVAPIFactory::putCommandPath());
        return kYVSyncFailCodeParentFolder;
    }
    const std::string modifyTime = modificationTimeText(*file, originalPath);
    if (YVResourceConfig::isCloudStorageForPath(originalPath))
        return FileStorageRequest::uploadMergeFileWithFile(file, *ParentKey, originalPath, reourceName,
                                                           fileSizeOf(originalPath), modifyTime, retryTime,
                                                           withDelegate, true);

    if (const std::int64_t checked = checkFileStatus(reourceName, originalPath, ParentKey, resourceSize);
        checked != kYVSyncFailCodeSuccess) {
        report(withDelegate, checked, file, YVAPIFactory::getCheckUploadPath());
        return checked;
    }

    const std::int64_t attempts = std::clamp<std::int64_t>(retryTime, 1, kMaxAttempts);
    std::int64_t failCode = kYVSyncFailCodeUnknown;
    repeatRequestDataToEnd([&](std::int64_t index, bool& stop) {
        // Once the engine has stopped, the attempt under way is the last.
        const bool engineStopped = YVCoreSyncController::sharedInstance().isSyncEngineStoped();
        struct Attempt
        {
            std::int64_t failCode = kYVSyncFailCodeUnknown;
            std::optional<std::string> resourceKey;
            std::int64_t revision = 0;
        };
        const YVBlockingCall<Attempt> attempt;
        uploadFileMergeFile(
            file, ParentKey, originalPath, reourceName, resourceSize,
            [attempt](const nlohmann::json& answer) {
                attempt.complete([&](Attempt& slots) {
                    slots.failCode = getSyncFailCodeFromResponseResult(answer);
                    if (slots.failCode == kYVSyncFailCodeSuccess) {
                        const auto* key = YVServerCall::member(answer, "result", "resourceKey");
                        slots.resourceKey = key && key->is_string() ? key->get<std::string>() : std::string();
                        const auto* revision = YVServerCall::member(answer, "result", "revision");
                        slots.revision = revision && revision->is_number_integer() ? revision->get<std::int64_t>() : 0;
                    }
                });
            },
            [attempt](const YVError& error) {
                attempt.complete([&](Attempt& slots) { slots.failCode = transferFailCodeOf(error); });
            });
        // The attempt called back before it returned; an attempt that never did counts as unknown.
        attempt.wait(std::chrono::milliseconds(0));
        failCode = attempt.slots().failCode;
        if (attempt.slots().resourceKey) {
            file->setResourceKey(*attempt.slots().resourceKey);
            // The revision the upload made; the completion records it as the synced one.
            file->setRevision(attempt.slots().revision, YVExistPosition::Server);
        }
        if (failCode == kYVSyncFailCodeUnknown)
            YVLogError(YVLogCategoryFileUpload, "upload once again: {}", originalPath);
        if (failCode != kYVSyncFailCodeUnknown || index >= attempts - 1 || engineStopped) {
            report(withDelegate, failCode, file, YVAPIFactory::putCommandPath());
            stop = true;
        }
    });
    return failCode;
}

void YVServerDataModel::uploadFileMergeFile(const std::shared_ptr<YVMergeFile>& file,
                                            const std::optional<std::string>& ParentKey,
                                            const std::string& originalPath, const std::string& reourceName,
                                            std::int64_t, const SuccessBlock& success, const FailureBlock& failure)
{
    if (!file)
        return;
    auto connector =
        transferUploadConnector(YVResourceConfig::resourceLocationForPath(file->getRelativePath()), uploadServerHost());
    connector->sendFileToServerParentKey(ParentKey, originalPath, reourceName,
                                         modificationTimeText(*file, originalPath), success, failure);
}

std::int64_t YVServerDataModel::checkFileStatus(const std::string& name, const std::string& withPath,
                                                const std::optional<std::string>& withParentKey, std::int64_t withSize)
{
    auto connector = transferUploadConnector(YVResourceConfig::resourceLocationForPath(withPath), uploadServerHost());
    if (!isPresent(withParentKey))
        return kYVSyncFailCodeParentFolder;
    if (YVFileTypeManager::getTypeOfFile(withPath) == kPlaceholderType)
        return kYVSyncFailCodePlaceholder;
    std::optional<YVError> error;
    const auto answer = connector->checkUploadFromServerResourceName(
        name, std::to_string(withSize), withParentKey, [&error](const YVError& failed) { error = failed; });
    if (error) {
        YVLogError(YVLogCategoryFileUpload, "CheckuploadFileMergeFile with name: {}, parentKey: {}, error: {}", name,
                   *withParentKey, error->description());
        return error->code == kYVSyncFailCodeParentFolder ? kYVSyncFailCodeParentFolder : kYVSyncFailCodeNetworkIssue;
    }
    if (!answer)
        return kYVSyncFailCodeUnknown;
    if (YVAnswer::code(*answer) == 0)
        return kYVSyncFailCodeSuccess;
    YVLogError(YVLogCategoryFileUpload, "check upload response result: {}", answer->dump());
    return transferFailCodeOf(errorOfAnswer(*answer));
}

// ---- Download ----------------------------------------------------------------------------------------------

std::int64_t YVServerDataModel::downloadFileMergeFile(const std::shared_ptr<YVMergeFile>& file,
                                                      const std::string& tempPath, const std::string& localPath,
                                                      const std::optional<std::string>& resourceKey,
                                                      const std::shared_ptr<CallSyncAPIFinishedDelegate>& withDelegate,
                                                      std::optional<Date> modifyTime,
                                                      const std::optional<YVDownloadedFile::LocalFacts>& expectedLocal)
{
    if (!file) {
        YVLogError(YVLogCategoryFileDownload, "file not exist with localPath:{}", localPath);
        return kYVSyncFailCodeFileNotExist;
    }
    auto connector =
        transferUploadConnector(YVResourceConfig::resourceLocationForPath(file->getRelativePath()), uploadServerHost());
    if (localPath.empty()) {
        YVLogError(YVLogCategoryFileDownload,
                   "file not exist with fileName: {}, resouceKey: {}, localPath: {}, tempPath: {}", file->name(),
                   resourceKey.value_or("(null)"), localPath, tempPath);
        return kYVSyncFailCodeFileNotExist;
    }
    if (YVResourceConfig::isCloudStorageForPath(localPath)) {
        const std::string key = resourceKey.value_or("");
        // A download that was interrupted goes on in the temporary file it began.
        const std::string resumed = YVPreferences::isResourceKeyExist(key) ? YVPreferences::getTempPath(key) : tempPath;
        return FileStorageRequest::downloadMergeFileWithFile(file, resumed, localPath, key, modifyTime, withDelegate,
                                                             expectedLocal);
    }

    const auto failed = downloadResumable(*connector, *file, resourceKey, tempPath);
    std::int64_t failCode = kYVSyncFailCodeUnknown;
    if (failed) {
        YVLogError(YVLogCategoryFileDownload, "download file failed: {}, error: {}", localPath, failed->description());
        failCode = downloadFailCode(*failed);
    } else {
        // The success work runs here on the waiting thread: a transfer that ends after the wait gave up
        // never touches the node or the local file.
        const bool wasPlaceholder = YVSparseFileManager::isSparseFile(localPath);
        const auto placement = YVDownloadedFile::moveIntoPlace(tempPath, localPath, modifyTime, expectedLocal);
        failCode = placement.failCode;
        if (failCode == kYVSyncFailCodeSuccess) {
            file->setFileInfo(file->name(), placement.fileSize, modifyTime,
                              static_cast<std::int64_t>(YVExistPosition::Local));
            file->setFileNO(placement.fileNumber);
            YVLogInfo(YVLogCategoryFileDownload, "file downloaded: {}, size: {}", localPath, placement.fileSize);
            if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file))
                file->setExistPos(static_cast<std::int64_t>(YVExistPosition::DB), true);
            if (wasPlaceholder && withDelegate)
                withDelegate->updateParentFolderForSparseFileDownload(localPath);
        }
    }
    report(withDelegate, failCode, file, YVAPIFactory::getCommandPath());
    return failCode;
}
