/*
 * Sends one part of a file to the upload server over a connection of its own and reports the
 * result to its delegate at most once. process() does the work on the calling thread: start()
 * opens file and connection and sends the request head, runLoop() writes blocks as the socket
 * takes them, and uploadFinish() reads the answer. stop() sets stopRequested_, clears bStart and
 * closes the connection; the other methods check that flag before they report. connectMutex_
 * covers creating and closing the connection, and reports leave through a background queue.
 */
#include "app/rest/YVUploadSession.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVJsonInteger.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVMessage.h"
#include "app/rest/YVNetworkError.h"
#include "app/rest/YVParallelUploadDelegate.h"
#include "app/rest/YVUploadSessionConnect.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/JsonText.h"
#include "platform/http/NetworkError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

namespace Code = platform::NetworkErrorCode;

constexpr const char* kResultCodeKey = "resultcode";
constexpr const char* kCodeKey = "code";
// Answers that say the session cookie is no longer good.
constexpr std::int64_t kCookieInvalidCode = 2001;
constexpr std::int64_t kCookieExpiredCode = 2002;

YVError readError()
{
    return YVError::errorWithDomain(YVUploadSession::kReadErrorDomain, YVUploadSession::kReadErrorCode);
}

YVError badAnswerError(const std::string& description)
{
    return YVError::errorWithDomain(YVURLErrorDomain, Code::BadServerResponse, description);
}

// The first "resultcode" or "code" of the answer, in the order the server wrote them.
std::optional<std::int64_t> resultCodeOf(const nlohmann::ordered_json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    // Needs the ordered JSON type: the plain one sorts its keys, which would put "code" before
    // "resultcode" in any answer that has both. The first match ends the search.
    for (const auto& [key, value] : answer.items())
        if (key == kResultCodeKey || key == kCodeKey)
            return YVJsonInteger(value);
    return std::nullopt;
}

std::shared_ptr<const nlohmann::json> parsedBody(const std::string& body)
{
    // Callers get a null pointer for a body that is not JSON and need not know the parser's
    // discarded state.
    auto parsed = platform::parseJson(body);
    if (parsed.is_discarded())
        return nullptr;
    return std::make_shared<const nlohmann::json>(std::move(parsed));
}

// An answer as the typed client logs one: status, path and a bounded body with secrets blanked.
std::string answerLogText(const std::string& uploadPath, const YVMessage& message)
{
    return YVAnswerLogText::answer(message.statusCode(), uploadPath, message.body());
}

std::optional<std::int64_t> portOf(const std::string& text)
{
    std::int64_t port = 0;
    // A leading blank or plus sign and a number beyond 64 bits are errors here and count as no
    // port, which start() turns into a bad URL error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc())
        return std::nullopt;
    return port;
}

} // namespace

YVUploadSession::YVUploadSession(YVPartUploadSettings settings) : settings_(std::move(settings)) {}

YVUploadSession::~YVUploadSession() = default;

YVRequest YVUploadSession::uploadRequest(const std::string& host) const
{
    YVRequest request;
    request.setCommand("PUT");
    request.setURL(settings_.uploadPath);
    if (headerParams)
        for (const auto& [key, value] : *headerParams)
            request.setValue(std::string_view(value), YVRequest::ParameterField{key});
    request.setValue(YVDevice::serviceType(), YVRequest::HeaderField{"YorviSvcType"});
    request.setValue("UTF-8", YVRequest::HeaderField{"Accept-Language"});
    request.setValue(host, YVRequest::HeaderField{"Host"});
    request.setValue("Keep-Alive", YVRequest::HeaderField{"Connection"});
    // offset is the length of the part, so the head announces the bytes runLoop() sends after it.
    // The two must agree, or the server would wait for more or take the part as ended too soon.
    request.setValue(std::to_string(offset), YVRequest::HeaderField{"Content-Length"});
    // Read anew for each request, so a part that starts late sends the cookie of that moment.
    // Without a cookie the header is left out.
    if (const auto cookie = YVLoginCookieManager::getCookieString(); cookie && !cookie->empty())
        request.setValue(*cookie, YVRequest::HeaderField{"Cookie"});
    return request;
}

