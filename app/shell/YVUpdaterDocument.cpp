/*
 * Starts a single updater once the window has loaded and turns its reports into window text,
 * progress values and the closing actions. The delegate methods write their log line where they
 * are called, then hand the state change to the main queue through onMain. Changes to the shown
 * fields end in notifyChanged, which tells the view to redraw.
 */
#include "app/shell/YVUpdaterDocument.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/shell/YVNoticeText.h"
#include "platform/core/MainQueue.h"

#include <fmt/format.h>

// A shared_ptr has to own the document: without one weak_from_this() is empty, and onMain would
// drop each report.
std::shared_ptr<YVUpdaterDocument> YVUpdaterDocument::create(std::string downloadLink, std::string backupLink,
                                                             Actions actions)
{
    return std::make_shared<YVUpdaterDocument>(std::move(downloadLink), std::move(backupLink), std::move(actions));
}

YVUpdaterDocument::YVUpdaterDocument(std::string downloadLink, std::string backupLink, Actions actions)
    : YVDocument(kDocumentType), downloadLink_(std::move(downloadLink)), backupLink_(std::move(backupLink)),
      actions_(std::move(actions))
{
}

void YVUpdaterDocument::windowControllerDidLoadNib()
{
    loadTexts();
    updater_ = YVUpdater::create(downloadLink_, backupLink_);
    // Set before start() so that the first report already has a receiver. The document owns the
    // updater, so it passes itself weakly to avoid an ownership cycle.
    updater_->setDelegate(weak_from_this());
    updater_->start();
}

void YVUpdaterDocument::loadTexts()
{
    windowTitle_ = YVNoticeText::text("updateTitle");
    statusText_ = YVNoticeText::text("Downloading update...");
    descriptionText_ = YVNoticeText::text("YVUpdaterDocument update status description label");
    progressText_.clear();
    notifyChanged();
}

void YVUpdaterDocument::onMain(std::function<void(YVUpdaterDocument&)> block)
{
    std::weak_ptr<YVUpdaterDocument> weak = weak_from_this();
    platform::MainQueue::shared().post([weak, block = std::move(block)] {
        // A block still queued when the document is gone does nothing; otherwise the lock keeps
        // the document alive while the block runs.
        if (auto self = weak.lock())
            block(*self);
    });
}

void YVUpdaterDocument::notifyChanged()
{
    if (changed_)
        changed_();
}

void YVUpdaterDocument::showProgress(std::int64_t completed, std::int64_t total)
{
    // Without a positive total there is no percentage to compute, and zero would be a divisor.
    if (total <= 0)
        return;
    const float percentage = static_cast<float>(completed) / static_cast<float>(total) * 100.0f;
    // Late or repeated reports cannot move the bar back. A first report of 0 bytes is dropped too,
    // as the stored percentage starts at 0.
    if (percentage <= downloadPercentage_)
        return;
    progressMaximum_ = total;
    progressValue_ = completed;
    // The cast cuts off the fraction: 999 of 1000 bytes shows "99%".
    progressText_ = fmt::format("{}%", static_cast<int>(percentage));
    downloadPercentage_ = percentage;
    notifyChanged();
}

void YVUpdaterDocument::updaterDidDownloadWithProgress(YVUpdater&, std::int64_t completed, std::int64_t total)
{
    onMain([completed, total](YVUpdaterDocument& self) { self.showProgress(completed, total); });
}

void YVUpdaterDocument::updaterDidStartInstall(YVUpdater&, const std::string& packagePath)
{
    YVLogInfo(YVLogCategoryUpgrade, "start install: {}", packagePath);
    onMain([](YVUpdaterDocument& self) {
        self.statusText_ = YVNoticeText::text("Installing update...");
        self.notifyChanged();
    });
}

void YVUpdaterDocument::updaterDidFinishInstall(YVUpdater&, const std::string& packagePath)
{
    YVLogInfo(YVLogCategoryUpgrade, "install finish: {}", packagePath);
    onMain([](YVUpdaterDocument& self) {
        if (self.actions_.relaunch)
            self.actions_.relaunch();
    });
}

void YVUpdaterDocument::updaterDidFailed(YVUpdater&, int code, const std::string& description)
{
    YVLogError(YVLogCategoryUpgrade, "update failed with message:{}", description);
    onMain([code](YVUpdaterDocument& self) {
        // Copied so that the alert's button can still quit after this document is gone.
        auto terminate = self.actions_.terminate;
        // Other failure codes, or a missing showAlert, fall through to quitting at once.
        if (code == YVUpdater::kDownloadFailed && self.actions_.showAlert) {
            self.actions_.showAlert(YVDevice::sharedDevice().localizedProductName(),
                                    YVNoticeText::text("no internet, cannot run"), YVNoticeText::text("ok btn title"),
                                    [terminate] {
                                        if (terminate)
                                            terminate();
                                    });
            return;
        }
        if (terminate)
            terminate();
    });
}
