/*
 * Moves one file between the local disk and the drive's storage and answers with a sync code,
 * which is also given to the delegate if there is one. An upload first gets its address and file
 * id from a check, then sends the file whole or in parts by its size. A download asks for the
 * file's record, fetches to a temporary path, continuing earlier partial content where possible,
 * and only then replaces the destination. Two things outlive a call: the saved address of an
 * unfinished parallel upload and the resume record at the temporary path.
 */
#include "app/rest/FileStorageRequest.h"

#include "app/database/YVSyncFailCode.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/rest/ParallelUploadManager.h"
#include "app/rest/SyncApi.h"
#include "app/rest/YVFileCheckUploadResult.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/serverapi/YVErrorCodeInfo.h"
#include "app/serverapi/YVResourceConfig.h"
#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr const char* kWriteModeOverwrite = "overwrite";
constexpr std::string_view kParallelUploadErrorDomain = "YVParallelUploadError";
// Stands for a temporary file that is missing, unreadable or of the wrong size, and for a failed
// placement.
constexpr std::int64_t kFileSystemFailure = 20;
// A resume record is a few hundred bytes; anything larger at the temporary path is no resume record.
constexpr std::size_t kMaxResumeRecordSize = 64 * 1024;

namespace fs = std::filesystem;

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
        return kYVSyncFailCodeUnknown;
    return YVErrorCodeInfo::returnSyncFailCodeBasedError(&failure.error, true);
}

// A download that could not write its file because the disk is full says so (no space, its own code and
// text), so that it is retried once space comes back; every other failure maps through the table.
std::int64_t storageDownloadFailCode(const YVError& error)
{
    if (error.domain == YVPOSIXErrorDomain && error.code == ENOSPC)
        return kYVSyncFailCodeLocalNoSpace;
    return YVErrorCodeInfo::returnSyncFailCodeBasedError(&error);
}

YVNetworkError runFailure(const std::string& description)
{
    return YVNetworkError::plain(YVError::errorWithDomain(kParallelUploadErrorDomain, -1, description));
}

} // namespace

// Checks, sends and then notes the new key and revision in file, which may be null. resetable
// allows one recovery: when the check fails and an address was left by an earlier upload in parts,
// that upload is reset and the call repeated with false, so the check runs at most twice. The
// delegate hears once, from the repeated call if there is one.
std::int64_t FileStorageRequest::uploadMergeFileWithFile(
    const std::shared_ptr<YVMergeFile>& file, const std::string& parentResKey, const std::string& filePath,
    const std::string& resourceName, std::int64_t resourceSize, const std::string& modifyTime, std::int64_t retryTime,
    const std::shared_ptr<CallSyncAPIFinishedDelegate>& finishDelegate, bool resetable)
{
    const std::string uploadPath = YVAPIFactory::putCommandPath();
    struct stat info
    {
    };
    // Tested before any request, so a vanished file costs no round trip and gets its own code.
    if (::stat(filePath.c_str(), &info) != 0) {
        report(finishDelegate, kYVSyncFailCodeFileNotExist, file, uploadPath);
        YVLogError(YVLogCategoryFileUpload, "upload file: {} not exists", filePath);
        return kYVSyncFailCodeFileNotExist;
    }
    const std::string name = YVUnicodeText::precomposed(resourceName);

    auto checked = YVNetwork::requestBareRecord<YVFileCheckUploadResult>(
        SyncApi::make(SyncApi::checkUpload{parentResKey, name, resourceSize, modifyTime, true, YVDevice::guid()}));
    if (!checked.ok()) {
        // An address is still saved when an earlier upload in parts of this path was neither
        // completed nor reset.
        const auto savedUrl = resetable ? YVPreferences::uploadUrlForFile(filePath) : std::nullopt;
        if (savedUrl) {
            YVLogLocal(YVLogCategoryFileUpload, "try to remove temp file {} after checkUpload failed", filePath);
            // Only the address is known: an empty key resets every parallel upload left at it.
            const auto resetError = YVNetwork::resetParallelUpload(*savedUrl, "");
            if (!resetError) {
                // Forgotten only after the reset went through; a failed reset keeps the address
                // for the next attempt.
                YVPreferences::deleteUploadUrlForFile(filePath);
                return uploadMergeFileWithFile(file, parentResKey, filePath, resourceName, resourceSize, modifyTime,
                                               retryTime, finishDelegate, false);
            }
            YVLogError(YVLogCategoryFileUpload, "Parallel Reset failed with error: {}, for path: {}",
                       resetError->description(), filePath);
        }
        YVLogError(YVLogCategoryFileUpload, "checkUpload failed with error: {}, filePath: {}",
                   checked.error().description(), filePath);
        // The check's error decides the code, even when a reset was tried and failed too.
        const auto code = uploadFailCode(checked.error());
        report(finishDelegate, code, file, YVAPIFactory::getCheckUploadPath());
        return code;
    }
    const YVFileCheckUploadResult& record = checked.value();

    // The size sent is the one the file has now; the caller's size served only the check.
    if (::stat(filePath.c_str(), &info) != 0) {
        report(finishDelegate, kYVSyncFailCodeUnknown, file, uploadPath);
        return kYVSyncFailCodeUnknown;
    }
    const std::int64_t size = info.st_size;
    std::optional<YVNetworkError> failure;
    std::optional<std::int64_t> revision;
    // A file of exactly the threshold size already goes in parts. Both ways leave either a failure
    // or, where known, a revision.
    if (size >= kParallelUploadThreshold) {
        auto parts = uploadFileInParts(record.uploadUrl(), filePath, name, size, kParallelPartSize, record.fileId());
        failure = std::move(parts.failure);
        revision = parts.revision;
    } else {
        auto sent = YVNetwork::uploadToStorage(record.uploadUrl(), filePath, name, kWriteModeOverwrite);
        if (sent.ok())
            revision = sent->revision();
        else
            failure = sent.error();
    }
    if (failure) {
        const auto code = uploadFailCode(*failure);
        if (code != kYVSyncFailCodeUnknown)
            YVLogError(YVLogCategoryFileUpload, "file upload failed with error: {}, filePath: {}",
                       failure->description(), filePath);
        report(finishDelegate, code, file, uploadPath);
        return code;
    }
    if (file) {
        file->setResourceKey(record.fileId());
        // The revision the upload made; the completion records it as the synced one (none known: 0).
        file->setRevision(revision.value_or(0), YVExistPosition::Server);
    }
    report(finishDelegate, kYVSyncFailCodeSuccess, file, uploadPath);
    return kYVSyncFailCodeSuccess;
}