void YVUploadSession::process()
{
    // A part stopped before its turn neither connects nor reports.
    if (stopRequested_)
        return;
    YVError error;
    if (!start(&error)) {
        // Nothing was sent: the part still reports, so its manager is never left waiting.
        if (!stopRequested_)
            fail(nullptr, error);
        // Also covers a stop during start(), where fail() is not called and so does not close.
        closeConnection();
        return;
    }
    runLoop();
    closeConnection();
}

bool YVUploadSession::start(YVError* error)
{
    // Each session opens the file for itself, so parts running side by side share no descriptor.
    mFileHandle.reset(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
    mFileData.clear();
    if (!mFileHandle) {
        YVLogError(YVLogCategoryFileUpload, "cannot open the file of the part upload: {}", std::strerror(errno));
        *error = readError();
        return false;
    }
    if (!headerParams) {
        *error = badAnswerError("the part upload has no parameters");
        return false;
    }
    const auto cmsInfo = YVLoginManager::defaultManager().cmsInfo();
    const auto domain = cmsInfo.find(kServerDomainKey);
    const auto portText = cmsInfo.find(kServerPortKey);
    mainHost = domain == cmsInfo.end() ? std::string() : domain->second;
    const auto port = portText == cmsInfo.end() ? std::nullopt : portOf(portText->second);
    if (mainHost.empty() || !port) {
        *error = YVError::errorWithDomain(YVURLErrorDomain, Code::BadURL, "the login session names no upload server");
        return false;
    }
    {
        std::lock_guard lock(connectMutex_);
        uploadConnect = std::make_unique<YVUploadSessionConnect>(mainHost, *port, this, settings_.connect);
        // stop() sets its flag before it takes this lock, so it either finds the connection and
        // closes it, or its flag is seen here. Without this check a stop that came just before the
        // connection existed would close nothing, and open() would go ahead.
        if (stopRequested_)
            uploadConnect->close();
    }
    // Restarts the manager's idle clock before the connect, which may take long without moving a
    // byte.
    noteActivity();
    if (!uploadConnect->open(error))
        return false;
    // This is the position where the part ends, not the size of the file: startPos 500 and offset
    // 100 give 600, and mUploadedSize runs from 500 to 600. mOffset counts within the loaded
    // block.
    mFileSize = startPos + offset;
    mUploadedSize = startPos;
    mOffset = 0;
    noteActivity();
    return uploadConnect->sendRequest(uploadRequest(mainHost), error);
}

void YVUploadSession::runLoop()
{
    bStart = true;
    // A part of 0 bytes goes straight to the answer; in the loop, loadBlock() would find nothing
    // to read and the part would fail with a read error.
    if (mUploadedSize >= mFileSize)
        uploadFinish();
    while (bStart) {
        YVUploadSessionConnect::Events events;
        const auto waited = uploadConnect->waitForEvents(true, &events);
        // stop() may have cleared the flag during the wait, and then the events no longer matter.
        if (!bStart)
            break;
        if (waited == YVUploadSessionConnect::WaitResult::Closed) {
            bStart = false;
            break;
        }
        if (waited == YVUploadSessionConnect::WaitResult::TimedOut) {
            fail(nullptr,
                 YVError::errorWithDomain(YVURLErrorDomain, Code::TimedOut, "the upload server took no bytes in time"));
            break;
        }
        // Incoming bytes come first, because an early answer can end the part; bStart is therefore
        // tested again before more is written.
        if (events.bytesAvailable)
            uploadConnect->handleBytesAvailable();
        if (bStart && events.spaceAvailable)
            handleSpaceAvailable();
    }
}

bool YVUploadSession::loadBlock()
{
    mFileData.clear();
    mOffset = 0;
    struct stat status
    {
    };
    // Checks the path again for each block: the open descriptor would go on reading a file that
    // has since been deleted or moved away, whereas this makes the part fail.
    if (::stat(filePath.c_str(), &status) != 0)
        return false;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(mFileSize - mUploadedSize, kSocketWriteSize));
    mFileData.resize(length);
    std::size_t filled = 0;
    while (filled < length) {
        // Reads at an absolute position, so a short read simply continues behind the bytes already
        // held. An interrupted read is repeated; an error or the end of the file ends the loop.
        const ssize_t read = ::pread(mFileHandle.get(), mFileData.data() + filled, length - filled,
                                     static_cast<off_t>(mUploadedSize + filled));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        filled += static_cast<std::size_t>(read);
    }
    mFileData.resize(filled);
    // A short block is still sent. If the part covers 500 to 600 but the file now ends at 550, the
    // loads yield 50 bytes in all, then none, and the part fails with a read error.
    return filled > 0;
}

