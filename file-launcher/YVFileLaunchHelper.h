#pragma once

#include "app/finder/channel/OpenWithConnector.h"
#include "platform/core/NotificationCenter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class Clock;
class DispatchQueue;
class ScheduledCall;
} // namespace platform

// The file-launch helper's state and steps, without Qt. Files the user opens with the helper are asked of
// the application over the open-with channel; once the application reports a file local (102), it opens
// with its usual application. Files that are not placeholders open at once.
//
// Threads: the channel's handler runs on the listener's thread, the launch steps and opened files on the
// program's main thread, the cached files' hand-on on the clock's timer. Everything but `openUrls_` sits
// behind `mutex_`; `openUrls_` belongs to the serial queue "com.handleUrls.queue".
class YVFileLaunchHelper
{
public:
    // The channel's message ids.
    using OpenWithAction = OpenWithConnector::OpenWithMessageId;
    using enum OpenWithConnector::OpenWithMessageId;

    static constexpr const char* kHandleUrlsQueueLabel = "com.handleUrls.queue";
    static constexpr const char* kReplyOpenWith = "open with";
    static constexpr const char* kReplyNotFound = "not find file";
    static constexpr const char* kReplyRelaunchFailed = "openwith relaunch";
    static constexpr const char* kLaunchedText = "launched";
    static constexpr const char* kRequestOpenFilesText = "requestOpenfiles";
    static constexpr std::chrono::milliseconds kCachedURLsDelay{200};
    static constexpr std::chrono::milliseconds kAlertWindow{1500};

    struct Settings
    {
        // The helper's connector (helper role).
        std::shared_ptr<OpenWithConnector> connector;
        // Time of the throttles and the cached files' delay; null: the process's clock.
        platform::Clock* clock = nullptr;
        // Shows an alert (title, message), without waiting for it.
        std::function<void(const std::string& title, const std::string& message)> presentAlert;
        // Opens a local file with its usual application.
        std::function<void(const std::string& path)> openFile;
        // Whether the path is a placeholder; empty: the placeholder mark, read without following a link.
        std::function<bool(const std::string& path)> isPlaceholder;
        // Replaces the process with a fresh run of the executable; returns only when that failed.
        std::function<void(const std::string& executable)> relaunchSelf;
        // The installed executable, kept from start.
        std::string executablePath;
        // Language of the alerts ("en", "ja", ...).
        std::string language = "en";
    };

    explicit YVFileLaunchHelper(Settings settings);
    ~YVFileLaunchHelper();
    YVFileLaunchHelper(const YVFileLaunchHelper&) = delete;
    YVFileLaunchHelper& operator=(const YVFileLaunchHelper&) = delete;

    // Observes the connector's alert notice, listens on the helper's port and takes the application's
    // messages from now on.
    void applicationWillFinishLaunching();
    // Says "launched"; files opened before now are handed on 0.2 s later.
    void applicationDidFinishLaunching();
    // Releases the port.
    void applicationWillTerminate();
    // The user opened these files with the helper (absolute paths).
    void openURLs(const std::vector<std::string>& paths);
    // The reply to one message of the application (or of a later instance of the helper).
    std::string handleOpenWithHostMessage(const std::optional<std::string>& text, std::int32_t messageId);
    // The connector could not reach the application.
    void showAlert();

    bool hasLaunched() const;
    // Waits until the queued work of the files and the connector's sends have run.
    bool waitUntilIdle(std::chrono::milliseconds bound);

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    void openFileURLs(const std::vector<std::string>& paths);
    void sendPendingOpenRequests();
    void sendCachedURLs();
    void requestOpen(const std::string& path);
    void openRequestedFile(const std::string& text);
    std::string openHandedOverFiles(const std::string& text);
    void showNoNetworkAlert();
    void showSyncPausedAlert();
    void showThrottledAlert(std::optional<SteadyTime>& previous, const char* key);
    void showAlertWithKey(const char* key);
    bool isPlaceholder(const std::string& path) const;
    platform::Clock& clock() const;

    Settings settings_;
    std::shared_ptr<platform::DispatchQueue> handleUrlsQueue_;
    std::deque<std::string> openUrls_; // on handleUrlsQueue_ only
    mutable std::mutex mutex_;
    bool hasLaunched_ = false;
    // NFD paths asked of the application and not yet reported local.
    std::unordered_map<std::string, int> haveOpenedFiles_;
    std::vector<std::string> cachedURLs_;
    // Last request of each throttled alert, on a steady clock: a clock set back silences nothing.
    std::optional<SteadyTime> prePauseAlertTime_;
    std::optional<SteadyTime> preAlertTime_;
    std::shared_ptr<platform::ScheduledCall> cachedURLsCall_;
    platform::NotificationToken alertObserver_;
    // Blocks queued elsewhere check it: they do nothing once the helper is gone.
    std::shared_ptr<YVFileLaunchHelper*> alive_;
};
