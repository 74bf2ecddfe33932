#pragma once

// Internal to platform/http: one transfer as the transport's thread drives it, and the curl callbacks that
// fill it. Included by the transport's sources only (it brings in curl).

#include "platform/core/AsciiCase.h"
#include "platform/files/UniqueFd.h"
#include "platform/http/HttpTransport.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::httpdetail {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct CurlEasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter
{
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlShareDeleter
{
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;

// A curl handle and what it was set up with. Between transfers a handle keeps the options every request shares
// and its trust settings, so that the next request sets only its own; one that is not ready so is reset first.
struct EasyHandle
{
    CurlEasy curl;
    // The CA bundle it verifies with through the transport's trust store, while it is ready for reuse as it is.
    std::optional<std::filesystem::path> readyFor;
    // False for a handle fresh from curl or just reset: nothing of an earlier request is on it.
    bool used = false;

    CURL* get() const { return curl.get(); }
    explicit operator bool() const { return curl != nullptr; }
};

using UniqueFd = platform::UniqueFd;

// What the waiting side of a request shares with the transfer.
struct Watch
{
    std::atomic<std::int64_t> lastActivityNs{nowNs()};
    std::atomic<bool> stalled{false};
};

// A range of a regular file that curl reads while sending: the file body of a request or a multipart part.
struct FileRange
{
    UniqueFd fd;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t sent = 0;
    // Where a read failure goes, and what it means when the file ends before the range does.
    std::optional<NetworkError>* error = nullptr;
    const char* shrunk = "";
};

// One request on the thread that drives it (the transport's, or a blocking caller's): its curl handle, the
// bodies and files it streams, and the answer it collects. Only that thread touches it once it is queued.
struct Transfer
{
    HttpRequest request;
    HttpTaskPtr task;
    std::shared_ptr<Watch> watch;
    std::function<void(HttpResult)> deliver;

    EasyHandle easy;
    CurlSlist headerList;
    CurlSlist connectToList;
    CurlMime mime;
    std::vector<std::unique_ptr<FileRange>> partReaders;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // A body streamed from a file.
    FileRange body;

    // A download: the partial file and where the answer's content goes.
    UniqueFd downloadFd;
    std::int64_t resumeOffset = 0;
    bool sinkChosen = false;
    bool toFile = false;
    std::int64_t fileBytes = 0;

    HttpResponse response;
    // The fields of the answer being read; they become response.headers at the end.
    std::vector<HttpHeaders::Field> fields;
    // A failure found by this code (a file error, a bad answer) wins over curl's code.
    std::optional<NetworkError> localError;
    std::int64_t lastUp = -1;
    std::int64_t lastDown = -1;

    void touch() { watch->lastActivityNs.store(nowNs(), std::memory_order_relaxed); }

    std::optional<std::string> fieldValue(std::string_view name) const
    {
        for (const auto& [fieldName, value] : fields)
            if (equalsIgnoringAsciiCase(fieldName, name))
                return value;
        return std::nullopt;
    }
};

// Opens `file` as a regular file for reading: its size, or nothing with `error` set.
std::optional<std::int64_t> openRegularFile(const std::filesystem::path& file, UniqueFd& fd,
                                            std::optional<NetworkError>& error);

// Decides at the first byte of content where it goes: a 2xx answer of a download to the partial
// file, everything else to memory.
bool chooseSink(Transfer& transfer);

// curl's callbacks. The part ones take a FileRange, the others the Transfer.
size_t onPartRead(char* buffer, size_t size, size_t count, void* user);
int onPartSeek(void* user, curl_off_t offset, int origin);
size_t onHeader(char* data, size_t size, size_t count, void* user);
size_t onWrite(char* data, size_t size, size_t count, void* user);
size_t onRead(char* buffer, size_t size, size_t count, void* user);
int onSeek(void* user, curl_off_t offset, int origin);
int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow);

} // namespace platform::httpdetail
