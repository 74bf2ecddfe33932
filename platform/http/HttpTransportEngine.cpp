#include "platform/http/HttpTransportEngine.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

using httpdetail::chooseSink;
using httpdetail::CurlSlist;
using httpdetail::FileRange;
using httpdetail::onHeader;
using httpdetail::onPartRead;
using httpdetail::onPartSeek;
using httpdetail::onProgress;
using httpdetail::onRead;
using httpdetail::onSeek;
using httpdetail::onWrite;
using httpdetail::openRegularFile;
using httpdetail::Transfer;

constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 1000;
// A transfer slower than this over a whole idle time-out ends as an idle time-out: a peer trickling a
// few bytes a second must not hold a connection (and its caller) for as long as it likes.
constexpr long kLowSpeedFloorBytesPerSecond = 1024;
// Idle connections the transport keeps for the next requests (the servers close those they no longer want).
constexpr long kIdleConnections = 16;
// Finished transfers leave their curl handles here for the next ones (with nothing of the old request on them;
// connections and names live on in the multi handle, TLS sessions in the transport's share).
constexpr std::size_t kSpareHandles = 16;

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

// Two scans of the text: find_first_of with a set looks the set up once per character.
bool hasLineBreak(std::string_view text)
{
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// Puts back what a request sets only for itself (its method and body, lists and buffers of the transfer that
// ends) as a reset handle has it, so that nothing of it reaches the next request on the handle. The transfer's
// multipart body is let go of here, before the transfer frees it.
void clearRequest(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    // The method options last: each of the body options above chooses POST.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
}

// What every request of the transport sets alike.
void setSharedOptions(CURL* easy, CURLSH* share)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // TLS: the peer's chain and its host name are always checked.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A session is resumed only with the host, port and TLS settings it was made with (curl's own rule).
    if (share)
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedFloorBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

} // namespace

HttpTransport::Engine::Handle HttpTransport::Engine::takeHandle(std::vector<Handle>& spares)
{
    if (spares.empty()) {
        Handle made;
        made.curl.reset(curl_easy_init());
        return made;
    }
    Handle easy = std::move(spares.back());
    spares.pop_back();
    return easy;
}

void HttpTransport::Engine::returnHandle(Handle easy, CURLcode code, bool freshConnection, std::vector<Handle>& spares)
{
    if (!easy)
        return;
    if (spares.size() >= kSpareHandles)
        return;
    // curl retries on a new connection only when a kept one it reused died: a request that asked for a fresh
    // connection and made just that one never retried.
    long connects = 0;
    const bool keepSetUp = easy.readyFor && code == CURLE_OK &&
                           curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
                           connects <= (freshConnection ? 1 : 0);
    if (keepSetUp) {
        clearRequest(easy.get());
    } else {
        curl_easy_reset(easy.get());
        easy.readyFor.reset();
        easy.used = false;
    }
    spares.push_back(std::move(easy));
}

std::shared_ptr<const HttpTransport::Engine::Settings> HttpTransport::Engine::makeSettings(HttpSettings values)
{
    auto made = std::make_shared<Settings>();
    for (const auto& entry : values.connectTo)
        made->connectToLines.push_back(connectToText(entry));
    made->values = std::move(values);
    return made;
}

void HttpTransport::Engine::startThread()
{
    thread = std::thread([this] { run(); });
    threadId = thread.get_id();
}

void HttpTransport::Engine::wake()
{
    std::lock_guard lock(multiMutex);
    curl_multi_wakeup(multi);
}

CURLM* HttpTransport::Engine::makeMulti()
{
    CURLM* made = curl_multi_init();
    // By default curl keeps four idle connections per transfer in the multi handle at the moment one ends:
    // when one transfer is left of several, it closes the others' connections, and the next transfers pay a
    // new TCP and TLS handshake (with the CA file read again) each. A fixed pool keeps them.
    if (made)
        curl_multi_setopt(made, CURLMOPT_MAXCONNECTS, kIdleConnections);
    return made;
}

httpdetail::CurlShare HttpTransport::Engine::makeShare(ShareLocks& locks)
{
    httpdetail::CurlShare made(curl_share_init());
    if (!made)
        return made;
    // The engine's thread and every lane's caller use it at once.
    const auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ShareLocks*>(user)->locks[data].lock();
    };
    const auto unlock = [](CURL*, curl_lock_data data, void* user) {
        static_cast<ShareLocks*>(user)->locks[data].unlock();
    };
    if (curl_share_setopt(made.get(), CURLSHOPT_USERDATA, &locks) != CURLSHE_OK ||
        curl_share_setopt(made.get(), CURLSHOPT_LOCKFUNC, +lock) != CURLSHE_OK ||
        curl_share_setopt(made.get(), CURLSHOPT_UNLOCKFUNC, +unlock) != CURLSHE_OK ||
        curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        made.reset();
    return made;
}

