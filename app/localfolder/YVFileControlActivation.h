#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Turns the guard daemon on from the application: the root helper "yorvi-sync-guard-setup" enables and
// starts its unit ("enable") or restarts a running guard that is older than the application ("replace").
// A user who is not root is asked through pkexec, whose polkit prompt is the approval step; root runs the
// helper itself. The outcome goes to the optional completion block, once, and within 10 s: a prompt still
// open then counts as no approval yet, and its later end only connects the link.
//
// Threads: the request runs on the global queue; the block is called there. The block and the answered
// flag sit behind one mutex shared with the request.
class YVFileControlActivation
{
public:
    using Block = std::function<void(bool)>;

    enum class ReplaceAction { cancel = 0, replace = 1 };

    struct Settings
    {
        // The installed helper; empty means the one installed with the application.
        std::string helperPath;
        // Asks the user's approval and runs the helper as root.
        std::string approvalProgram = "pkexec";
        // Root needs no approval: it runs the helper itself.
        bool runsAsRoot;
        // The application's version; empty means YVDevice's appVersion.
        std::string appVersion;
        // The block's answer comes no later than this.
        std::chrono::milliseconds answerWithin{9500};
        // How long the helper (and the prompt before it) may take in all.
        std::chrono::milliseconds helperTimeout{std::chrono::minutes(2)};
        // Starts the request at construction.
        bool startAtOnce = true;

        Settings();
    };

    // The user default that marks that the approval step has happened once before.
    static constexpr const char* kAlertPopupKey = "system extension alert popup";
    // pkexec's exit statuses for a refused or dismissed prompt.
    static constexpr int kApprovalRefused = 126;
    static constexpr int kApprovalFailed = 127;

    YVFileControlActivation();
    explicit YVFileControlActivation(Settings settings);
    ~YVFileControlActivation();
    YVFileControlActivation(const YVFileControlActivation&) = delete;
    YVFileControlActivation& operator=(const YVFileControlActivation&) = delete;

    void setBlock(Block block);
    bool hasBlock() const;

    // Submits the request on the global queue.
    void setupSystemExtensionRequest();

    // What the request does with its outcome (the steps of the request, public for the shell's tests).
    void requestDidFailWithError(const std::string& error);
    void requestDidFinishWithResult(long result);
    ReplaceAction actionForReplacingExtension(const std::optional<std::string>& installedVersion);
    void requestNeedsUserApproval();

    // Replace when the guard does not run or runs an older version than the application; "2.1" equals "2.1.0".
    static ReplaceAction replaceAction(bool running, const std::optional<std::string>& installedVersion,
                                       const std::string& appVersion);
    // The guard runs: its unit's ActiveState over the system bus; without a system bus, a process whose
    // program has exactly the guard's name.
    static bool isSystemExtensionRunning();

private:
    struct State;
    explicit YVFileControlActivation(std::shared_ptr<State> state);
    static void runRequest(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
