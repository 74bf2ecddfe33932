/*
 * Packs a user's folder into a zip and sends it to the log storage, falling back to single log
 * files when packing fails. beginUploadLogs claims the one upload slot and packs on the caller's
 * thread; startUpload then queues a job per file and, behind them, finishUpload, which reads the
 * failure flag the jobs set and calls the stored callback. The mutex guards the two flags and both
 * callbacks, which the caller's thread and the upload queue share. Callbacks have to be set before
 * the upload they are meant for ends.
 */
#include "app/logging/reporting/YVSendLogChainManager.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

#include "platform/core/LoadedLibrary.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpTransport.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {

// Used for the log text; the lookup goes by the cookie type in regionCookie.
constexpr const char* kRegionCookie = "PEMRA_RE_LOC";
constexpr const char* kClientKind = "MacDrive-PC";

std::string formatTime(const std::tm& time, const char* format)
{
    // strftime leaves the buffer unspecified when the text does not fit; the longest format used
    // here gives 14 digits, well within 32.
    char text[32] = {};
    std::strftime(text, sizeof text, format, &time);
    return text;
}

std::tm localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads.
    localtime_r(&now, &local);
    return local;
}

bool hasExtension(const std::filesystem::path& path, std::initializer_list<const char*> extensions)
{
    // The comparison is exact and sees the last suffix alone: "a.log" matches ".log", "a.LOG" and
    // "a.log.1" do not.
    const auto extension = path.extension().string();
    for (const char* wanted : extensions)
        if (extension == wanted)
            return true;
    return false;
}

bool isDatabaseSideFile(const std::filesystem::path& path)
{
    // The whole name is tested, since the marker is a tail of the extension: "x.db-wal" has the
    // extension ".db-wal".
    const auto name = path.filename().string();
    return name.ends_with("-wal") || name.ends_with("-shm");
}

std::optional<std::string> regionCookie()
{
    return YVLoginCookieManager::cookieForType(YVCookieTypePemraReLoc);
}

std::string encodedFileName(const std::string& fileName)
{
    // Composing first gives a name one escaped form, however its accents were stored.
    return YVStringAdditions::URLEncodedString(YVUnicodeText::precomposed(fileName));
}

// The archive library is opened on the first log upload, which few runs make: a linked library costs every
// start its loading and pages.
struct ZipCalls
{
    // decltype takes the signatures from zip.h without referring to the functions, so the program
    // needs no link to the library.
    decltype(&zip_open) open = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_source_file) sourceFile = nullptr;
    decltype(&zip_source_free) sourceFree = nullptr;
    decltype(&zip_file_add) fileAdd = nullptr;
    decltype(&zip_close) close = nullptr;

    // Found by loadedCalls<ZipCalls>(); none when the library or a call is missing.
    static std::optional<ZipCalls> load()
    {
        // Static, because the pointers handed out lead into the library and need it to stay
        // loaded.
        static platform::LoadedLibrary library("libzip.so.4");
        ZipCalls calls;
        if (!library.find("zip_open", calls.open) || !library.find("zip_discard", calls.discard) ||
            !library.find("zip_source_file", calls.sourceFile) || !library.find("zip_source_free", calls.sourceFree) ||
            !library.find("zip_file_add", calls.fileAdd) || !library.find("zip_close", calls.close)) {
            YVLogError(YVLogCategoryUploadLog, "the archive library cannot be loaded: {}", library.error());
            return std::nullopt;
        }
        return calls;
    }
};

} // namespace

YVSendLogChainManager& YVSendLogChainManager::shareLogChain()
{
    // The queued jobs hold a bare this, which is why the instance has to last as long as the
    // process.
    static platform::NoDestructor<YVSendLogChainManager> shared;
    return *shared;
}

YVSendLogChainManager::YVSendLogChainManager()
    : uploadQueue_(platform::DispatchQueue::create(kUploadQueueLabel)), uuid_(YVDevice::getUUID())
{
}