// Opens a parallel upload, sends the parts, then completes it, or resets it when a part failed.
// The address is saved from the opening until the completion or reset succeeds; if either fails or
// the program ends in between, it stays for uploadMergeFileWithFile to reset. Success is told by
// an empty failure.
FileStorageRequest::PartsResult FileStorageRequest::uploadFileInParts(const std::string& uploadUrl,
                                                                      const std::string& filePath,
                                                                      const std::string& fileName,
                                                                      std::int64_t fileSize, std::int64_t partSize,
                                                                      const std::string& fileId)
{
    auto init = YVNetwork::requestBareRecord<YVParallelInitResult>(
        StorageApi::parallelInit(uploadUrl, std::to_string(fileSize), partSize, true));
    if (!init.ok()) {
        YVLogError(YVLogCategoryFileUpload, "Parallel init failed with errorCode: {}", init.error().description());
        return {fileId, init.error(), std::nullopt};
    }
    YVLogLocal(YVLogCategoryFileUpload, "save uploadUrl for file:{}", filePath);
    YVPreferences::saveUploadUrl(uploadUrl, filePath);

    ParallelUploadManager::Outcome run;
    if (const auto unsound = ParallelUploadManager::checkPartList(init->partInfo(), fileSize)) {
        YVLogError(YVLogCategoryFileUpload, "Parallel init answered a part list that cannot be sent: {}", *unsound);
        // Sends no part, yet goes on to the reset below, because the opened upload would otherwise
        // stay behind on the server. This relies on the initial status not being 200.
        run.lastError = runFailure("the server's part list cannot be sent: " + *unsound);
    } else {
        run = ParallelUploadManager::uploadParts(uploadUrl, filePath, fileName, init.value());
    }

    if (run.status == 200) {
        auto completed = YVNetwork::completeParallelUpload(uploadUrl, init->parallelKey(), true);
        if (!completed.ok()) {
            YVLogError(YVLogCategoryFileUpload, "Parallel Complete failed with errorCode: {}",
                       completed.error().description());
            return {fileId, completed.error(), std::nullopt};
        }
        YVLogLocal(YVLogCategoryFileUpload, "delete uploadUrl for file:{} after file upload completed", filePath);
        YVPreferences::deleteUploadUrlForFile(filePath);
        return {fileId, std::nullopt, *completed};
    }

    if (run.lastError)
        YVLogError(YVLogCategoryFileUpload, "Parallel Upload failed with error: {}", run.lastError->description());
    else
        YVLogError(YVLogCategoryFileUpload, "Parallel Upload failed with errorCode: {}", run.status);
    // With the key only this upload is reset, unlike the empty key used after a failed check. If
    // the reset fails, its error is returned in place of the part's.
    if (auto resetError = YVNetwork::resetParallelUpload(uploadUrl, init->parallelKey())) {
        YVLogError(YVLogCategoryFileUpload, "Parallel Reset failed with error: {}", resetError->description());
        return {fileId, resetError, std::nullopt};
    }
    YVLogLocal(YVLogCategoryFileUpload, "delete uploadUrl for file:{} after file reset completed", filePath);
    YVPreferences::deleteUploadUrlForFile(filePath);
    // A run can fail by status alone, without lastError. The failure made here keeps the caller
    // from reading an empty one as success.
    return {fileId, run.lastError ? run.lastError : std::optional<YVNetworkError>(runFailure("a part failed")),
            std::nullopt};
}

