/*
 * Describes uploads and downloads of file content at an address the caller supplies. A factory
 * wraps its arguments in one alternative of case_, and the getters later derive address, verb,
 * query, body, headers and retry count from it. A parallel upload is several such targets: init,
 * parts, status, complete and reset, the last four tied together by parallelKey. Targets are
 * handed out as pointers to const, so a variation is made on a copy.
 */
#include "app/rest/StorageApi.h"

#include "app/session/records/YVLoginCookieManager.h"
#include "platform/http/UrlHost.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::int64_t kRetriedOnce = 1;
constexpr const char* kOverwrite = "overwrite";
constexpr const char* kNone = "none";

const char* writeModeText(bool overWrite)
{
    return overWrite ? kOverwrite : kNone;
}

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // signed, so each byte arrives as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (!host.starts_with("127."))
        return false;
    int dots = 0;
    for (const char c : host) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return dots == 3;
}

} // namespace

std::shared_ptr<const StorageApi> StorageApi::make(Case value)
{
    // The constructor is private, so std::make_shared could not reach it; plain new inside a
    // member can.
    return std::shared_ptr<const StorageApi>(new StorageApi(std::move(value)));
}

std::shared_ptr<const StorageApi> StorageApi::uploadFile(std::string url, std::string path, std::string name,
                                                         std::optional<std::string> writeMode)
{
    return make(UploadFileCase{std::move(url), std::move(path), std::move(name), std::move(writeMode)});
}

std::shared_ptr<const StorageApi> StorageApi::downloadFile(std::string url, std::string downloadDestination)
{
    return make(DownloadFileCase{std::move(url), std::move(downloadDestination)});
}

std::shared_ptr<const StorageApi> StorageApi::parallelInit(std::string url, std::string contentLength,
                                                           std::int64_t partSize, bool overWrite)
{
    return make(ParallelInitCase{std::move(url), std::move(contentLength), partSize, overWrite});
}

std::shared_ptr<const StorageApi> StorageApi::parallelUpload(std::string url, std::string fileName,
                                                             std::string parallelKey, std::int64_t partNo,
                                                             PartData partData, bool overWrite, std::string expect)
{
    return make(ParallelUploadCase{std::move(url), std::move(fileName), std::move(parallelKey), partNo,
                                   std::move(partData), overWrite, std::move(expect)});
}

std::shared_ptr<const StorageApi> StorageApi::parallelStatus(std::string url, std::string parallelKey,
                                                             std::string contentLength, std::string partSize,
                                                             std::string range)
{
    return make(ParallelStatusCase{std::move(url), std::move(parallelKey), std::move(contentLength),
                                   std::move(partSize), std::move(range)});
}

std::shared_ptr<const StorageApi> StorageApi::parallelComplete(std::string url, std::string parallelKey, bool overWrite)
{
    return make(ParallelCompleteCase{std::move(url), std::move(parallelKey), overWrite});
}

std::shared_ptr<const StorageApi> StorageApi::parallelReset(std::string url, std::string parallelKey)
{
    return make(ParallelResetCase{std::move(url), std::move(parallelKey)});
}

std::shared_ptr<const StorageApi> StorageApi::withResumeValidator(std::string validator) const
{
    // Only the case is copied: other holders of this target see no change, and a validator set
    // earlier is not carried over. headers() uses the new one for a download and ignores it
    // otherwise.
    std::shared_ptr<StorageApi> copy(new StorageApi(case_));
    copy->resumeValidator_ = std::move(validator);
    return copy;
}

bool StorageApi::mayCarryCookie(const std::string& url)
{
    // Without "://", find gives npos and substr keeps the whole text, so "host/file" counts as its
    // own scheme, matches neither test and gets no cookie.
    const std::string scheme = lower(url.substr(0, url.find("://")));
    if (scheme == "https")
        return !platform::urlHost(url).empty();
    return scheme == "http" && isLoopbackHost(platform::urlHost(url));
}

const std::string& StorageApi::url() const
{
    // Compiles only while each alternative has a std::string member url. The reference points into
    // case_, so it lives no longer than the target.
    return std::visit([](const auto& value) -> const std::string& { return value.url; }, case_);
}

std::string StorageApi::baseURL() const
{
    std::string_view casePath;
    if (std::holds_alternative<ParallelInitCase>(case_))
        casePath = kParallelInitPath;
    else if (std::holds_alternative<ParallelUploadCase>(case_))
        casePath = kParallelUploadPath;
    else if (std::holds_alternative<ParallelStatusCase>(case_))
        casePath = kParallelStatusPath;
    else if (std::holds_alternative<ParallelCompleteCase>(case_))
        casePath = kParallelCompletePath;
    else if (std::holds_alternative<ParallelResetCase>(case_))
        casePath = kParallelResetPath;
    std::string address = url();
    if (casePath.empty())
        return address;
    // One more path component, in front of the address's own query and fragment.
    const auto scheme = address.find("://");
    const auto tailAt = address.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
    std::string tail = tailAt == std::string::npos ? std::string() : address.substr(tailAt);
    // With no tail, tailAt is npos, and erase(npos) would throw std::out_of_range; the minimum
    // makes it erase(size()), which removes nothing.
    address.erase(std::min(tailAt, address.size()));
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address + "/" + std::string(casePath) + tail;
}