void YVUploadSession::handleSpaceAvailable()
{
    // At the start offset and block size are both 0, so the first call loads the first block.
    if (mOffset >= mFileData.size() && !loadBlock()) {
        fail(nullptr, readError());
        return;
    }
    // Write until the socket is full or the block is sent; a write that takes part of the rest is
    // followed by one offering only the bytes not yet sent.
    while (bStart && mOffset < mFileData.size()) {
        YVError error;
        const std::int64_t written =
            uploadConnect->sendUploadContentsWithBytes(mFileData.data() + mOffset, mFileData.size() - mOffset, &error);
        if (written < 0) {
            failWrite(error);
            return;
        }
        // The socket is full. The block is kept, and mOffset marks where the next event goes on:
        // after 60 of 100 bytes, the next write offers the last 40.
        if (written == 0)
            return;
        // May finish the upload and drop the block, so the loop must test bStart and the block
        // size afresh.
        advance(static_cast<std::uint64_t>(written));
    }
}

void YVUploadSession::advance(std::uint64_t length)
{
    mUploadedSize += length;
    mOffset += length;
    noteActivity();
    if (mOffset >= mFileData.size()) {
        // Gives up the block before the answer is awaited, so a part that only waits does not hold
        // on to file data.
        mFileData.clear();
        mFileData.shrink_to_fit();
        mOffset = 0;
    }
    if (mUploadedSize >= mFileSize) {
        YVLogDebug(YVLogCategoryFileUpload, "part {} sent: {} bytes up to {}", taskNumber, offset, mFileSize);
        // Runs inside the write step; unless a stop came, it clears bStart, which ends both the
        // write loop and runLoop().
        uploadFinish();
    }
}

void YVUploadSession::uploadFinish()
{
    YVError error;
    const auto message = uploadConnect->receiveResponse(&error);
    noteActivity();
    std::shared_ptr<const nlohmann::json> result;
    std::optional<YVError> reportedError;
    if (!message) {
        YVLogWarn(YVLogCategoryFileUpload, "part {} has no answer: {}", taskNumber, error.description());
        reportedError = error;
    } else {
        // The result code is not judged here: any JSON answer goes on without an error, and the
        // manager reads its code.
        result = parsedBody(message->body());
        if (result) {
            YVLogDebug(YVLogCategoryFileUpload, "part {} answered: {}", taskNumber,
                       answerLogText(settings_.uploadPath, *message));
        } else {
            reportedError = badAnswerError("the upload server's answer is not JSON");
            YVLogWarn(YVLogCategoryFileUpload, "part {} answered no JSON: {}", taskNumber,
                      answerLogText(settings_.uploadPath, *message));
        }
    }
    // A stop during the wait closes the connection under the read, so what was read then is not
    // reported as the part's result.
    if (stopRequested_)
        return;
    callbackUpload(result, reportedError);
    bStart = false;
    closeConnection();
}

