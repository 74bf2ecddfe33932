#pragma once

// Moves file content between the sync root and the storage server for items under a cloud-storage root.
// Every operation blocks the calling thread (a sync task's thread, never the main thread) until it has
// ended, reports its outcome once to the finish delegate when one is given, and returns the sync fail
// code (0 success).
//
// Upload: the check before the upload names the file's id and its upload address; a file below 50 MiB
// goes in one request, from 50 MiB on in parts of 10 MiB with at most five in flight. The address of a
// parallel upload under way is saved per local file, so that a later attempt whose check fails can reset
// what an earlier attempt left behind. Upload addresses and cookies are never logged.
//
// Download: the file's current record names its download address and size; the content goes to the
// temporary path (continuing an interrupted download when the temporary file holds a valid resume
// record), is checked against the size and replaces the destination by rename(2) of a finished file in the
// destination's folder, so the previous file survives every failure. The destination must lie inside
// the sync root.

#include "app/rest/YVNetworkError.h"
#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/synctree/YVMergeFile.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class FileStorageRequest
{
public:
    // The first size that goes in parts (50 MiB), and the size of a part (10 MiB).
    static constexpr std::int64_t kParallelUploadThreshold = 52428800;
    static constexpr std::int64_t kParallelPartSize = 10485760;

    struct PartsResult
    {
        std::string fileId;
        std::optional<YVNetworkError> failure;
        // The content revision the completion made, where the server named one.
        std::optional<std::int64_t> revision;
    };

    static std::int64_t uploadMergeFileWithFile(const std::shared_ptr<YVMergeFile>& file,
                                                const std::string& parentResKey, const std::string& filePath,
                                                const std::string& resourceName, std::int64_t resourceSize,
                                                const std::string& modifyTime, std::int64_t retryTime,
                                                const std::shared_ptr<CallSyncAPIFinishedDelegate>& finishDelegate,
                                                bool resetable);

    // Starts a parallel upload of the file at `uploadUrl`, sends its parts and completes it, or resets it
    // when a part did not arrive (or the server's part list is unsound). Hands back the file id given.
    static PartsResult uploadFileInParts(const std::string& uploadUrl, const std::string& filePath,
                                         const std::string& fileName, std::int64_t fileSize, std::int64_t partSize,
                                         const std::string& fileId);

    static std::int64_t
    downloadMergeFileWithFile(const std::shared_ptr<YVMergeFile>& file, const std::string& tempPath,
                              const std::string& destPath, const std::string& resourceKey,
                              std::optional<std::chrono::system_clock::time_point> modifyTime,
                              const std::shared_ptr<CallSyncAPIFinishedDelegate>& finishDelegate,
                              const std::optional<YVDownloadedFile::LocalFacts>& expectedLocal = std::nullopt);

    // Cancels every upload and download under way (plain requests go on); returns at once. A transfer so
    // cancelled ends through its failure path.
    static void cancleAllRequests();
};
