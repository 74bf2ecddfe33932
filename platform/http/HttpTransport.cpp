#include "platform/http/HttpTransport.h"

#include "platform/dispatch/CancelToken.h"

#include "platform/core/NoDestructor.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// A blocking wait gives up this long after the idle time-out passed without any byte moving; curl's
// own idle limits normally end the transfer well before.
constexpr std::chrono::seconds kStallMargin{15};
// After cancelling a stalled transfer the wait lasts at most this much longer.
constexpr std::chrono::seconds kCancelGrace{10};
constexpr std::chrono::milliseconds kWaitSlice{250};
constexpr int kPollMs = 1000;
// A transfer slower than this over a whole idle time-out ends as an idle time-out: a peer trickling a
// few bytes a second must not hold a connection (and its caller) for as long as it likes.
constexpr long kLowSpeedFloorBytesPerSecond = 1024;
// Finished transfers leave their curl handles here for the next ones (reset, so nothing of the old
// request stays; connections, TLS sessions and names live on in the multi handle).
constexpr std::size_t kSpareHandles = 16;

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
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor; false (errno set) when close reported an error.
    bool reset(int fd = -1)
    {
        bool good = true;
        if (fd_ >= 0)
            good = ::close(fd_) == 0;
        fd_ = fd;
        return good;
    }

private:
    int fd_ = -1;
};

void appendSlist(CurlSlist& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown)
        (void)list.release(), list.reset(grown);
}

std::string connectToText(const HttpConnectTo& entry)
{
    auto port = [](unsigned value) { return value == 0 ? std::string() : std::to_string(value); };
    return entry.host + ":" + port(entry.port) + ":" + entry.toHost + ":" + port(entry.toPort);
}

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

HttpTask::Kind kindOf(const HttpRequest& request)
{
    if (request.download)
        return HttpTask::Kind::Download;
    const auto body = request.body.kind();
    if (body == HttpBody::Kind::File || body == HttpBody::Kind::Multipart)
        return HttpTask::Kind::Upload;
    return HttpTask::Kind::Data;
}

// What the waiting side of a request shares with the transfer.
struct Watch
{
    std::atomic<std::int64_t> lastActivityNs{nowNs()};
    std::atomic<bool> stalled{false};
};

} // namespace

// ---- HttpTask ------------------------------------------------------------------------------------

void HttpTask::cancel()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || finished_)
            return;
        cancelled_ = true;
        wake = wake_;
    }
    if (wake)
        wake();
}

bool HttpTask::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool HttpTask::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool HttpTask::waitFinished(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, bound, [this] { return finished_; });
}

std::string HttpTask::description() const
{
    std::lock_guard lock(mutex_);
    return description_;
}

HttpTask::Kind HttpTask::kind() const
{
    std::lock_guard lock(mutex_);
    return kind_;
}

void HttpTask::bind(const HttpRequest& request)
{
    std::lock_guard lock(mutex_);
    description_ = request.description;
    kind_ = kindOf(request);
}

void HttpTask::markFinished()
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        wake.swap(wake_);
    }
    finishedChanged_.notify_all();
}

// ---- Transfer ------------------------------------------------------------------------------------

namespace {

// A range of a file sent as one multipart part, read while curl sends it.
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

// Opens `file` as a regular file for reading: its size, or nothing with `error` set.
std::optional<std::int64_t> openRegularFile(const std::filesystem::path& file, UniqueFd& fd,
                                            std::optional<NetworkError>& error)
{
    fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info
    {
    };
    int failure = 0;
    if (!fd || ::fstat(fd.get(), &info) != 0)
        failure = errno;
    else if (!S_ISREG(info.st_mode))
        failure = EISDIR;
    if (failure == 0)
        return static_cast<std::int64_t>(info.st_size);
    error =
        NetworkError::network(failure == ENOENT ? NetworkErrorCode::FileDoesNotExist : NetworkErrorCode::CannotOpenFile,
                              std::strerror(failure));
    return std::nullopt;
}

// The next bytes of the range: their count, 0 at its end, CURL_READFUNC_ABORT on a failure.
size_t readRange(FileRange& range, char* buffer, size_t capacity)
{
    const std::int64_t left = range.length - range.sent;
    if (left <= 0)
        return 0;
    const size_t wanted = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(capacity)));
    ssize_t got;
    do {
        got = ::pread(range.fd.get(), buffer, wanted, range.start + range.sent);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *range.error = NetworkError::posix(errno);
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        *range.error = NetworkError::network(NetworkErrorCode::RequestBodyStreamExhausted, range.shrunk);
        return CURL_READFUNC_ABORT;
    }
    range.sent += got;
    return static_cast<size_t>(got);
}

