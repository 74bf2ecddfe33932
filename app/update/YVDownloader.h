#pragma once

// Downloads an update package and its detached signature ("<link>.sig") into
// "$XDG_CACHE_HOME/<bundle id>/Updater/<appName>.deb" (folder 0700). The backup link is tried once, and only
// when it differs from the main link. Requests use idle time-outs, never a total limit. Callbacks arrive on
// the HTTP client's queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class YVDownloader;

// Every operation is optional.
class YVDownloaderDelegate
{
public:
    virtual ~YVDownloaderDelegate() = default;
    virtual void downloaderDidDownloadWithProgress(YVDownloader&, std::int64_t /*completed*/, std::int64_t /*total*/) {}
    virtual void downloaderDidFinishDownload(YVDownloader&, const std::string& /*packagePath*/) {}
    virtual void downloaderDidDownloadFailed(YVDownloader&, const std::string& /*error*/) {}
};

class YVDownloader : public std::enable_shared_from_this<YVDownloader>
{
public:
    static constexpr const char* kTaskDescription = "YVNoticePkgDownloadTaskDescription";

    static std::shared_ptr<YVDownloader> create(std::string pkgUrl, std::string backUrl);

    void setDelegate(std::weak_ptr<YVDownloaderDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& pkgUrl() const { return pkgUrl_; }
    const std::optional<std::string>& pkgUrl2() const { return pkgUrl2_; }
    // Worked out (and the folder made) on first use, then kept.
    const std::string& pkgCachePath();
    static std::string signatureUrlFor(const std::string& url);

    void startDownload();
    void downloadWithUrl(const std::string& url);

    struct Private
    {
    };
    YVDownloader(Private, std::string pkgUrl, std::string backUrl);

private:
    void downloadSignature(const std::string& url);
    void failed(const std::string& url, const std::string& error);
    void reportProgress(std::int64_t done, std::int64_t total);
    std::shared_ptr<YVDownloaderDelegate> delegate() const { return delegate_.lock(); }

    std::string pkgUrl_;
    std::optional<std::string> pkgUrl2_;
    std::weak_ptr<YVDownloaderDelegate> delegate_;
    std::string pkgCachePath_;
    std::int64_t highestDone_ = -1;
};
