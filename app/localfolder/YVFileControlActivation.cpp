/*
 * Decides whether the guard daemon has to be enabled, replaced or left alone, runs the root helper
 * for the first two and reports one outcome to the caller's block. A request is queued together
 * with a timer, and whichever answers first wins through the `answered` flag. The request checks
 * the unit, asks a running guard for its version over the link, and ends in the finish or the fail
 * step. Success connects the link before the block hears of it. The object, the request and the
 * timer share one `State`, so the work can outlive the object that started it.
 */
#include "app/localfolder/YVFileControlActivation.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPublicMethod.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/SystemUnit.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

constexpr auto kUnitQuestionTimeout = std::chrono::milliseconds(800);

} // namespace

// `settings` is read without the lock: the constructor fills it in before it queues a request, and
// nothing here writes it afterwards.
struct YVFileControlActivation::State
{
    explicit State(Settings value) : settings(std::move(value)) {}

    // Calls the block once; later answers are dropped.
    void answer(bool success)
    {
        // The block is copied out and called after the lock is released, so it may itself call
        // setBlock() or hasBlock() without deadlocking on the mutex.
        Block callee;
        {
            std::lock_guard lock(mutex);
            if (answered)
                return;
            // Set even when no block is installed: a block that arrives after the answer is not
            // called for that request.
            answered = true;
            callee = block;
        }
        if (callee)
            callee(success);
    }

    Settings settings;
    mutable std::mutex mutex;
    Block block;
    bool answered = false;
};

// The effective user id decides, as it is the one whose rights a started helper gets.
YVFileControlActivation::Settings::Settings() : runsAsRoot(::geteuid() == 0) {}

YVFileControlActivation::YVFileControlActivation() : YVFileControlActivation(Settings{}) {}

YVFileControlActivation::YVFileControlActivation(Settings settings)
    : state_(std::make_shared<State>(std::move(settings)))
{
    // The defaults must be in place before the request starts, because it reads them on another
    // thread.
    if (state_->settings.helperPath.empty())
        state_->settings.helperPath = YV_GUARD_SETUP_HELPER;
    if (state_->settings.appVersion.empty())
        state_->settings.appVersion = YVDevice::sharedDevice().appVersion();
    if (state_->settings.startAtOnce)
        setupSystemExtensionRequest();
}

// Wraps an existing state for runRequest(). It neither fills in defaults nor starts a request, so
// running the steps does not queue another one.
YVFileControlActivation::YVFileControlActivation(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Destruction cancels nothing: queued tasks hold the state and may still call the block, so
// whatever the block captures must live that long.
YVFileControlActivation::~YVFileControlActivation() = default;

void YVFileControlActivation::setBlock(Block block)
{
    std::lock_guard lock(state_->mutex);
    state_->block = std::move(block);
}

bool YVFileControlActivation::hasBlock() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<bool>(state_->block);
}

void YVFileControlActivation::setupSystemExtensionRequest()
{
    {
        std::lock_guard lock(state_->mutex);
        // Re-arms the block for this request; without it, a second request would end with its
        // answer dropped.
        state_->answered = false;
    }
    // The tasks capture the shared state and not `this`, which may be gone by the time they run.
    std::shared_ptr<State> state = state_;
    platform::DispatchQueue::global().async([state] { runRequest(state); });
    // A prompt left open does not keep the block waiting.
    platform::DispatchQueue::global().after(state->settings.answerWithin, [state] {
        bool late = false;
        {
            std::lock_guard lock(state->mutex);
            late = !state->answered;
        }
        if (late)
            YVLogWarn(YVLogCategoryEndpoint, "system extension request still waits for approval");
        state->answer(false);
    });
    YVLogInfo(YVLogCategoryEndpoint, "setupSystemExtensionRequest");
}