int seekRange(FileRange& range, curl_off_t offset, int origin)
{
    if (origin != SEEK_SET || offset < 0 || offset > range.length)
        return CURL_SEEKFUNC_CANTSEEK;
    range.sent = offset;
    return CURL_SEEKFUNC_OK;
}

size_t onPartRead(char* buffer, size_t size, size_t count, void* user)
{
    return readRange(*static_cast<FileRange*>(user), buffer, size * count);
}

int onPartSeek(void* user, curl_off_t offset, int origin)
{
    return seekRange(*static_cast<FileRange*>(user), offset, origin);
}

// One request on the transport's thread: its curl handle, the bodies and files it streams, and the
// answer it collects. Only the transport's thread touches it once it is queued.
struct Transfer
{
    HttpRequest request;
    HttpTaskPtr task;
    std::shared_ptr<Watch> watch;
    std::function<void(HttpResult)> deliver;

    CurlEasy easy;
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
            if (fieldName.size() == name.size() && strncasecmp(fieldName.c_str(), name.data(), name.size()) == 0)
                return value;
        return std::nullopt;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.touch();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 100-continue or a redirect): only the last one counts.
        transfer.fields.clear();
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        transfer.response.status = status;
        return length;
    }
    if (line.empty())
        return length;
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation: joined to the field before it with one blank.
        if (!transfer.fields.empty()) {
            const auto start = line.find_first_not_of(" \t");
            if (start != std::string_view::npos)
                transfer.fields.back().second += " " + std::string(line.substr(start));
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    transfer.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Decides at the first byte of content where it goes: a 2xx answer of a download to the partial
// file, everything else to memory.
bool chooseSink(Transfer& transfer)
{
    transfer.sinkChosen = true;
    const long status = transfer.response.status;
    if (!transfer.request.download || status < 200 || status >= 300)
        return true;
    const auto partial = transfer.request.download->partialPath();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    std::int64_t start = 0;
    if (status == 206 && transfer.resumeOffset > 0) {
        const auto rangeStart = contentRangeStart(transfer.fieldValue("Content-Range").value_or(""));
        if (rangeStart != transfer.resumeOffset) {
            transfer.localError = NetworkError::network(NetworkErrorCode::BadServerResponse,
                                                        "the answer does not continue the partial file");
            return false;
        }
        start = transfer.resumeOffset;
    } else {
        flags |= O_TRUNC;
    }
    transfer.downloadFd = UniqueFd(::open(partial.c_str(), flags, 0666));
    if (!transfer.downloadFd) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    if (start > 0 && ::lseek(transfer.downloadFd.get(), start, SEEK_SET) < 0) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    if (start == 0 && ::ftruncate(transfer.downloadFd.get(), 0) != 0) {
        transfer.localError = NetworkError::posix(errno);
        return false;
    }
    transfer.toFile = true;
    transfer.fileBytes = start;
    return true;
}

size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.touch();
    if (!transfer.sinkChosen && !chooseSink(transfer))
        return 0;
    if (transfer.toFile) {
        if (!writeAll(transfer.downloadFd.get(), data, length)) {
            transfer.localError = NetworkError::posix(errno);
            return 0;
        }
        transfer.fileBytes += static_cast<std::int64_t>(length);
        return length;
    }
    if (static_cast<std::int64_t>(transfer.response.body.size() + length) > transfer.request.maxMemoryBody) {
        transfer.localError =
            NetworkError::network(NetworkErrorCode::DataLengthExceedsMaximum, "the answer is too large");
        return 0;
    }
    transfer.response.body.append(data, length);
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t got = readRange(transfer.body, buffer, size * count);
    if (got > 0 && got != CURL_READFUNC_ABORT)
        transfer.touch();
    return got;
}

