#pragma once

// The typed target of the storage server, which receives and serves the content of files under a
// cloud-storage root. It has no host of its own: every case carries the address that the drive handed
// out (the upload address of the check before an upload, or a file's download address). Parameters
// always go into the URL query, also for POST; the idle time-out is 300 s. The session cookie travels
// only to https addresses (and to loopback, where the local service runs), never in clear to a host.

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class StorageApi final : public YVApiTargetType
{
public:
    // A part of a parallel upload: `length` bytes of the file at `path` from `offset`. The part is read
    // from the file while it is sent, so no part is held in memory.
    struct PartData
    {
        std::filesystem::path path;
        std::int64_t offset = 0;
        std::int64_t length = 0;
    };

    static constexpr std::string_view kParallelInitPath = "parallel-upload-init.api";
    static constexpr std::string_view kParallelUploadPath = "parallel-upload.api";
    static constexpr std::string_view kParallelStatusPath = "parallel-upload-status.api";
    static constexpr std::string_view kParallelCompletePath = "parallel-upload-complete.api";
    static constexpr std::string_view kParallelResetPath = "parallel-reset.api";

    // The seven cases. `name` of uploadFile is carried but sent nowhere.
    static std::shared_ptr<const StorageApi> uploadFile(std::string url, std::string path, std::string name,
                                                        std::optional<std::string> writeMode);
    static std::shared_ptr<const StorageApi> downloadFile(std::string url, std::string downloadDestination);
    static std::shared_ptr<const StorageApi> parallelInit(std::string url, std::string contentLength,
                                                          std::int64_t partSize, bool overWrite);
    static std::shared_ptr<const StorageApi> parallelUpload(std::string url, std::string fileName,
                                                            std::string parallelKey, std::int64_t partNo,
                                                            PartData partData, bool overWrite, std::string expect);
    static std::shared_ptr<const StorageApi> parallelStatus(std::string url, std::string parallelKey,
                                                            std::string contentLength, std::string partSize,
                                                            std::string range);
    static std::shared_ptr<const StorageApi> parallelComplete(std::string url, std::string parallelKey, bool overWrite);
    static std::shared_ptr<const StorageApi> parallelReset(std::string url, std::string parallelKey);

    // Whether the login session's cookie may go to this address: https, or plain http to loopback.
    static bool mayCarryCookie(const std::string& url);

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::StorageApi; }
    // The case's address with the case's path as one more path component (before any query of the
    // address); the address's own query is kept.
    std::string baseURL() const override;
    std::string path() const override { return {}; }
    platform::HttpMethod method() const override;
    YVTargetTask task() const override;
    platform::HttpHeaders headers() const override;
    // 1 for uploadFile and parallelUpload, 0 for the others.
    std::int64_t apiRetryTimes() const override;

    // A resumed download sends these with the download (Range and If-Range), so that the server
    // continues only the version the partial file holds.
    std::shared_ptr<const StorageApi> withResumeValidator(std::string validator) const;

private:
    struct UploadFileCase
    {
        std::string url, path, name;
        std::optional<std::string> writeMode;
    };
    struct DownloadFileCase
    {
        std::string url, downloadDestination;
    };
    struct ParallelInitCase
    {
        std::string url, contentLength;
        std::int64_t partSize = 0;
        bool overWrite = false;
    };
    struct ParallelUploadCase
    {
        std::string url, fileName, parallelKey;
        std::int64_t partNo = 0;
        PartData partData;
        bool overWrite = false;
        std::string expect;
    };
    struct ParallelStatusCase
    {
        std::string url, parallelKey, contentLength, partSize, range;
    };
    struct ParallelCompleteCase
    {
        std::string url, parallelKey;
        bool overWrite = false;
    };
    struct ParallelResetCase
    {
        std::string url, parallelKey;
    };
    using Case = std::variant<UploadFileCase, DownloadFileCase, ParallelInitCase, ParallelUploadCase,
                              ParallelStatusCase, ParallelCompleteCase, ParallelResetCase>;

    explicit StorageApi(Case value) : case_(std::move(value)) {}
    static std::shared_ptr<const StorageApi> make(Case value);
    const std::string& url() const;

    Case case_;
    // The validator of a resumed download's partial content (sent as If-Range).
    std::string resumeValidator_;
};