void HttpTransport::Engine::answerCloseIdle()
{
    CURLM* old = nullptr;
    std::vector<std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard lock(mutex);
        if (!closeIdleAsked)
            return;
        closeIdleAsked = false;
        if (active.empty() && pending.empty() && lanesInUse == 0 && !stopping)
            if (CURLM* fresh = makeMulti()) {
                std::lock_guard multiLock(multiMutex);
                old = std::exchange(multi, fresh);
                lanes.swap(idleLanes);
            }
    }
    if (old) {
        lanes.clear();
        spareHandles.clear();
        // Closes the idle connections; the CA store the handle cached goes with it.
        curl_multi_cleanup(old);
    }
    {
        std::lock_guard lock(mutex);
        closedIdle = old != nullptr;
        ++closeIdleAnswers;
    }
    closeIdleAnswered.notify_all();
}

void HttpTransport::Engine::submit(std::unique_ptr<Transfer> transfer)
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
        if (!stopping) {
            listTask(transfer->task);
            pending.push_back(std::move(transfer));
        }
    }
    if (!transfer) {
        wake();
        return;
    }
    finishStopped(*transfer);
}

void HttpTransport::Engine::listTask(const HttpTaskPtr& task)
{
    std::erase_if(tasks, [](const std::weak_ptr<HttpTask>& listed) { return listed.expired(); });
    tasks.push_back(task);
}

void HttpTransport::Engine::finishStopped(Transfer& transfer)
{
    transfer.localError = NetworkError::network(NetworkErrorCode::Cancelled, "the transport has stopped");
    // It never had a handle: no spare handles are touched.
    std::vector<Handle> none;
    finish(transfer, CURLE_ABORTED_BY_CALLBACK, none);
}

void HttpTransport::Engine::run()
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
        answerCloseIdle();
        if (stop) {
            std::lock_guard lock(mutex);
            if (pending.empty() && active.empty()) {
                ended = true;
                endedChanged.notify_all();
                return;
            }
        }
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
}

std::optional<CURLcode> HttpTransport::Engine::start(Transfer& transfer, CURLM* on, std::vector<Handle>& spares)
{
    if (transfer.task->isCancelled())
        return CURLE_ABORTED_BY_CALLBACK;
    transfer.easy = takeHandle(spares);
    if (!configure(transfer))
        return CURLE_FAILED_INIT;
    if (curl_multi_add_handle(on, transfer.easy.get()) != CURLM_OK) {
        transfer.localError = NetworkError::network(NetworkErrorCode::Unknown, "could not start the transfer");
        return CURLE_FAILED_INIT;
    }
    return std::nullopt;
}

void HttpTransport::Engine::begin(std::unique_ptr<Transfer> transfer)
{
    if (const auto failed = start(*transfer, multi, spareHandles)) {
        finish(*transfer, *failed);
        return;
    }
    CURL* easy = transfer->easy.get();
    active.emplace(easy, std::move(transfer));
}

void HttpTransport::Engine::cancelEverything()
{
    for (auto& [easy, transfer] : active)
        transfer->task->cancel();
}

void HttpTransport::Engine::dropCancelled()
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

void HttpTransport::Engine::collectDone()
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
    std::shared_ptr<const Settings> current;
    {
        std::lock_guard lock(mutex);
        current = settings;
    }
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
    // First: a handle not ready for this request is reset here.
    prepareHandle(transfer.easy, request.caBundle ? *request.caBundle : current->values.caBundle);
    if (!configureHeaders(transfer) || !configureBody(transfer))
        return false;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // A redirect never leaves TLS once the request used it.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, request.freshConnection ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList.get());

    for (const auto& entry : request.connectTo)
        appendSlist(transfer.connectToList, connectToText(entry));
    for (const auto& line : current->connectToLines)
        appendSlist(transfer.connectToList, line);
    if (transfer.connectToList)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connectToList.get());

    // Idle time-outs only: a large transfer may take as long as it needs while bytes move.
    const auto idleMs = std::max<long>(1000, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (idleMs + 999) / 1000);

    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    return true;
}

void HttpTransport::Engine::prepareHandle(Handle& handle, const std::filesystem::path& caBundle)
{
    CURL* easy = handle.get();
    if (handle.readyFor && *handle.readyFor == caBundle)
        return;
    if (std::exchange(handle.used, true))
        curl_easy_reset(easy);
    handle.readyFor.reset();
    setSharedOptions(easy, share.get());
    // Only a handle that verifies with the trust store is kept set up: one with a CA file of curl's own is set
    // up anew for each request, so that a file that appears later is served by the store.
    if (trust.apply(easy, caBundle))
        handle.readyFor = caBundle;
    else if (!caBundle.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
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

void HttpTransport::Engine::finish(Transfer& transfer, CURLcode code, std::vector<Handle>& spares)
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
    returnHandle(std::move(transfer.easy), code, transfer.request.freshConnection, spares);
    transfer.task->markFinished();
    // The request stays counted until its result reaches the caller: the completion (on its queue) or the
    // blocked caller lets go of it first. Once none runs, every completion has started.
    if (transfer.deliver)
        transfer.deliver(std::move(result));
    else
        running.fetch_sub(1);
}

} // namespace platform