int onSeek(void* user, curl_off_t offset, int origin)
{
    return seekRange(static_cast<Transfer*>(user)->body, offset, origin);
}

int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (upNow != transfer.lastUp) {
        transfer.lastUp = upNow;
        transfer.touch();
        if (transfer.request.uploadProgress && (upNow > 0 || upTotal > 0))
            transfer.request.uploadProgress(upNow, upTotal > 0 ? upTotal : -1);
    }
    if (downNow != transfer.lastDown) {
        transfer.lastDown = downNow;
        transfer.touch();
        if (transfer.request.downloadProgress && (downNow > 0 || downTotal > 0))
            transfer.request.downloadProgress(downNow, downTotal > 0 ? downTotal : -1);
    }
    return transfer.task->isCancelled() ? 1 : 0;
}

} // namespace

// ---- Engine --------------------------------------------------------------------------------------

struct HttpTransport::Engine : std::enable_shared_from_this<Engine>
{
    mutable std::mutex mutex;
    HttpSettings settings;
    bool stopping = false;
    std::vector<std::unique_ptr<Transfer>> pending;
    std::vector<std::weak_ptr<HttpTask>> tasks;

    CURLM* multi = nullptr;
    std::thread thread;
    std::thread::id threadId;
    std::atomic<std::size_t> running{0};

    // Only the engine's thread touches these.
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<CurlEasy> spareHandles;

    CurlEasy takeHandle()
    {
        if (spareHandles.empty())
            return CurlEasy(curl_easy_init());
        CurlEasy easy = std::move(spareHandles.back());
        spareHandles.pop_back();
        return easy;
    }

    // Called while the transfer still owns the bodies and lists the handle points at.
    void returnHandle(CurlEasy easy)
    {
        if (!easy)
            return;
        if (spareHandles.size() >= kSpareHandles)
            return;
        curl_easy_reset(easy.get());
        spareHandles.push_back(std::move(easy));
    }

    void startThread()
    {
        thread = std::thread([this] { run(); });
        threadId = thread.get_id();
    }

    void wake() { curl_multi_wakeup(multi); }

    void submit(std::unique_ptr<Transfer> transfer)
    {
        running.fetch_add(1);
        transfer->task->bind(transfer->request);
        {
            std::lock_guard taskLock(transfer->task->mutex_);
            std::weak_ptr<Engine> weak = weak_from_this();
            transfer->task->wake_ = [weak] {
                if (auto engine = weak.lock())
                    engine->wake();
            };
        }
        {
            std::lock_guard lock(mutex);
            std::erase_if(tasks, [](const std::weak_ptr<HttpTask>& task) { return task.expired(); });
            tasks.push_back(transfer->task);
            pending.push_back(std::move(transfer));
        }
        wake();
    }

    void run()
    {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> added;
            bool stop;
            {
                std::lock_guard lock(mutex);
                added.swap(pending);
                stop = stopping;
            }
            for (auto& transfer : added)
                begin(std::move(transfer));
            if (stop)
                cancelEverything();
            dropCancelled();
            int stillRunning = 0;
            curl_multi_perform(multi, &stillRunning);
            collectDone();
            if (stop) {
                std::lock_guard lock(mutex);
                if (pending.empty() && active.empty())
                    return;
            }
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
    }

    void begin(std::unique_ptr<Transfer> transfer)
    {
        if (transfer->task->isCancelled()) {
            finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        if (!configure(*transfer)) {
            finish(*transfer, CURLE_FAILED_INIT);
            return;
        }
        CURL* easy = transfer->easy.get();
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            transfer->localError = NetworkError::network(NetworkErrorCode::Unknown, "could not start the transfer");
            finish(*transfer, CURLE_FAILED_INIT);
            return;
        }
        active.emplace(easy, std::move(transfer));
    }

