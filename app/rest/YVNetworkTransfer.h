#pragma once

// The blocking request helpers of the storage-server transfers (class operations that YVNetwork
// offers): each builds one request of the storage target, or takes a target its caller built, sends it
// through the shared request provider, blocks the calling thread (bounded) until it ended and hands back
// a record, the answer, the failure or the resume data of an interrupted download. None logs, maps
// failures to fail codes or re-sends beyond its fixed count; the transfers decide. Never call them on
// the main thread.
//
// Resume data is a small JSON record: the download address, the validator (ETag) of the version being
// fetched, the bytes already safely on disk and where they are (the partial file next to the destination,
// "<destination>.yvpart"). A download resumes only from such a record.

#include "app/rest/StorageApi.h"
#include "app/rest/YVFileUploadResult.h"
#include "app/rest/YVNetworkProvider.h"

#include <cstdint>
#include <optional>
#include <string>

class YVNetworkTransfer
{
public:
    // What an interrupted download leaves to continue it.
    struct ResumeData
    {
        std::string url;
        std::string validator;
        std::string partialPath;
        std::int64_t bytes = 0;
        // Filled by the download flow: what the partial content belongs to.
        std::string resourceKey;
        std::int64_t expectedSize = -1;
        // A record written before a transfer, for a download that ends without a word (the program killed):
        // no validator and no bytes yet, but the date of the drive's record of the version being fetched.
        std::int64_t version = -1;

        bool isProvisional() const { return validator.empty(); }
        std::string serialized() const;
        // Nothing unless the text is such a record with an address, a partial path and either a validator
        // and bytes, or (provisional) a version.
        static std::optional<ResumeData> parse(const std::string& data);
    };

    struct DownloadOutcome
    {
        std::optional<YVNetworkError> failure;
        // With a failure: how to continue, when the partial content can be continued.
        std::optional<ResumeData> resumeData;
        // The answer's validator (ETag) and the Content-Range it came with, when there was an answer.
        std::string validator;
        std::string contentRange;
    };

    // The provider every helper sends through (the shared one unless a test installs another).
    static YVNetworkProvider& provider();
    static void setProvider(YVNetworkProvider* provider);

    // Sends the target with its own re-send count and decodes the whole body as the record.
    template <class Record> static YVNetworkResult<Record> requestBareRecord(YVApiTargetPtr target)
    {
        const auto retries = target->apiRetryTimes();
        return YVNetworkProvider::decodeBody<Record>(provider().sendAndWait(std::move(target), retries));
    }

    // The single upload; gives the answer's record (its accessKey, and the content revision the upload made
    // where the server names one).
    static YVNetworkResult<YVFileUploadResult> uploadToStorage(const std::string& url, const std::string& path,
                                                               const std::string& name,
                                                               const std::optional<std::string>& writeMode);
    // One part, re-sent once after a transport failure.
    static YVNetworkResult<YVNetworkAnswer> uploadParallelPart(const std::string& url, const std::string& fileName,
                                                               const std::string& parallelKey, std::int64_t partNo,
                                                               const StorageApi::PartData& partData, bool overWrite,
                                                               const std::string& expect);
    // The completion; any answer of status 200-299 is success, an empty one included. Gives the content revision
    // the completion made where its answer names one.
    static YVNetworkResult<std::optional<std::int64_t>>
    completeParallelUpload(const std::string& url, const std::string& parallelKey, bool overWrite);
    static std::optional<YVNetworkError> resetParallelUpload(const std::string& url, const std::string& parallelKey);

    // A fresh download of `url` to `destinationPath` (parent folder must exist). Only a 200 answer is
    // content; any other status is a Status failure and nothing is placed. An interrupted answer that
    // carried a validator leaves its partial file and resume data.
    static DownloadOutcome downloadToPath(const std::string& url, const std::string& destinationPath);
    // Continues an interrupted download: asks for the rest of the version named by the validator. A 206
    // answer must continue the partial file exactly; a 200 answer (the version changed) starts over. A
    // provisional record names no validator: its caller checks afterwards that the version held.
    static DownloadOutcome resumeDownloadToPath(const ResumeData& resumeData, const std::string& destinationPath);

private:
    // `validator` and `resumedFrom`: the version and bytes a resumed download continues (empty and 0 for a
    // fresh one).
    static DownloadOutcome download(const std::string& url, const std::string& destinationPath,
                                    const std::string& validator, std::int64_t resumedFrom);
};