// The request: decide between enabling, replacing and keeping the guard, then run the helper (through
// the approval program unless root) and report as the platform's delegate would.
void YVFileControlActivation::runRequest(const std::shared_ptr<State>& state)
{
    YVFileControlActivation steps(state);
    const bool running = isSystemExtensionRunning();
    // Only a running guard is asked, since the question goes over its connection and could only
    // wait in vain otherwise.
    const std::optional<std::string> version =
        running ? YVESConnector::shareInstance().guardVersion() : std::optional<std::string>();
    // Keeping the current guard counts as success: the link is connected and the block gets true,
    // without any prompt.
    if (steps.actionForReplacingExtension(version) == ReplaceAction::cancel) {
        steps.requestDidFinishWithResult(0);
        return;
    }
    const Settings& settings = state->settings;
    std::vector<std::string> arguments;
    // A normal user ends up running "pkexec <helper> replace", while root runs "<helper> replace"
    // directly.
    if (!settings.runsAsRoot)
        arguments.push_back(settings.approvalProgram);
    arguments.push_back(settings.helperPath);
    arguments.push_back(running ? "replace" : "enable");
    platform::ProcessOptions options;
    options.timeout = settings.helperTimeout;
    const platform::ProcessResult result = platform::runProcess(arguments, options);
    if (result.succeeded()) {
        steps.requestDidFinishWithResult(0);
        return;
    }
    // 126 and 127 mean a refusal only when the approval program ran and exited by itself. For root
    // they would be the helper's own statuses, and a run that ended in another way is reported
    // through describe().
    const bool refused = !settings.runsAsRoot && result.end == platform::ProcessResult::End::Exited &&
                         (result.exitStatus == kApprovalRefused || result.exitStatus == kApprovalFailed);
    if (refused)
        steps.requestNeedsUserApproval();
    steps.requestDidFailWithError(refused ? "not approved" : result.describe());
}

void YVFileControlActivation::requestDidFailWithError(const std::string& error)
{
    YVLogError(YVLogCategoryEndpoint, "request load system extension failed: {}", error);
    state_->answer(false);
}

void YVFileControlActivation::requestDidFinishWithResult(long result)
{
    if (result != 0) {
        YVLogError(YVLogCategoryEndpoint, "load system extension failed, didFinishWithResult: {}", result);
        state_->answer(false);
        return;
    }
    YVLogInfo(YVLogCategoryEndpoint, "load system extension success");
    YVESConnector& connector = YVESConnector::shareInstance();
    // Connecting comes before the answer, so the block finds the link already started. The check
    // after it gives the connection up to 0.5 s, but its result does not change the reported
    // success.
    connector.connect();
    connector.isSocketAvailableSync();
    state_->answer(true);
}

YVFileControlActivation::ReplaceAction
YVFileControlActivation::actionForReplacingExtension(const std::optional<std::string>& installedVersion)
{
    const bool running = isSystemExtensionRunning();
    const ReplaceAction action = replaceAction(running, installedVersion, state_->settings.appVersion);
    if (!running)
        YVLogInfo(YVLogCategoryEndpoint, "replace system extension");
    else if (action == ReplaceAction::replace)
        YVLogInfo(YVLogCategoryEndpoint, "replace system extension for update");
    else
        YVLogInfo(YVLogCategoryEndpoint, "cancel replace system extension");
    return action;
}

void YVFileControlActivation::requestNeedsUserApproval()
{
    YVLogInfo(YVLogCategoryEndpoint, "requestNeedsUserApproval: {}", SystemExtensionSupports::SYSTEM_EXTENSION_ID);
    // Only the key's presence counts, not its value. The first refusal just records it; from the
    // second on, the user is offered the security settings.
    if (YVUserDefaults::hasKey(kAlertPopupKey)) {
        if (YVTipsAlert::shared().showOpenPrivateSecuritySettingAlert() == YVTipsAlert::kSecuritySettingAnswerOpen)
            YVCommonTool::openSecurityPrivacySetting();
        return;
    }
    YVUserDefaults::setObject(kAlertPopupKey, "YES");
}

YVFileControlActivation::ReplaceAction
YVFileControlActivation::replaceAction(bool running, const std::optional<std::string>& installedVersion,
                                       const std::string& appVersion)
{
    if (!running)
        return ReplaceAction::replace;
    // A running guard that does not tell its version is taken as current: it is not restarted blindly.
    if (!installedVersion)
        return ReplaceAction::cancel;
    // Application 2.2 with guard 2.1 compares above 0 and replaces; equal versions, or a guard
    // newer than the application, keep the running one.
    return YVPublicMethod::compareVersion(appVersion, *installedVersion) > 0 ? ReplaceAction::replace
                                                                             : ReplaceAction::cancel;
}

bool YVFileControlActivation::isSystemExtensionRunning()
{
    bool running = false;
    // Any state the unit reports is final: "inactive" or "failed" gives false without a look at
    // the processes. The search by program name runs only when no state came back.
    if (const auto state =
            platform::systemunit::activeState(SystemExtensionSupports::GUARD_UNIT_NAME, kUnitQuestionTimeout))
        running = *state == "active" || *state == "reloading";
    else
        running = platform::systemunit::processRunning(SystemExtensionSupports::GUARD_PROGRAM_NAME);
    YVLogInfo(YVLogCategoryEndpoint, "check system extension is running: {}", running ? 1 : 0);
    return running;
}