    void cancelEverything()
    {
        for (auto& [easy, transfer] : active)
            transfer->task->cancel();
    }

    void dropCancelled()
    {
        for (auto it = active.begin(); it != active.end();) {
            if (it->second->task->isCancelled()) {
                curl_multi_remove_handle(multi, it->first);
                finish(*it->second, CURLE_ABORTED_BY_CALLBACK);
                it = active.erase(it);
            } else {
                ++it;
            }
        }
    }

    void collectDone()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            curl_multi_remove_handle(multi, easy);
            auto it = active.find(easy);
            if (it == active.end())
                continue;
            finish(*it->second, code);
            active.erase(it);
        }
    }

    bool configure(Transfer& transfer);
    bool configureBody(Transfer& transfer);
    bool configureHeaders(Transfer& transfer);
    void finish(Transfer& transfer, CURLcode code);
    std::optional<NetworkError> settleDownload(Transfer& transfer, bool transferOk);
};

bool HttpTransport::Engine::configureHeaders(Transfer& transfer)
{
    const HttpRequest& request = transfer.request;
    for (const auto& [name, value] : request.headers.fields()) {
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            transfer.localError = NetworkError::network(NetworkErrorCode::BadURL, "a header field is malformed");
            return false;
        }
        appendSlist(transfer.headerList, value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise wait for 100-continue before large bodies; only a caller that asks waits.
    if (!request.headers.contains("Expect"))
        appendSlist(transfer.headerList, "Expect:");
    if (!request.headers.contains("Content-Type")) {
        const auto kind = request.body.kind();
        if (kind != HttpBody::Kind::Multipart && !request.body.contentType().empty())
            appendSlist(transfer.headerList, "Content-Type: " + request.body.contentType());
        else if (kind != HttpBody::Kind::Multipart)
            appendSlist(transfer.headerList, "Content-Type:");
    }
    if (transfer.resumeOffset > 0)
        appendSlist(transfer.headerList, "Range: bytes=" + std::to_string(transfer.resumeOffset) + "-");
    return true;
}

namespace {

// A name or file name inside the quotes of a Content-Disposition, escaped as libcurl escapes it.
std::string dispositionText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out.push_back(c);
    }
    return out;
}

bool setPartFileNameAndType(curl_mimepart* mimePart, const MultipartPart& part)
{
    const bool withFileName = !part.fileName.empty() || part.emptyFileName;
    if (part.noContentType && withFileName) {
        // libcurl derives a type from a file name's extension (".txt", ".jpg", ...): the disposition is
        // written here instead, so that the part carries none.
        curl_slist* headers =
            curl_slist_append(nullptr, ("Content-Disposition: form-data; name=\"" + dispositionText(part.name) +
                                        "\"; filename=\"" + dispositionText(part.fileName) + "\"")
                                           .c_str());
        return headers && curl_mime_headers(mimePart, headers, 1) == CURLE_OK;
    }
    if (withFileName)
        curl_mime_filename(mimePart, part.fileName.c_str());
    if (!part.noContentType)
        curl_mime_type(mimePart, part.contentType.empty() ? "application/octet-stream" : part.contentType.c_str());
    return true;
}

// A multipart part of a file range: opened now, read while sending, its size checked against the file.
bool addRangePart(Transfer& transfer, curl_mimepart* mimePart, const MultipartPart& part)
{
    auto reader = std::make_unique<FileRange>();
    reader->error = &transfer.localError;
    reader->shrunk = "a multipart file became shorter while it was sent";
    const auto size = openRegularFile(part.file, reader->fd, transfer.localError);
    if (!size)
        return false;
    reader->start = part.offset;
    reader->length = part.length < 0 ? *size - part.offset : part.length;
    if (part.offset < 0 || reader->length < 0 || part.offset + reader->length > *size) {
        transfer.localError = NetworkError::network(NetworkErrorCode::RequestBodyStreamExhausted,
                                                    "a multipart file is shorter than its part");
        return false;
    }
    curl_mime_data_cb(mimePart, static_cast<curl_off_t>(reader->length), onPartRead, onPartSeek, nullptr, reader.get());
    if (!setPartFileNameAndType(mimePart, part)) {
        transfer.localError = NetworkError::network(NetworkErrorCode::Unknown, "a multipart part cannot be made");
        return false;
    }
    transfer.partReaders.push_back(std::move(reader));
    return true;
}

} // namespace