void YVUploadSession::failWrite(const YVError& error)
{
    // The server may have said why before it stopped taking bytes; read that for the log only.
    YVError readFailure;
    if (const auto message = uploadConnect->receiveResponse(&readFailure))
        YVLogWarn(YVLogCategoryFileUpload, "multi-upload error, response : {}",
                  answerLogText(settings_.uploadPath, *message));
    // Reports the write error, not readFailure, since the failed write is what ended the part.
    fail(nullptr, error);
}

void YVUploadSession::fail(std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error)
{
    // Cleared even after a stop, so that runLoop() ends whether or not a report is made.
    bStart = false;
    if (stopRequested_)
        return;
    callbackUpload(std::move(result), std::move(error));
    closeConnection();
}

void YVUploadSession::parallelUploadResponse(const YVMessage& message)
{
    // Handles an answer that arrives while the part is still being sent; once the part has ended,
    // or with an empty body, it is ignored.
    if (!bStart || message.body().empty())
        return;
    noteActivity();
    const auto ordered = platform::parseOrderedJson(message.body());
    std::optional<std::int64_t> code;
    if (!ordered.is_discarded())
        code = resultCodeOf(ordered);
    YVLogInfo(YVLogCategoryFileUpload, "parallel upload response\nfile: {}\nresponse: {}", filePath,
              answerLogText(settings_.uploadPath, message));
    // An early success does not end the part: sending goes on and uploadFinish() makes the report.
    if (code && *code == 0)
        return;
    // These two codes concern the login as a whole, so the notification goes out besides the
    // failure of this part.
    if (code && (*code == kCookieInvalidCode || *code == kCookieExpiredCode))
        platform::NotificationCenter::defaultCenter().postOnMain(YVRrefreshCookieErrorNotification);
    // Parsed a second time because the delegate takes the plain JSON type, not the ordered one.
    std::shared_ptr<const nlohmann::json> result = parsedBody(message.body());
    // Without a code the answer is not the server's verdict on the session: the part fails, nothing more.
    const YVError error = code.has_value() ? YVError::errorWithDomain(ordered.dump(), code.value_or(0))
                                           : badAnswerError("the upload server answered early without a result code");
    closeConnection();
    fail(std::move(result), error);
}

void YVUploadSession::parallelUploadConnectionFailed(const YVError& error)
{
    // Ignored once the part has ended, so a failure that follows the session's own close is not
    // reported.
    if (bStart)
        fail(nullptr, error);
}

void YVUploadSession::stop()
{
    // Set before the close, because the close can wake the uploading thread, which then has to
    // find the flag to stay silent.
    stopRequested_ = true;
    bStart = false;
    closeConnection();
}

// Several paths call this more than once for the same connection, so close() has to bear
// repetition. The lock keeps it apart from the creation in start().
void YVUploadSession::closeConnection()
{
    std::lock_guard lock(connectMutex_);
    if (uploadConnect)
        uploadConnect->close();
}

void YVUploadSession::noteActivity()
{
    // The delegate is held weakly; when the manager is gone the note is dropped.
    if (const auto delegate = uploadDelegate.lock())
        delegate->uploadActivity(taskNumber);
}

void YVUploadSession::callbackUpload(std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error)
{
    // The atomic exchange lets only the first report through. A second one would be counted by the
    // manager as the report of another part.
    if (reported_.exchange(true))
        return;
    // Captures copies, so the report does not depend on this session still existing. Running
    // elsewhere matters because the last report may run the manager's final callback, which would
    // otherwise keep this part's operation from ending.
    platform::DispatchQueue::global().async([delegate = uploadDelegate, result = std::move(result),
                                             error = std::move(error), taskNumber = taskNumber, startPos = startPos,
                                             finishPos = mUploadedSize] {
        if (error)
            YVLogInfo(YVLogCategoryFileUpload,
                      "parallel upload info, instance id: {}, start_pos: {}, finish_pos: {}, {}, {}", taskNumber,
                      startPos, finishPos, "parallel upload info", error->description());
        if (const auto target = delegate.lock())
            target->uploadCallBack(result, taskNumber, error);
    });
}
