/*
 * Runs the storage uploads and downloads on the installed provider, or on the shared one when none
 * is installed. The parallel-upload steps go through sendAndWait(). Downloads build their request
 * with the provider but perform it directly on its transport, so re-sends, the cookie step and the
 * session-code check do not apply to them. Both download entry points first settle which bytes of
 * the partial file may be kept, then hand over to download(), which judges the answer and, when a
 * transfer breaks off, may return resume data for a later resumeDownloadToPath().
 */
#include "app/rest/YVNetworkTransfer.h"

#include "app/rest/YVFileUploadResult.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpResponse.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Not owned: null stands for the shared provider, and an installed one has to outlive its use
// here. download() fetches it twice, so swapping it during a transfer would mix two providers.
std::atomic<YVNetworkProvider*> installedProvider{nullptr};

// Flushes the file to the disk; false when it cannot be opened or flushed.
bool syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void removeQuietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The content revision a completion's answer names; the answer's body is otherwise not read, so an empty
// or different body is a success without one.
std::optional<std::int64_t> revisionOfAnswer(const std::string& body)
{
    const auto value = platform::parseJson(body);
    if (!value.is_object())
        return std::nullopt;
    const auto revision = value.find("revision");
    // Only a JSON integer counts: a revision of 7 gives 7, while the text "7" or the number 7.5
    // gives no revision.
    if (revision == value.end() || !revision->is_number_integer())
        return std::nullopt;
    return revision->get<std::int64_t>();
}

} // namespace

std::string YVNetworkTransfer::ResumeData::serialized() const
{
    return nlohmann::json({{"url", url},
                           {"validator", validator},
                           {"partialPath", partialPath},
                           {"bytes", bytes},
                           {"resourceKey", resourceKey},
                           {"expectedSize", expectedSize},
                           {"version", version}})
        .dump();
}