bool HttpTransport::Engine::configureBody(Transfer& transfer)
{
    const HttpRequest& request = transfer.request;
    CURL* easy = transfer.easy.get();
    const HttpBody& body = request.body;
    const char* method = httpMethodName(request.method);
    const bool isPost = request.method == HttpMethod::Post;

    switch (body.kind()) {
    case HttpBody::Kind::None:
        if (request.method == HttpMethod::Get) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (request.method == HttpMethod::Head) {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.method == HttpMethod::Delete) {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
            if (!isPost)
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
        }
        return true;
    case HttpBody::Kind::Bytes:
    case HttpBody::Kind::Form:
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data().size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data().c_str());
        break;
    case HttpBody::Kind::File: {
        FileRange& range = transfer.body;
        range.error = &transfer.localError;
        range.shrunk = "the body file became shorter while it was sent";
        const auto size = openRegularFile(body.filePath(), range.fd, transfer.localError);
        if (!size)
            return false;
        range.start = std::min<std::int64_t>(body.fileOffset(), *size);
        const std::int64_t available = *size - range.start;
        range.length = body.fileLength() < 0 ? available : std::min(body.fileLength(), available);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(range.length));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
        break;
    }
    case HttpBody::Kind::Multipart: {
        transfer.mime.reset(curl_mime_init(easy));
        for (const auto& part : body.parts()) {
            curl_mimepart* mimePart = curl_mime_addpart(transfer.mime.get());
            curl_mime_name(mimePart, part.name.c_str());
            if (!part.isFile()) {
                curl_mime_data(mimePart, part.value.data(), part.value.size());
                continue;
            }
            if (part.range) {
                if (!addRangePart(transfer, mimePart, part))
                    return false;
                continue;
            }
            std::error_code error;
            if (!std::filesystem::is_regular_file(part.file, error)) {
                transfer.localError = NetworkError::network(std::filesystem::exists(part.file, error)
                                                                ? NetworkErrorCode::CannotOpenFile
                                                                : NetworkErrorCode::FileDoesNotExist,
                                                            "a multipart file cannot be read");
                return false;
            }
            if (curl_mime_filedata(mimePart, part.file.c_str()) != CURLE_OK) {
                transfer.localError =
                    NetworkError::network(NetworkErrorCode::CannotOpenFile, "a multipart file cannot be read");
                return false;
            }
            if (!setPartFileNameAndType(mimePart, part)) {
                transfer.localError =
                    NetworkError::network(NetworkErrorCode::Unknown, "a multipart part cannot be made");
                return false;
            }
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.mime.get());
        break;
    }
    }
    if (!isPost)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    return true;
}

bool HttpTransport::Engine::configure(Transfer& transfer)
{
    const HttpRequest& request = transfer.request;
    HttpSettings current;
    {
        std::lock_guard lock(mutex);
        current = settings;
    }
    transfer.easy = takeHandle();
    if (!transfer.easy) {
        transfer.localError = NetworkError::network(NetworkErrorCode::Unknown, "could not make a transfer");
        return false;
    }
    CURL* easy = transfer.easy.get();

    if (request.download && request.download->resume) {
        std::error_code error;
        const auto size = std::filesystem::file_size(request.download->partialPath(), error);
        transfer.resumeOffset = error ? 0 : static_cast<std::int64_t>(size);
    }
    if (!configureHeaders(transfer) || !configureBody(transfer))
        return false;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS once the request used it.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, request.freshConnection ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList.get());

    // TLS: the peer's chain and its host name are always checked.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::filesystem::path caBundle = request.caBundle ? *request.caBundle : current.caBundle;
    if (!caBundle.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());

    for (const auto& entry : request.connectTo)
        appendSlist(transfer.connectToList, connectToText(entry));
    for (const auto& entry : current.connectTo)
        appendSlist(transfer.connectToList, connectToText(entry));
    if (transfer.connectToList)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connectToList.get());

    // Idle time-outs only: a large transfer may take as long as it needs while bytes move.
    const auto idleMs = std::max<long>(1000, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedFloorBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (idleMs + 999) / 1000);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return true;
}