namespace {

// The destination lies strictly inside the sync root (after lexical normalisation) and the file's name,
// which the server gave, is a plain name.
bool isAcceptableDestination(const std::string& destPath, const std::string& name)
{
    const std::string root = YVPreferences::getLocationSyncRootPath();
    if (root.empty() || destPath.empty())
        return false;
    // An empty name passes, as the caller has none without a file. A NUL would end the path early
    // in system calls.
    if (!name.empty() &&
        (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos))
        return false;
    const fs::path normalRoot = fs::path(root).lexically_normal();
    const fs::path normalDest = fs::path(destPath).lexically_normal();
    if (!normalDest.is_absolute() || !normalDest.has_filename())
        return false;
    // Compared by path parts, not by text: with root "/r/Drive", "/r/Drive2/x" becomes
    // "../Drive2/x" and "/r/Drive/a/../../x" becomes "../x"; both are refused. The root itself
    // gives ".". A file named "..x" directly below the root passes, since the whole first part is
    // compared.
    const fs::path relative = normalDest.lexically_relative(normalRoot);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The resume record at the temporary path, when it belongs to this file as the drive now describes it.
std::optional<YVNetworkTransfer::ResumeData>
validResumeRecord(const std::string& tempPath, const std::string& resourceKey, std::int64_t expectedSize)
{
    std::string data;
    if (!platform::readWholeFile(tempPath, data, kMaxResumeRecordSize))
        return std::nullopt;
    auto record = YVNetworkTransfer::ResumeData::parse(data);
    // The record has to name the same resource and size and to leave something to fetch: of 1000
    // bytes, a record with 1000 is refused. A provisional one has its count replaced afterwards by
    // takeProvisionalBytes.
    if (!record || record->resourceKey != resourceKey || record->expectedSize != expectedSize ||
        record->bytes >= expectedSize)
        return std::nullopt;
    return record;
}

// Writes the resume record to the temporary path: whole or not at all (a sibling file renamed over it).
bool writeResumeRecord(const std::string& tempPath, const YVNetworkTransfer::ResumeData& record)
{
    return platform::writeFileAtomically(tempPath, record.serialized()).ok();
}

// A provisional record (left by a download the program did not live to end) can be continued from the bytes of
// its partial file when the drive's record still names the same version; the bytes are filled in.
bool takeProvisionalBytes(YVNetworkTransfer::ResumeData& record, const YVFileInfo& info)
{
    // No validator guards such a record, so the drive's version is what ties the partial file to
    // this content.
    if (record.version != info.updateDate())
        return false;
    std::error_code error;
    // Of 1000 expected bytes a partial file of 400 continues at 400; one that is absent, empty or
    // already 1000 long leads to a fresh start.
    const auto bytes = static_cast<std::int64_t>(fs::file_size(record.partialPath, error));
    if (error || bytes <= 0 || bytes >= record.expectedSize)
        return false;
    record.bytes = bytes;
    // The address of now: an address may carry a time-limited grant.
    record.url = *info.downloadUrl();
    return true;
}

// The record written before a fresh download of a large file, so that a download cut off without a word
// (the program killed) can still go on.
void writeProvisionalRecord(const std::string& tempPath, const std::string& resourceKey, const YVFileInfo& info)
{
    if (info.resourceSize() < YVPreferences::kResumableDownloadSize)
        return;
    YVNetworkTransfer::ResumeData record;
    // The caller has already made sure that the address is present; the dereference relies on it.
    record.url = *info.downloadUrl();
    // Asked of HttpDownload, so the record names the very file discardDownload removes for the
    // same temporary path.
    record.partialPath = platform::HttpDownload{tempPath}.partialPath().string();
    record.resourceKey = resourceKey;
    record.expectedSize = info.resourceSize();
    record.version = info.updateDate();
    // The result is not needed: without a record the next attempt starts over.
    writeResumeRecord(tempPath, record);
}

// Whether the drive's record, asked after a download continued without a validator, still names the version the
// partial file began with: no other content can have come between.
bool versionHeld(const std::string& resourceKey, std::int64_t location, const YVNetworkTransfer::ResumeData& record)
{
    // A failed answer counts as not held, which makes the caller fetch the file again whole.
    auto info = YVNetworkTransfer::provider().request<YVFileInfo>(
        SyncApi::make(SyncApi::fileInfo{resourceKey, location, 0}), "0");
    return info.ok() && info->updateDate() == record.version && info->resourceSize() == record.expectedSize;
}

// Removes both what lies at the temporary path, record or finished content, and the partial file
// that belongs to it. Either may be absent, so errors are ignored.
void discardDownload(const std::string& tempPath)
{
    std::error_code ignored;
    fs::remove(tempPath, ignored);
    fs::remove(platform::HttpDownload{tempPath}.partialPath(), ignored);
}

} // namespace

// Runs in a fixed order: refuse a bad destination, ask the drive for the record, continue or start
// the transfer, check the size, replace the local file, update file. Until the replacement the
// destination is untouched. A broken transfer may keep its partial content for the next call; a
// failure in the size check or the replacement discards the download.
std::int64_t
FileStorageRequest::downloadMergeFileWithFile(const std::shared_ptr<YVMergeFile>& file, const std::string& tempPath,
                                              const std::string& destPath, const std::string& resourceKey,
                                              std::optional<std::chrono::system_clock::time_point> modifyTime,
                                              const std::shared_ptr<CallSyncAPIFinishedDelegate>& finishDelegate,
                                              const std::optional<YVDownloadedFile::LocalFacts>& expectedLocal)
{
    const std::string method = YVAPIFactory::getCommandPath();
    const auto finish = [&](std::int64_t code) {
        report(finishDelegate, code, file, method);
        return code;
    };
    const std::string name = file ? file->name() : std::string();
    if (!isAcceptableDestination(destPath, name) || tempPath.empty()) {
        YVLogError(YVLogCategoryFileDownload, "download destination refused: {}", destPath);
        return finish(kYVSyncFailCodeFileNameMaxLength);
    }

    const std::int64_t location =
        YVResourceConfig::resourceLocationForPath(file ? file->getRelativePath() : std::string());
    auto info = YVNetworkTransfer::provider().request<YVFileInfo>(
        SyncApi::make(SyncApi::fileInfo{resourceKey, location, 0}), "0");
    if (!info.ok()) {
        const auto code = YVErrorCodeInfo::returnSyncFailCodeBasedError(&info.error().error);
        YVLogError(YVLogCategoryFileDownload, "get downloadUrl failed with error: {}, filePath: {}",
                   info.error().description(), destPath);
        return finish(code);
    }
    if (!info->downloadUrl() || info->downloadUrl()->empty()) {
        YVLogError(YVLogCategoryFileDownload, "can't get fileInfo for file: {}", destPath);
        return finish(kYVSyncFailCodeUnknown);
    }
    const std::int64_t expectedSize = info->resourceSize();

    std::error_code error;
    fs::create_directories(fs::path(tempPath).parent_path(), error);
    auto resume = validResumeRecord(tempPath, resourceKey, expectedSize);
    // A regular record is used as it stands; a provisional one first has to take its byte count
    // from the partial file.
    if (resume && resume->isProvisional() && !takeProvisionalBytes(*resume, *info))
        resume.reset();
    if (!resume) {
        // Discarding comes first because it removes the temporary path, which is where the
        // provisional record is then written.
        discardDownload(tempPath);
        writeProvisionalRecord(tempPath, resourceKey, *info);
    }
    auto outcome = resume ? YVNetwork::resumeDownloadToPath(*resume, tempPath)
                          : YVNetwork::downloadToPath(*info->downloadUrl(), tempPath);
    // Asked after the transfer, so that a change during it shows as well. Such a record carries no
    // validator, and the bytes fetched now could belong to another version than those already on
    // the disk.
    if (!outcome.failure && resume && resume->isProvisional() && !versionHeld(resourceKey, location, *resume)) {
        YVLogError(YVLogCategoryFileDownload, "the resumed download of {} is not the drive's file; fetched again whole",
                   destPath);
        discardDownload(tempPath);
        outcome = YVNetwork::downloadToPath(*info->downloadUrl(), tempPath);
    }
    if (outcome.failure) {
        const auto code = storageDownloadFailCode(outcome.failure->error);
        // The record is written only once the partial content it vouches for is on the disk.
        bool kept = false;
        if (outcome.resumeData) {
            outcome.resumeData->resourceKey = resourceKey;
            outcome.resumeData->expectedSize = expectedSize;
            // A transfer that failed with all bytes present leaves nothing to continue, so it
            // counts as not kept; so does a record that cannot be written.
            kept = outcome.resumeData->bytes < expectedSize && writeResumeRecord(tempPath, *outcome.resumeData);
        }
        if (kept) {
            YVPreferences::addResumeInfo(tempPath, resourceKey);
        } else {
            discardDownload(tempPath);
            YVPreferences::removeResumeInfo(resourceKey);
        }
        YVLogError(YVLogCategoryFileDownload, "file download failed, filePath: {}, error: {}", destPath,
                   outcome.failure->description());
        return finish(code);
    }
    if (!fs::exists(tempPath, error)) {
        YVLogError(YVLogCategoryFileDownload, "download temp file not exists, errorCode: {}", kFileSystemFailure);
        return finish(kFileSystemFailure);
    }
    // The transfer is complete: what fails from here on is fetched anew, not resumed.
    YVPreferences::removeResumeInfo(resourceKey);

    const auto failMove = [&](std::int64_t code, const std::string& what) {
        discardDownload(tempPath);
        YVLogError(YVLogCategoryFileDownload,
                   "move download temp file to dest path failed with errorCode:{}, filePath:{} ({})", code, destPath,
                   what);
        return finish(code);
    };
    const auto size = fs::file_size(tempPath, error);
    if (error)
        return failMove(YVDownloadedFile::isRefusedName(error.value()) ? kYVSyncFailCodeFileNameMaxLength
                                                                       : kFileSystemFailure,
                        "read the downloaded file's size: " + error.message());
    // If the drive names 1000 bytes and 998 arrived, the content is discarded and does not reach
    // the destination; a surplus is treated alike.
    if (static_cast<std::int64_t>(size) != expectedSize)
        return failMove(kFileSystemFailure, "the downloaded file has " + std::to_string(size) + " bytes, not " +
                                                std::to_string(expectedSize));
    // Linux keeps no settable creation date; the modification date is the given one.
    const auto placed = YVDownloadedFile::replaceFile(tempPath, destPath, modifyTime, expectedLocal);
    // Asked before ok(), so that a local file that no longer matches expectedLocal gets its own
    // code, not a general one.
    if (placed.changedMeanwhile)
        return failMove(YVDownloadedFile::kLocalFileChanged, "the local file changed during the download");
    if (!placed.ok())
        return failMove(placed.refusedName() ? kYVSyncFailCodeFileNameMaxLength : kFileSystemFailure,
                        placed.failedStep + ": " + std::strerror(placed.error));
    // The content is already in place, so this is logged and still a success; file then keeps its
    // earlier details.
    if (placed.factsError != 0) {
        YVLogError(YVLogCategoryFileDownload, "update file info failed with error:{}",
                   std::strerror(placed.factsError));
    } else if (file) {
        file->setFileInfo(name, placed.fileSize, modifyTime, 1);
        file->setFileNO(placed.fileNumber);
    }
    return finish(kYVSyncFailCodeSuccess);
}

// Stops the uploads and downloads of every caller, not of one file, while plain data requests go
// on.
void FileStorageRequest::cancleAllRequests()
{
    const auto transfers = [](const platform::HttpTask& task) { return task.kind() != platform::HttpTask::Kind::Data; };
    auto& transport = YVNetworkTransfer::provider().transport();
    transport.cancelAll(transfers);
    // The provider may have a transport of its own beside the shared one; the test avoids
    // cancelling twice on the same transport.
    if (&transport != &platform::HttpTransport::shared())
        platform::HttpTransport::shared().cancelAll(transfers);
}
