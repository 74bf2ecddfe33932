#pragma once

// One update: downloads the package (YVDownloader), installs it (YVInstaller) and tells its delegate how it
// went. The package and its signature are removed after every install attempt. Callbacks arrive on the HTTP
// client's queue; the installation runs there too and blocks it until it ends.

#include "app/update/YVDownloader.h"

#include <cstdint>
#include <memory>
#include <string>

class YVUpdater;

// Every operation is optional.
class YVUpdaterDelegate
{
public:
    virtual ~YVUpdaterDelegate() = default;
    virtual void updaterDidDownloadWithProgress(YVUpdater&, std::int64_t /*completed*/, std::int64_t /*total*/) {}
    virtual void updaterDidFinishDownload(YVUpdater&, const std::string& /*packagePath*/) {}
    virtual void updaterDidStartInstall(YVUpdater&, const std::string& /*packagePath*/) {}
    virtual void updaterDidFinishInstall(YVUpdater&, const std::string& /*packagePath*/) {}
    virtual void updaterDidFailed(YVUpdater&, int /*code*/, const std::string& /*description*/) {}
};

class YVUpdater : public YVDownloaderDelegate, public std::enable_shared_from_this<YVUpdater>
{
public:
    static constexpr int kDownloadFailed = -1000;
    static constexpr int kInstallFailed = -999;
    static constexpr const char* kDownloadFailedDomain = "download pkg failed";
    static constexpr const char* kInstallFailedDomain = "install pkg failed";

    static std::shared_ptr<YVUpdater> create(std::string pkgUrl, std::string backUrl);

    void setDelegate(std::weak_ptr<YVUpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    YVDownloader& downloader() { return *downloader_; }
    void start();
    void installPackge(const std::string& packagePath);

    void downloaderDidDownloadWithProgress(YVDownloader&, std::int64_t completed, std::int64_t total) override;
    void downloaderDidFinishDownload(YVDownloader&, const std::string& packagePath) override;
    void downloaderDidDownloadFailed(YVDownloader&, const std::string& error) override;

    struct Private
    {
    };
    YVUpdater(Private, std::string pkgUrl, std::string backUrl);

private:
    std::shared_ptr<YVUpdaterDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<YVUpdaterDelegate> delegate_;
    std::shared_ptr<YVDownloader> downloader_;
};
