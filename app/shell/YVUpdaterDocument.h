#pragma once

// The update window's model: it runs one YVUpdater and shows its progress (status line, explanation, progress
// bar and percentage). A finished installation relaunches the application; a failed download shows an alert
// and then quits; a failed installation quits at once. Main thread; the updater's reports are posted here.

#include "app/shell/YVDocument.h"
#include "app/update/YVUpdater.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class YVUpdaterDocument : public YVDocument,
                          public YVUpdaterDelegate,
                          public std::enable_shared_from_this<YVUpdaterDocument>
{
public:
    static constexpr const char* kDocumentType = "YVUpdaterDocumentType";

    // What ends the application; the program installs the real ones, tests record.
    struct Actions
    {
        std::function<void()> relaunch;
        std::function<void(const std::string& title, const std::string& message, const std::string& button,
                           std::function<void()> pressed)>
            showAlert;
        std::function<void()> terminate;
    };

    static std::shared_ptr<YVUpdaterDocument> create(std::string downloadLink, std::string backupLink, Actions actions);
    YVUpdaterDocument(std::string downloadLink, std::string backupLink, Actions actions);

    // The window is ready: texts set, the update started.
    void windowControllerDidLoadNib();
    // The window's texts before any progress.
    void loadTexts();

    const std::string& windowTitle() const { return windowTitle_; }
    const std::string& statusText() const { return statusText_; }
    const std::string& descriptionText() const { return descriptionText_; }
    const std::string& progressText() const { return progressText_; }
    std::int64_t progressMaximum() const { return progressMaximum_; }
    std::int64_t progressValue() const { return progressValue_; }
    float downloadPercentage() const { return downloadPercentage_; }
    const std::string& downloadLink() const { return downloadLink_; }
    const std::string& backupLink() const { return backupLink_; }
    // The view redraws when told, and shows and closes the window.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    void setWindowHooks(std::function<void()> show, std::function<void()> close)
    {
        showHook_ = std::move(show);
        closeHook_ = std::move(close);
    }

    // Main thread: a progress report; only a higher percentage is shown.
    void showProgress(std::int64_t completed, std::int64_t total);

    void updaterDidDownloadWithProgress(YVUpdater&, std::int64_t completed, std::int64_t total) override;
    void updaterDidStartInstall(YVUpdater&, const std::string& packagePath) override;
    void updaterDidFinishInstall(YVUpdater&, const std::string& packagePath) override;
    void updaterDidFailed(YVUpdater&, int code, const std::string& description) override;

protected:
    void showWindow() override
    {
        if (showHook_)
            showHook_();
    }
    void closeWindow() override
    {
        if (closeHook_)
            closeHook_();
    }

private:
    void onMain(std::function<void(YVUpdaterDocument&)> block);
    void notifyChanged();

    std::string downloadLink_;
    std::string backupLink_;
    Actions actions_;
    std::shared_ptr<YVUpdater> updater_;
    std::function<void()> changed_;
    std::function<void()> showHook_;
    std::function<void()> closeHook_;
    std::string windowTitle_;
    std::string statusText_;
    std::string descriptionText_;
    std::string progressText_;
    std::int64_t progressMaximum_ = 100;
    std::int64_t progressValue_ = 0;
    float downloadPercentage_ = 0;
};
