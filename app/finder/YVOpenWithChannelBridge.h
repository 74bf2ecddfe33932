#pragma once

#include "app/finder/channel/OpenWithConnector.h"
#include "app/localfolder/YVOpenWithBridge.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The open-with bridge over the local channel: the application's end of the conversation with the
// file-launch helper `yorvi-sync-open`. It starts the helper from beside this program, listens on the
// application's port and answers the helper's requests (login, readiness and pause checks, forbidden
// names, the download of a placeholder the user opened), and tells the helper when a file is local.
//
// The helper's messages are answered one at a time on the main queue; the listener's thread waits for the
// answer, within a bound below the helper's 5 s. Follow-up messages go out on the connector's send queue.
class YVOpenWithChannelBridge final : public YVOpenWithBridge
{
public:
    // Message ids of the channel.
    using enum OpenWithConnector::OpenWithMessageId;

    struct Settings
    {
        // The helper program; empty: "yorvi-sync-open" beside this program's executable.
        std::string helperPath;
        // Arguments after the program name.
        std::vector<std::string> helperArguments;
        // The application's login state (2: logged in); empty: the sync controller's copy.
        std::function<int()> loginStatus;
        // Whether the current sync pass has made its decisions; empty: never ready.
        std::function<bool()> isReadyForSync;
        // YES while the user paused sync; empty: the sync controller's flag.
        std::function<bool()> isSyncEnginePaused;
        // Queues the download for open of a path inside the sync root; empty: nothing is queued (logged).
        std::function<void(const std::string& path)> createDownLoadTaskByOpenWith;
        // The connector; empty: the process's own (OpenWithConnector::sharedInstance).
        std::shared_ptr<OpenWithConnector> connector;
        // How long the listener waits for the main queue's answer.
        std::chrono::milliseconds answerBound{4000};
        // When a failed start of the helper is tried again (once per bridge).
        std::chrono::milliseconds relaunchRetryDelay{2000};
    };

    explicit YVOpenWithChannelBridge(Settings settings);
    ~YVOpenWithChannelBridge() override;
    YVOpenWithChannelBridge(const YVOpenWithChannelBridge&) = delete;
    YVOpenWithChannelBridge& operator=(const YVOpenWithChannelBridge&) = delete;

    // Checks the helper, listens on the application's port, answers the helper's messages from now on and
    // asks a running helper to start again.
    void connectToOpenWith();
    void relaunchOpenWithApplication();
    // The answer to one message of the helper (runs its follow-up sends). Call on the main queue.
    std::string recieveOpenWIthAppMessage(const std::optional<std::string>& text, std::int32_t messageId);
    // The file at the path is local now: the helper may open it, and a program the guard holds may too.
    void fileDownLoadSuccess(const std::string& path) override;
    // The guard's held open of the file is refused, and the user told why.
    void fileDownLoadFailed(const std::string& path, std::int64_t failCode) override;
    void fileTaskEnded(const std::string& path, std::int64_t job) override;
    // The user is logged out or offline: the helper tells the user it cannot open the file.
    void cannotOpenFileForPath(const std::string& text);
    // Starts the helper; a failure is tried once more after 2 s, the first time only.
    bool launchOpenWIthApp();
    // Nothing is copied on Linux: YES when the helper is in place beside this program.
    bool copyOpenWithProcess();

    const std::string& helperPath() const { return settings_.helperPath; }
    OpenWithConnector& connector() { return *settings_.connector; }

    // Makes the process's bridge (once) and installs it as the shared open-with bridge.
    static YVOpenWithChannelBridge& install(Settings settings);

private:
    // Runs the answer on the main queue and waits for it within the bound; the empty text when it did not
    // come in time (the request is then dropped, not run late).
    std::string answerOnMainQueue(const std::optional<std::string>& text, std::int32_t messageId);
    std::string answerOpenRequest(const std::string& text);
    bool startHelper(const char* failureLine);
    int loginStatus() const;
    bool isReadyForSync() const;
    bool isSyncEnginePaused() const;
    void send(const std::string& text, std::int32_t messageId);

    Settings settings_;
    std::atomic<bool> retriedLaunch_{false};
    // Blocks posted to the main queue and the retry timer check it: they do nothing once the bridge is gone.
    std::shared_ptr<YVOpenWithChannelBridge*> alive_;
};