void YVSendLogChainManager::setSendSuucessBlock(Block block)
{
    std::lock_guard lock(mutex_);
    sendSuucessBlock_ = std::move(block);
}

void YVSendLogChainManager::setSendFailBlock(Block block)
{
    std::lock_guard lock(mutex_);
    sendFailBlock_ = std::move(block);
}

bool YVSendLogChainManager::isUploading() const
{
    std::lock_guard lock(mutex_);
    return isUploading_;
}

std::filesystem::path YVSendLogChainManager::getTempUploadPath(const std::filesystem::path& folder)
{
    // "/home/u/data" gives "/home/u/DriveLogs.zip": outside the data folder, so packing does not
    // meet its own archive.
    return folder.parent_path() / kArchiveName;
}

bool YVSendLogChainManager::zipLogFolder(const std::filesystem::path& dataFolder,
                                         const std::filesystem::path& userFolder,
                                         const std::filesystem::path& archivePath)
{
    std::error_code error;
    if (!std::filesystem::is_directory(userFolder, error))
        return false;
    const ZipCalls* zip = platform::loadedCalls<ZipCalls>();
    if (zip == nullptr)
        return false;
    int openError = 0;
    // Truncating replaces an archive left by a failed upload. Until the close succeeds, every
    // early return discards the archive through the deleter.
    std::unique_ptr<zip_t, decltype(zip->discard)> archive(
        zip->open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError), zip->discard);
    if (!archive)
        return false;
    std::filesystem::recursive_directory_iterator walk(userFolder, error);
    if (error)
        return false;
    for (const auto& entry : walk) {
        if (!entry.is_regular_file(error) || isDatabaseSideFile(entry.path()))
            continue;
        // With the data folder "/d" the file "/d/logs/42/a.log" is stored as "logs/42/a.log".
        const auto name = entry.path().lexically_relative(dataFolder).generic_string();
        // Start 0 and length -1 take the file whole.
        zip_source_t* source = zip->sourceFile(archive.get(), entry.path().c_str(), 0, -1);
        if (!source)
            return false;
        if (zip->fileAdd(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // A successful add hands the source to the archive; after a failed one it still
            // belongs here.
            zip->sourceFree(source);
            return false;
        }
    }
    // Closing writes the archive; only a close without error counts.
    if (zip->close(archive.get()) != 0)
        return false;
    // A successful zip_close has freed the archive, so the deleter must not run on it; a failed
    // close leaves it to be discarded.
    archive.release();
    return true;
}

std::string YVSendLogChainManager::objectName(const std::string& fileName, const std::string& uuid, std::tm localTime)
{
    std::string name = "Mac_";
    name.append(formatTime(localTime, "%Y%m%d%H%M%S"));
    name.append("_");
    name.append(uuid);
    name.append("_");
    name.append(encodedFileName(fileName));
    return name;
}

std::string YVSendLogChainManager::requestUrl(const std::string& fileName, const std::string& uuid,
                                              const std::string& region, std::tm localTime)
{
    // The region comes from a server cookie: escaped, it can only ever name one path segment.
    std::string url = "https://";
    url.append(YVDeployHosts::kLogStorageHost);
    url.append("/k/wvantor/r/kp-");
    url.append(platform::percentEncode(region));
    url.append("_");
    url.append(formatTime(localTime, "%Y%m%d"));
    url.append("/");
    url.append(kClientKind);
    url.append("/");
    url.append(objectName(fileName, uuid, localTime));
    url.append("?resourceName=");
    url.append(encodedFileName(fileName));
    url.append("&writeMode=overWrite");
    // Last, since the replacement works on the complete address.
    return YVDomainConfig::replaceDomain(url);
}