platform::HttpMethod StorageApi::method() const
{
    return std::holds_alternative<DownloadFileCase>(case_) ? platform::HttpMethod::Get : platform::HttpMethod::Post;
}

YVTargetTask StorageApi::task() const
{
    // Has one overload per alternative, so std::visit refuses to compile when an added case lacks
    // one. The if chains in baseURL() and headers() give no such warning and must be checked by
    // hand.
    struct Visitor
    {
        YVTargetTask operator()(const UploadFileCase& c) const
        {
            // The whole file, streamed from disk, as the part "file" with an empty file name and no type.
            auto part = platform::MultipartPart::fileRange("file", c.path, 0, -1);
            part.emptyFileName = true;
            part.noContentType = true;
            auto body = platform::HttpBody::multipart({std::move(part)});
            // An absent mode goes out as "none". An empty optional also compares unequal to
            // kOverwrite, so it sets freshConnection below.
            auto task = YVTargetTask::withBody(std::move(body), {{"writeMode", c.writeMode.value_or(kNone)}});
            // Sent twice, an upload that keeps the existing file would store a second one.
            task.freshConnection = c.writeMode != kOverwrite;
            return task;
        }
        YVTargetTask operator()(const DownloadFileCase& c) const
        {
            YVTargetTask task;
            // The partial file is kept when the transfer breaks off, so that it can be continued.
            task.download = platform::HttpDownload{c.downloadDestination, true};
            return task;
        }
        YVTargetTask operator()(const ParallelInitCase& c) const
        {
            return YVTargetTask::query(
                {{"parallel-part-size", c.partSize}, {"writeMode", std::string(writeModeText(c.overWrite))}});
        }
        YVTargetTask operator()(const ParallelUploadCase& c) const
        {
            // The field is named after the file, where the whole-file upload uses the fixed
            // "file". Offset 20 and length 10 send bytes 20 to 29.
            auto part = platform::MultipartPart::fileRange(c.fileName, c.partData.path, c.partData.offset,
                                                           c.partData.length, c.fileName);
            part.emptyFileName = true;
            part.noContentType = true;
            auto body = platform::HttpBody::multipart({std::move(part)});
            return YVTargetTask::withBody(std::move(body), {{"parallel-part-no", c.partNo},
                                                            {"parallel-key", c.parallelKey},
                                                            {"writeMode", std::string(writeModeText(c.overWrite))}});
        }
        YVTargetTask operator()(const ParallelStatusCase& c) const
        {
            return YVTargetTask::query({{"parallel-key", c.parallelKey}});
        }
        YVTargetTask operator()(const ParallelCompleteCase& c) const
        {
            auto task = YVTargetTask::query(
                {{"parallel-key", c.parallelKey}, {"writeMode", std::string(writeModeText(c.overWrite))}});
            // Set whatever the write mode, while uploadFile sets it only when the mode is not
            // "overwrite".
            task.freshConnection = true;
            return task;
        }
        YVTargetTask operator()(const ParallelResetCase& c) const
        {
            return YVTargetTask::query({{"parallel-key", c.parallelKey}, {"writeMode", std::string(kOverwrite)}});
        }
    };
    return std::visit(Visitor{}, case_);
}

platform::HttpHeaders StorageApi::headers() const
{
    platform::HttpHeaders headers;
    // Tests the bare address rather than baseURL(), since the added component changes neither
    // scheme nor host. When the test fails, no cookie header is set at all.
    if (mayCarryCookie(url()))
        headers.set("cookie", YVLoginCookieManager::getCookieString().value_or(""));
    if (const auto* init = std::get_if<ParallelInitCase>(&case_)) {
        headers.set("x-upload-content-length", init->contentLength);
    } else if (const auto* part = std::get_if<ParallelUploadCase>(&case_)) {
        headers.set("Expect", part->expect);
    } else if (const auto* status = std::get_if<ParallelStatusCase>(&case_)) {
        // Spelled differently from the init header above, but HTTP header names ignore case, so it
        // is the same field.
        headers.set("X-Upload-Content-Length", status->contentLength);
        headers.set("X-Part-Size", status->partSize);
        headers.set("Range", status->range);
    } else if (std::holds_alternative<DownloadFileCase>(case_) && !resumeValidator_.empty()) {
        // Under HTTP, a server whose content no longer matches the validator answers a range
        // request with the whole file. An empty validator leaves the header out.
        headers.set("If-Range", resumeValidator_);
    }
    return headers;
}

std::int64_t StorageApi::apiRetryTimes() const
{
    // For both retried cases task() describes the body by path and range, so calling it again
    // describes the same bytes from their start.
    return std::holds_alternative<UploadFileCase>(case_) || std::holds_alternative<ParallelUploadCase>(case_)
               ? kRetriedOnce
               : 0;
}