// Moves a finished download into place, or keeps/removes the partial file of a failed one.
std::optional<NetworkError> HttpTransport::Engine::settleDownload(Transfer& transfer, bool transferOk)
{
    const HttpDownload& download = *transfer.request.download;
    const auto partial = download.partialPath();
    const bool goodAnswer = transfer.response.isSuccessStatus();
    if (transferOk && goodAnswer && !transfer.sinkChosen) {
        // An empty body: the content is an empty file.
        if (!chooseSink(transfer))
            return transfer.localError;
    }
    std::optional<NetworkError> error;
    if (transfer.toFile && !transfer.downloadFd.reset() && transferOk)
        error = NetworkError::posix(errno);
    std::error_code ignored;
    if (!transfer.toFile) {
        if (!download.resume)
            std::filesystem::remove(partial, ignored);
        return error;
    }
    if (transferOk && !error) {
        std::error_code moveError;
        std::filesystem::rename(partial, download.destination, moveError);
        if (!moveError) {
            transfer.response.file = download.destination;
            transfer.response.fileBytes = transfer.fileBytes;
            return std::nullopt;
        }
        error = NetworkError::network(NetworkErrorCode::CannotMoveFile, moveError.message());
    }
    if (download.resume) {
        transfer.response.file = partial;
        transfer.response.fileBytes = transfer.fileBytes;
    } else {
        std::filesystem::remove(partial, ignored);
    }
    return error;
}

void HttpTransport::Engine::finish(Transfer& transfer, CURLcode code)
{
    HttpResult result;
    if (transfer.easy) {
        char* url = nullptr;
        if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            transfer.response.url = url;
    }
    if (transfer.response.url.empty())
        transfer.response.url = transfer.request.url;

    for (auto& [name, value] : transfer.fields)
        transfer.response.headers.add(std::move(name), std::move(value));
    transfer.fields.clear();

    if (code != CURLE_OK) {
        if (transfer.localError) {
            result.error = transfer.localError;
        } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.watch->stalled.load()) {
            result.error = NetworkError::network(NetworkErrorCode::TimedOut, "no byte moved within the idle time-out");
        } else {
            long verify = 0;
            if (transfer.easy)
                curl_easy_getinfo(transfer.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
            const std::string detail = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(code);
            result.error = NetworkError::network(networkErrorCodeForCurl(code, verify), detail);
        }
    }
    if (transfer.request.download) {
        auto downloadError = settleDownload(transfer, code == CURLE_OK);
        if (!result.error && downloadError)
            result.error = std::move(downloadError);
    }
    result.response = std::move(transfer.response);
    returnHandle(std::move(transfer.easy));
    transfer.task->markFinished();
    // The request stays counted until its result reaches the caller: the completion (on its queue) or the
    // blocked caller lets go of it first. Once none runs, every completion has started.
    if (transfer.deliver)
        transfer.deliver(std::move(result));
    else
        running.fetch_sub(1);
}

// ---- HttpTransport -------------------------------------------------------------------------------

// A request's result reached its caller.
void HttpTransport::countFinished(const std::weak_ptr<Engine>& engine)
{
    if (auto live = engine.lock())
        live->running.fetch_sub(1);
}

HttpTransport::HttpTransport(HttpSettings settings)
{
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    engine_ = std::make_shared<Engine>();
    engine_->settings = std::move(settings);
    engine_->multi = curl_multi_init();
    engine_->startThread();
}

