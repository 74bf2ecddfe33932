/*
 * Checks that the file on disk still holds the part's byte range, then sends that range with a
 * blocking call. Both local failures and the server's answer leave through the one completion, so
 * a caller handles them alike.
 */
#include "app/rest/ParallelUploadTask.h"

#include "app/rest/YVNetwork.h"

#include <sys/stat.h>

namespace {

constexpr const char* kExpectContinue = "100-continue";

YVNetworkError localFailure(int code, const char* what)
{
    return YVNetworkError::transport(platform::NetworkError::network(code, what));
}

} // namespace

ParallelUploadTask::ParallelUploadTask(std::string uploadPath, std::string uploadUrl, std::string fileName,
                                       std::string parallelKey, YVFileSplitInfo spliteInfo, Completion completionInvoke)
    : uploadPath_(std::move(uploadPath)), uploadUrl_(std::move(uploadUrl)), fileName_(std::move(fileName)),
      parallelKey_(std::move(parallelKey)), spliteInfo_(std::move(spliteInfo)),
      completionInvoke_(std::move(completionInvoke))
{
}

// A task cancelled before this point returns without calling its completion. The flag is read only
// here, so a later cancel does not stop the upload.
void ParallelUploadTask::start()
{
    if (!isCancelled())
        uploadPart();
}

void ParallelUploadTask::uploadPart()
{
    const auto finish = [this](std::int64_t code, std::optional<YVNetworkError> error) {
        if (completionInvoke_)
            completionInvoke_(code, std::move(error));
    };
    struct stat info
    {
    };
    // Anything but a regular file, such as a directory, is refused as well.
    if (::stat(uploadPath_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const auto error = localFailure(platform::NetworkErrorCode::FileDoesNotExist, "the file cannot be read");
        finish(error.error.code, error);
        return;
    }
    const std::int64_t start = spliteInfo_.startOffSet();
    const std::int64_t size = spliteInfo_.partSize();
    // The size is taken afresh, since the file may have shrunk since the parts were planned: a
    // part of 10 bytes at 20 needs at least 30.
    if (start < 0 || size <= 0 || start + size > static_cast<std::int64_t>(info.st_size)) {
        const auto error =
            localFailure(platform::NetworkErrorCode::RequestBodyStreamExhausted, "the file does not hold the part");
        finish(error.error.code, error);
        return;
    }
    auto answer = YVNetwork::uploadParallelPart(uploadUrl_, fileName_, parallelKey_, spliteInfo_.partNo(),
                                                StorageApi::PartData{uploadPath_, start, size}, true, kExpectContinue);
    // The status is passed on unjudged; ParallelUploadManager's completion decides which codes
    // count as success.
    if (answer.ok())
        finish(answer->statusCode(), std::nullopt);
    else
        finish(answer.error().error.code, answer.error());
}
