/*
 * Joins a downloader and the installer into one update: start begins the download, its completion
 * callback runs the installation on the same thread, and the delegate hears the outcome. The
 * delegate is held weakly and locked anew for each call, so it may disappear even during an
 * installation without stopping the update.
 */
#include "app/update/YVUpdater.h"

#include "app/update/YVInstaller.h"

#include <filesystem>
#include <system_error>

std::shared_ptr<YVUpdater> YVUpdater::create(std::string pkgUrl, std::string backUrl)
{
    auto updater = std::make_shared<YVUpdater>(Private{}, std::move(pkgUrl), std::move(backUrl));
    // Registration waits until make_shared has returned, because no shared_ptr to the updater
    // exists inside its constructor.
    updater->downloader_->setDelegate(updater);
    return updater;
}

YVUpdater::YVUpdater(Private, std::string pkgUrl, std::string backUrl)
    : downloader_(YVDownloader::create(std::move(pkgUrl), std::move(backUrl)))
{
}

void YVUpdater::start()
{
    downloader_->startDownload();
}

void YVUpdater::installPackge(const std::string& packagePath)
{
    if (auto d = delegate())
        d->updaterDidStartInstall(*this, packagePath);
    const bool installed = YVInstaller::installPakage(packagePath);
    // Removal follows success and failure alike; an error here, such as a missing signature file,
    // does not change the reported result.
    std::error_code ignored;
    std::filesystem::remove(packagePath, ignored);
    std::filesystem::remove(YVInstaller::signaturePathFor(packagePath), ignored);
    if (auto d = delegate()) {
        if (installed)
            d->updaterDidFinishInstall(*this, packagePath);
        else
            d->updaterDidFailed(*this, kInstallFailed, kInstallFailedDomain);
    }
}

void YVUpdater::downloaderDidDownloadWithProgress(YVDownloader&, std::int64_t completed, std::int64_t total)
{
    if (auto d = delegate())
        d->updaterDidDownloadWithProgress(*this, completed, total);
}

void YVUpdater::downloaderDidFinishDownload(YVDownloader&, const std::string& packagePath)
{
    installPackge(packagePath);
    if (auto d = delegate())
        d->updaterDidFinishDownload(*this, packagePath);
}

void YVUpdater::downloaderDidDownloadFailed(YVDownloader&, const std::string&)
{
    if (auto d = delegate())
        d->updaterDidFailed(*this, kDownloadFailed, kDownloadFailedDomain);
}