std::optional<YVNetworkTransfer::ResumeData> YVNetworkTransfer::ResumeData::parse(const std::string& data)
{
    const auto value = platform::parseJson(data);
    if (!value.is_object())
        return std::nullopt;
    // Missing and wrongly typed fields become an empty string here and -1 below instead of an
    // error, so the checks further down decide whether the record is usable.
    const auto text = [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto number = [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_number_integer() ? it->get<std::int64_t>() : std::int64_t{-1};
    };
    ResumeData resume{text("url"),         text("validator"),          text("partialPath"), number("bytes"),
                      text("resourceKey"), number("expectedSize"), number("version")};
    if (resume.url.empty() || resume.partialPath.empty())
        return std::nullopt;
    // Two shapes are accepted. A complete record has a validator and a positive byte count. A
    // provisional one has no validator, zero bytes and a known version: version 7 with 0 bytes
    // passes, 500 bytes without a validator does not, since nothing ties them to a content
    // version. A missing byte count reads as -1 and fails both.
    const bool complete = !resume.validator.empty() && resume.bytes > 0;
    const bool provisional = resume.validator.empty() && resume.bytes == 0 && resume.version >= 0;
    if (!complete && !provisional)
        return std::nullopt;
    return resume;
}

YVNetworkProvider& YVNetworkTransfer::provider()
{
    YVNetworkProvider* installed = installedProvider.load();
    return installed ? *installed : YVNetworkProvider::shared();
}

void YVNetworkTransfer::setProvider(YVNetworkProvider* provider)
{
    installedProvider.store(provider);
}

YVNetworkResult<YVFileUploadResult> YVNetworkTransfer::uploadToStorage(const std::string& url, const std::string& path,
                                                                       const std::string& name,
                                                                       const std::optional<std::string>& writeMode)
{
    return requestBareRecord<YVFileUploadResult>(StorageApi::uploadFile(url, path, name, writeMode));
}

YVNetworkResult<YVNetworkAnswer>
YVNetworkTransfer::uploadParallelPart(const std::string& url, const std::string& fileName,
                                      const std::string& parallelKey, std::int64_t partNo,
                                      const StorageApi::PartData& partData, bool overWrite, const std::string& expect)
{
    auto target = StorageApi::parallelUpload(url, fileName, parallelKey, partNo, partData, overWrite, expect);
    // Read beforehand, because the target is moved away in the call.
    const auto retries = target->apiRetryTimes();
    return provider().sendAndWait(std::move(target), retries);
}

YVNetworkResult<std::optional<std::int64_t>>
YVNetworkTransfer::completeParallelUpload(const std::string& url, const std::string& parallelKey, bool overWrite)
{
    auto outcome = provider().sendAndWait(StorageApi::parallelComplete(url, parallelKey, overWrite), 0);
    if (!outcome.ok())
        return outcome.error();
    // Success has two forms: a revision, or nothing when the body names none; callers must not
    // take the empty value for a failure.
    return revisionOfAnswer(outcome->data());
}

std::optional<YVNetworkError> YVNetworkTransfer::resetParallelUpload(const std::string& url,
                                                                     const std::string& parallelKey)
{
    auto outcome = provider().sendAndWait(StorageApi::parallelReset(url, parallelKey), 0);
    if (outcome.ok())
        return std::nullopt;
    return outcome.error();
}

YVNetworkTransfer::DownloadOutcome YVNetworkTransfer::downloadToPath(const std::string& url,
                                                                     const std::string& destinationPath)
{
    // A fresh download never continues bytes of an earlier one.
    removeQuietly(platform::HttpDownload{destinationPath}.partialPath());
    // An empty validator with offset 0 asks for the whole content; with offset 0 download()
    // accepts a 200 only.
    return download(url, destinationPath, {}, 0);
}

YVNetworkTransfer::DownloadOutcome YVNetworkTransfer::resumeDownloadToPath(const ResumeData& resumeData,
                                                                           const std::string& destinationPath)
{
    // The resume data sat at the destination; the content goes there now.
    removeQuietly(destinationPath);
    const auto partial = platform::HttpDownload{destinationPath}.partialPath();
    std::error_code error;
    const auto size = std::filesystem::file_size(partial, error);
    // Only the bytes the record vouches for are continued: anything else starts over.
    if (error || partial.string() != resumeData.partialPath || static_cast<std::int64_t>(size) < resumeData.bytes) {
        removeQuietly(partial);
        return download(resumeData.url, destinationPath, {}, 0);
    }
    // Extra bytes are cut off because download() accepts a 206 only if it starts at
    // resumeData.bytes. With 1000 recorded and 1500 on disk, the file shrinks to 1000; with 900 on
    // disk the branch above has already started over.
    if (static_cast<std::int64_t>(size) > resumeData.bytes)
        std::filesystem::resize_file(partial, static_cast<std::uintmax_t>(resumeData.bytes), error);
    if (error) {
        removeQuietly(partial);
        return download(resumeData.url, destinationPath, {}, 0);
    }
    return download(resumeData.url, destinationPath, resumeData.validator, resumeData.bytes);
}

YVNetworkTransfer::DownloadOutcome YVNetworkTransfer::download(const std::string& url,
                                                               const std::string& destinationPath,
                                                               const std::string& validator, std::int64_t resumedFrom)
{
    DownloadOutcome outcome;
    auto target = StorageApi::downloadFile(url, destinationPath);
    if (!validator.empty())
        target = target->withResumeValidator(validator);
    auto built = provider().buildRequest(*target);
    if (!built.ok()) {
        outcome.failure = built.error();
        return outcome;
    }
    const auto partial = platform::HttpDownload{destinationPath}.partialPath();
    auto result = provider().transport().perform(std::move(built).value(), platform::HttpTask::create());
    const auto& response = result.response;
    outcome.validator = response.headers.value("ETag").value_or("");
    outcome.contentRange = response.headers.value("Content-Range").value_or("");
    const long status = response.status;

    if (!result.ok() || !response.hasAnswer()) {
        outcome.failure = YVNetworkError::transport(result.error.value_or(
            platform::NetworkError::network(platform::NetworkErrorCode::BadServerResponse, "no answer")));
        // Content of a named version that is safely on disk can be continued later.
        std::error_code error;
        const auto bytes = std::filesystem::file_size(partial, error);
        // A broken exchange can still have a status, when the headers came but the body stopped. A
        // 206 counts only if its ETag equals the validator sent; otherwise the partial file could
        // mix two versions.
        const bool content = status == 200 || (status == 206 && resumedFrom > 0 && outcome.validator == validator);
        // The flush comes before the record, so the byte count does not vouch for data that was
        // never flushed. A 200 with an ETag that stops after 4096 bytes yields a record of 4096;
        // without an ETag the partial file is deleted. Resource key, expected size and version
        // stay unset in the record.
        if (content && !outcome.validator.empty() && !error && bytes > 0 && syncFile(partial.string()))
            outcome.resumeData =
                ResumeData{url, outcome.validator, partial.string(), static_cast<std::int64_t>(bytes), {}, -1, -1};
        else
            removeQuietly(partial);
        return outcome;
    }

    // Content is a fresh 200, or a 206 that continues exactly the version and bytes of the partial file.
    const bool fresh = status == 200;
    // Without a validator (a provisional record) the caller checks the version afterwards.
    const bool continued = status == 206 && resumedFrom > 0 &&
                           platform::contentRangeStart(outcome.contentRange) == resumedFrom &&
                           (validator.empty() || outcome.validator == validator);
    // A resumed request may still get a 200, which is taken as the complete content. Resumed from
    // 1000, a 206 that starts at 900 or bears another ETag is refused.
    if (!fresh && !continued) {
        // A refused success status, such as 204 or a mismatched 206, also clears the destination;
        // after a 404 this step leaves the file there alone.
        if (response.isSuccessStatus())
            removeQuietly(destinationPath);
        removeQuietly(partial);
        outcome.failure = YVNetworkError::status(YVNetworkAnswer{response});
    }
    return outcome;
}