HttpTransport::~HttpTransport()
{
    {
        std::lock_guard lock(engine_->mutex);
        engine_->stopping = true;
    }
    engine_->wake();
    if (engine_->thread.joinable())
        engine_->thread.join();
    engine_->spareHandles.clear();
    curl_multi_cleanup(engine_->multi);
}

HttpTransport& HttpTransport::shared()
{
    static NoDestructor<HttpTransport> transport;
    return *transport;
}

void HttpTransport::setSettings(HttpSettings settings)
{
    std::lock_guard lock(engine_->mutex);
    engine_->settings = std::move(settings);
}

HttpSettings HttpTransport::settings() const
{
    std::lock_guard lock(engine_->mutex);
    return engine_->settings;
}

std::size_t HttpTransport::runningCount() const
{
    return engine_->running.load();
}

namespace {

struct Waiter
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<HttpResult> result;
};

} // namespace

namespace {

HttpResult cancelledByToken()
{
    HttpResult cancelled;
    cancelled.error = NetworkError::network(NetworkErrorCode::Cancelled, "the run that made the request was stopped");
    return cancelled;
}

// Cancels the task when this thread's run token fires, while it lives.
class TokenLink
{
public:
    TokenLink(CancelTokenPtr token, const HttpTaskPtr& task) : token_(std::move(token))
    {
        if (token_)
            id_ = token_->onFire([weak = std::weak_ptr<HttpTask>(task)] {
                if (auto held = weak.lock())
                    held->cancel();
            });
    }
    ~TokenLink()
    {
        if (token_ && id_)
            token_->removeCallback(id_);
    }
    TokenLink(const TokenLink&) = delete;
    TokenLink& operator=(const TokenLink&) = delete;

private:
    CancelTokenPtr token_;
    CancelToken::CallbackId id_ = 0;
};

} // namespace

HttpResult HttpTransport::perform(HttpRequest request, const HttpTaskPtr& task)
{
    return perform(std::move(request), task, std::chrono::milliseconds::max());
}

HttpResult HttpTransport::perform(HttpRequest request, const HttpTaskPtr& task, std::chrono::milliseconds bound)
{
    if (std::this_thread::get_id() == engine_->threadId) {
        HttpResult refused;
        refused.error =
            NetworkError::network(NetworkErrorCode::Unknown, "a blocking request on the transport's thread");
        return refused;
    }
    // A request of a stopped run ends at once; a running one ends when the run's token fires.
    const auto runToken = CancelToken::current();
    if (runToken && runToken->isFired())
        return cancelledByToken();
    const auto idle = std::max(request.idleTimeout, std::chrono::milliseconds(1000));
    const auto began = Clock::now();
    const auto deadline =
        bound >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - began)
            ? Clock::time_point::max()
            : began + bound;
    auto waiter = std::make_shared<Waiter>();
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task ? task : HttpTask::create();
    transfer->watch = std::make_shared<Watch>();
    transfer->request = std::move(request);
    // The result goes straight from the transport's thread to this one.
    transfer->deliver = [waiter, weak = std::weak_ptr<Engine>(engine_)](HttpResult result) {
        countFinished(weak);
        std::lock_guard lock(waiter->mutex);
        waiter->result = std::move(result);
        waiter->done.notify_all();
    };
    const auto ownTask = transfer->task;
    const auto watch = transfer->watch;
    HttpTaskCapture::note(ownTask);
    const TokenLink tokenLink(runToken, ownTask);
    engine_->submit(std::move(transfer));

    std::unique_lock lock(waiter->mutex);
    std::optional<Clock::time_point> givenUpAt;
    bool pastBound = false;
    while (!waiter->result) {
        const auto now = Clock::now();
        waiter->done.wait_for(lock, givenUpAt ? Clock::duration(kWaitSlice)
                                              : std::min<Clock::duration>(kWaitSlice, deadline - now));
        if (waiter->result)
            break;
        const auto quiet = std::chrono::nanoseconds(nowNs() - watch->lastActivityNs.load());
        if (!givenUpAt && (quiet > idle + kStallMargin || Clock::now() >= deadline)) {
            // curl's idle limits should have ended a stalled transfer; the caller's bound ends any other.
            pastBound = Clock::now() >= deadline;
            watch->stalled = true;
            givenUpAt = Clock::now();
            lock.unlock();
            ownTask->cancel();
            lock.lock();
        } else if (givenUpAt && Clock::now() - *givenUpAt > kCancelGrace) {
            HttpResult timedOut;
            timedOut.error = NetworkError::network(NetworkErrorCode::TimedOut, "the transfer did not end");
            return timedOut;
        }
    }
    HttpResult result = std::move(*waiter->result);
    if (pastBound && result.error && result.error->isNetwork(NetworkErrorCode::TimedOut))
        result.error = NetworkError::network(NetworkErrorCode::TimedOut, "no answer within the wait bound");
    return result;
}

