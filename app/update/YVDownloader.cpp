/*
 * Fetches a package and then its signature, one after the other, and tells the delegate of success
 * only when both are stored. A failure of either transfer ends up in failed(), which starts the
 * whole pair again from the backup link or cleans up and reports. The callbacks hold the
 * downloader weakly, so once its owner lets go of it, later results are ignored. The cache path
 * and the highest progress seen are shared by all attempts.
 */
#include "app/update/YVDownloader.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/update/YVInstaller.h"
#include "platform/files/UserDefaultsFile.h"
#include "platform/files/XdgPaths.h"
#include "platform/http/HttpTransport.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

constexpr std::chrono::milliseconds kUpdateIdleTimeout{std::chrono::seconds(60)};

// What made a transfer fail, for the log and the delegate.
std::string transferError(const platform::HttpResult& result)
{
    // A transport error comes first; without one the status is the reason, such as "HTTP status
    // 404".
    if (result.error)
        return result.error->description;
    return "HTTP status " + std::to_string(result.response.status);
}

bool transferSucceeded(const platform::HttpResult& result)
{
    // A request that went through can still carry a status such as 404, whose body is no package.
    return result.ok() && result.response.isSuccessStatus();
}

void removeQuietly(const std::string& path)
{
    // The error code overload does not throw, and a missing file is the normal case on a first
    // download.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

std::shared_ptr<YVDownloader> YVDownloader::create(std::string pkgUrl, std::string backUrl)
{
    // weak_from_this() needs a shared_ptr as owner. An instance made without one would give its
    // callbacks an empty pointer, and they would do nothing.
    return std::make_shared<YVDownloader>(Private{}, std::move(pkgUrl), std::move(backUrl));
}

YVDownloader::YVDownloader(Private, std::string pkgUrl, std::string backUrl) : pkgUrl_(std::move(pkgUrl))
{
    // An empty or identical backup link leaves pkgUrl2_ unset, which failed() takes as "no second
    // attempt".
    if (!backUrl.empty() && backUrl != pkgUrl_)
        pkgUrl2_ = std::move(backUrl);
}

const std::string& YVDownloader::pkgCachePath()
{
    if (pkgCachePath_.empty()) {
        const std::filesystem::path folder = std::filesystem::path(platform::xdg::cacheHome()) /
                                             platform::UserDefaultsFile::kBundleIdentifier / "Updater";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // The package waits here until it is checked; nobody else needs to see it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        if (error)
            YVLogError(YVLogCategoryUpgrade, "YVDownloader: {}", "cannot prepare " + folder.string());
        // Stored even after an error above, so this object prepares the folder only once.
        pkgCachePath_ = (folder / (YVDevice::sharedDevice().appName() + ".deb")).string();
    }
    return pkgCachePath_;
}

std::string YVDownloader::signatureUrlFor(const std::string& url)
{
    return url + ".sig";
}

void YVDownloader::startDownload()
{
    downloadWithUrl(pkgUrl_);
}

void YVDownloader::downloadWithUrl(const std::string& url)
{
    YVLogInfo(YVLogCategoryUpgrade, "YVDownloader: {}", "start download package:" + url);
    const std::string path = pkgCachePath();
    // Both old files go before the transfer starts, so a signature from an earlier download cannot
    // end up beside a new package.
    removeQuietly(path);
    removeQuietly(YVInstaller::signaturePathFor(path));
    // Starting at -1 lets a first report of 0 bytes through. The reset also matters for the backup
    // link: if the main link broke off at 500 bytes, the second attempt's reports up to 500 would
    // otherwise be dropped.
    highestDone_ = -1;

    platform::HttpRequest request;
    request.url = url;
    request.download = platform::HttpDownload{path};
    request.idleTimeout = kUpdateIdleTimeout;
    request.description = kTaskDescription;
    std::weak_ptr<YVDownloader> weak = weak_from_this();
    request.downloadProgress = [weak](std::int64_t done, std::int64_t total) {
        if (auto self = weak.lock())
            self->reportProgress(done, total);
    };
    // The link travels with the callback because failed() decides by it whether the backup is
    // still to be tried.
    platform::HttpTransport::shared().start(std::move(request), nullptr, [weak, url](platform::HttpResult result) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!transferSucceeded(result))
            self->failed(url, transferError(result));
        else
            self->downloadSignature(url);
    });
}

// The signature comes from the same link as the package, so a missing signature counts as a
// failure of that link, and the backup then supplies both files anew.
void YVDownloader::downloadSignature(const std::string& url)
{
    platform::HttpRequest request;
    request.url = signatureUrlFor(url);
    request.download = platform::HttpDownload{YVInstaller::signaturePathFor(pkgCachePath())};
    request.idleTimeout = kUpdateIdleTimeout;
    request.description = kTaskDescription;
    std::weak_ptr<YVDownloader> weak = weak_from_this();
    platform::HttpTransport::shared().start(std::move(request), nullptr, [weak, url](platform::HttpResult result) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!transferSucceeded(result)) {
            self->failed(url, "signature: " + transferError(result));
            return;
        }
        YVLogInfo(YVLogCategoryUpgrade, "YVDownloader: {}", "download package success");
        if (auto delegate = self->delegate())
            delegate->downloaderDidFinishDownload(*self, self->pkgCachePath());
    });
}

void YVDownloader::failed(const std::string& url, const std::string& error)
{
    // Only a failure of the main link leads to the backup. The backup always differs from it, so a
    // second failure falls through to the final report and the two cannot alternate forever.
    if (url == pkgUrl_ && pkgUrl2_) {
        YVLogInfo(YVLogCategoryUpgrade,
                  "YVDownloader: download pkg failed with error: {}\nstart download backup url: {}", error, *pkgUrl2_);
        downloadWithUrl(*pkgUrl2_);
        return;
    }
    // Whatever a broken transfer left behind is removed before the delegate hears of the failure.
    removeQuietly(pkgCachePath());
    removeQuietly(YVInstaller::signaturePathFor(pkgCachePath()));
    YVLogError(YVLogCategoryUpgrade, "YVDownloader: {}", "download package failed:" + error);
    if (auto delegate = this->delegate())
        delegate->downloaderDidDownloadFailed(*this, error);
}

// Reports only progress that moves forward.
void YVDownloader::reportProgress(std::int64_t done, std::int64_t total)
{
    // Reports without a known total are dropped, as no share can be worked out from them. With a
    // total of 300, the reports 100, 250, 200, 300 reach the delegate as 100, 250, 300.
    if (total <= 0 || done <= highestDone_)
        return;
    highestDone_ = done;
    if (auto delegate = this->delegate())
        delegate->downloaderDidDownloadWithProgress(*this, done, total);
}