void YVSendLogChainManager::beginUploadLogs(const std::filesystem::path& logRoot,
                                            const std::filesystem::path& userFolder)
{
    if (logRoot.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (isUploading_)
            return;
        // Test and claim happen under one lock, so of two callers at once only one goes on.
        // finishUpload gives the slot back.
        isUploading_ = true;
        isUploadFailed_ = false;
    }
    const auto dataFolder = logRoot.parent_path();
    const auto archive = getTempUploadPath(dataFolder);
    if (zipLogFolder(dataFolder, userFolder, archive)) {
        startUpload(archive, false);
    } else {
        YVLogError(YVLogCategoryUploadLog, "the log archive could not be made; sending the log files one by one");
        startUpload(userFolder, true);
    }
}

void YVSendLogChainManager::startUpload(const std::filesystem::path& path, bool isFolder)
{
    if (isFolder) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator walk(path, error);
        for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
            const auto file = walk->path();
            if (hasExtension(file, {".log"}) && walk->is_regular_file(error))
                uploadQueue_->async([this, file] { uploadFile(file); });
        }
    } else {
        uploadQueue_->async([this, path] { uploadFile(path); });
    }
    // After every job: the serial queue runs them in order.
    uploadQueue_->async([this, path, isFolder] { finishUpload(path, isFolder); });
}

void YVSendLogChainManager::finishUpload(const std::filesystem::path& path, bool isFolder)
{
    // The callback is copied under the lock and called after it: it may set new callbacks or start
    // the next upload, which take the same mutex.
    Block report;
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        isUploading_ = false;
        failed = isUploadFailed_;
        report = failed ? sendFailBlock_ : sendSuucessBlock_;
    }
    // A sent archive is removed before the report, so whoever hears of the success finds it gone.
    if (!failed && !isFolder) {
        std::error_code error;
        if (!std::filesystem::remove(path, error) || error)
            YVLogError(YVLogCategoryUploadLog, "remove file failed!\npath: {}\nerror: {}", path.string(),
                       error ? error.message() : std::string("no such file"));
    }
    if (report)
        report();
}

void YVSendLogChainManager::uploadFile(const std::filesystem::path& path)
{
    if (!hasExtension(path, {".log", ".zip"}))
        return;
    // One failed file fails the whole run; a later success does not clear the flag.
    const auto markFailed = [this] {
        std::lock_guard lock(mutex_);
        isUploadFailed_ = true;
    };
    const auto region = regionCookie();
    if (!region) {
        // Without the region the storage cannot be named: the upload fails and the archive stays.
        YVLogError(YVLogCategoryUploadLog, "upload log failed, result: no {} cookie", kRegionCookie);
        markFailed();
        return;
    }
    // One time serves both the day in the folder part and the seconds in the object name, so they
    // agree even across midnight.
    const auto now = localNow();
    const auto fileName = path.filename().string();
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Put;
    request.url = requestUrl(fileName, uuid_, *region, now);
    // Cut at the query, and taken before the request is moved away.
    const auto downloadUrl = request.url.substr(0, request.url.find('?'));
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Cookie", YVLoginCookieManager::getCookieString().value_or(""));
    request.body = platform::HttpBody::file(path, "application/json");
    request.idleTimeout = kRequestTimeout;
    request.description = "log upload";
    const auto result = platform::HttpTransport::shared().perform(std::move(request), {}, kUploadBound);

    // A failed transfer becomes a null value, which the object test turns away together with an
    // answer that is no object.
    const auto answer = result.ok() ? platform::parseJson(result.response.body) : nlohmann::json();
    if (!answer.is_object()) {
        markFailed();
        return;
    }
    const auto code = answer.find("code");
    // Success takes the integer 0 under "code"; a missing code, "0" as text or 0.0 counts as a
    // failure.
    if (code != answer.end() && code->is_number_integer() && code->get<std::int64_t>() == 0) {
        YVLogInfo(YVLogCategoryUploadLog, "downLoadUrl: {}", downloadUrl);
        return;
    }
    YVLogError(YVLogCategoryUploadLog, "upload log failed, result:{}", answer.dump());
    markFailed();
}