HttpTaskPtr HttpTransport::start(HttpRequest request, DispatchQueuePtr queue, Completion completion)
{
    const auto runToken = CancelToken::current();
    if (runToken && runToken->isFired()) {
        auto task = HttpTask::create();
        task->cancel();
        if (completion) {
            auto run = [completion = std::move(completion)] { completion(cancelledByToken()); };
            if (queue)
                queue->async(std::move(run));
            else
                DispatchQueue::global().async(std::move(run));
        }
        return task;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->task = HttpTask::create();
    transfer->watch = std::make_shared<Watch>();
    transfer->request = std::move(request);
    auto link = std::make_shared<std::unique_ptr<TokenLink>>();
    // The transfer belongs to the engine: it names the engine weakly.
    transfer->deliver = [queue = std::move(queue), completion = std::move(completion), link,
                         weak = std::weak_ptr<Engine>(engine_)](HttpResult result) {
        link->reset();
        if (!completion) {
            countFinished(weak);
            return;
        }
        auto shared = std::make_shared<HttpResult>(std::move(result));
        auto run = [completion, shared, weak] {
            countFinished(weak);
            completion(std::move(*shared));
        };
        if (queue)
            queue->async(run);
        else
            DispatchQueue::global().async(run);
    };
    auto task = transfer->task;
    HttpTaskCapture::note(task);
    if (runToken)
        *link = std::make_unique<TokenLink>(runToken, task);
    engine_->submit(std::move(transfer));
    return task;
}

void HttpTransport::cancelAll()
{
    cancelAll([](const HttpTask&) { return true; });
}

void HttpTransport::cancelAll(const std::function<bool(const HttpTask&)>& which)
{
    std::vector<HttpTaskPtr> chosen;
    {
        std::lock_guard lock(engine_->mutex);
        for (const auto& weak : engine_->tasks)
            if (auto task = weak.lock(); task && !task->isFinished())
                chosen.push_back(std::move(task));
    }
    for (const auto& task : chosen)
        if (which(*task))
            task->cancel();
}

// ---- HttpTaskCapture -----------------------------------------------------------------------------

namespace {
thread_local HttpTaskCapture* innermostCapture = nullptr;
} // namespace

HttpTaskCapture::HttpTaskCapture() : outer_(innermostCapture)
{
    innermostCapture = this;
}

HttpTaskCapture::~HttpTaskCapture()
{
    innermostCapture = outer_;
}

void HttpTaskCapture::note(const HttpTaskPtr& task)
{
    for (auto* capture = innermostCapture; capture; capture = capture->outer_) {
        std::lock_guard lock(capture->mutex_);
        capture->tasks_.push_back(task);
    }
}

bool HttpTaskCapture::cancelAndWait(std::chrono::milliseconds bound)
{
    std::vector<HttpTaskPtr> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = tasks_;
    }
    for (const auto& task : tasks)
        task->cancel();
    const auto deadline = Clock::now() + bound;
    bool allEnded = true;
    for (const auto& task : tasks) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        allEnded = task->waitFinished(std::max(left, std::chrono::milliseconds(0))) && allEnded;
    }
    return allEnded;
}

} // namespace platform
