/*
 * Links the open helper program with the sync engine: it answers the helper's messages and tells
 * it when a file has its content or cannot be opened. A message arrives on the listener's thread,
 * is handed to the main queue and is waited for within a bound. There recieveOpenWIthAppMessage
 * checks the engine's state, and answerOpenRequest checks the path and queues the download. The
 * end of a download comes back through separate methods, which inform the guard's requests and, on
 * success, the helper.
 */
#include "app/finder/YVOpenWithChannelBridge.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVGuardOpenRequests.h"
#include "app/finder/channel/OpenWithConnector.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/logging/YVLog.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/DetachedProcess.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kOpenWithProgram = "yorvi-sync-open";
constexpr const char* kRelaunchText = "relaunch";

// Texts returned as the direct reply to a message. Follow-ups sent with send() carry the request's
// text and an id instead.
constexpr const char* kLoggedOutAnswer = "logout or no network";
constexpr const char* kNotReadyAnswer = "not ready done";
constexpr const char* kPausedAnswer = "sync task is pause";
constexpr const char* kRequestOpenFilesAnswer = "request Open Files";
constexpr const char* kFinishAnswer = "finish";
constexpr const char* kInvalidPathAnswer = "invalid path";
constexpr const char* kSuccessAnswer = "success";

// The last component of a path; empty for "/" or a path ending in "/".
std::string_view lastComponent(std::string_view path)
{
    // The result is a view into the argument, so the caller must keep that string alive while it
    // uses the name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks at whole components: "/a/../b" is caught, while "/a/..b" and "/a/b.txt" pass.
bool hasDotComponent(std::string_view path)
{
    std::size_t at = 0;
    // The bound includes the end of the path, so the piece after the last slash is examined too.
    // In "/a/.." the pieces are "", "a" and "..", and the last one is found.
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view component = path.substr(at, end - at);
        if (component == "." || component == "..")
            return true;
        at = end + 1;
    }
    return false;
}

// The helper may ask only for items below the current sync root: an absolute path without "." or ".."
// components (compared decomposed, as the tree keys names).
bool isPathBelowSyncRoot(const std::string& nfdPath, const std::string& root)
{
    // Each test closes a way for the prefix comparison below to mislead. "/Sync/../x" starts with
    // "/Sync/" yet leads out of it, and a NUL would make system calls see a shorter path than the
    // one compared. Without a root, no path qualifies.
    if (root.empty() || !nfdPath.starts_with('/') || nfdPath.find('\0') != std::string::npos ||
        hasDotComponent(nfdPath))
        return false;
    // The root is decomposed like the path, otherwise a root with an accented name would not match
    // its own items.
    std::string prefix = YVUnicodeText::decomposed(root);
    // With the slash added, root "/data/Sync" does not admit "/data/Sync2/a". The size test below
    // then rules out the root folder itself.
    if (!prefix.ends_with('/'))
        prefix.push_back('/');
    return nfdPath.size() > prefix.size() && nfdPath.starts_with(prefix);
}

// Whether `inner` is `outer` or lies below it; both resolved.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    // Compares component by component, so "/data/Sync2" is not within "/data/Sync". The form with
    // both ends also copes with an inner path shorter than the outer one.
    const auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end();
}

// The path on disk of a file below the root that already has its content: no download will follow for it.
// Nothing for a placeholder, a folder, a link, a missing file, or a file reached through a linked folder
// that leads out of the root.
std::optional<std::string> fileWithContent(const std::string& nfdPath, const std::string& text, const std::string& root)
{
    // A file name on disk is a sequence of bytes, so the file may exist under the decomposed
    // spelling or under the one the helper sent. The one that is found is returned.
    for (const std::string& candidate : {nfdPath, text}) {
        struct stat info
        {
        };
        // lstat does not follow a link in the last component, so a link fails the regular-file
        // test even when its target is a file.
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A placeholder ends the search, because its content still has to be downloaded.
        if (YVFileTypeManager::isSparseFileOf(candidate))
            return std::nullopt;
        std::error_code parentError;
        std::error_code rootError;
        // lstat does follow links in the folders before the last component, so the parent is
        // resolved as well. If "/data/Sync/out" links to "/other", then "out/a.txt" has the parent
        // "/other" and is turned down. The root is resolved too, since it may itself be reached
        // through a link.
        const fs::path parent = fs::canonical(fs::path(candidate).parent_path(), parentError);
        const fs::path realRoot = fs::canonical(root, rootError);
        if (parentError || rootError || !isWithin(parent, realRoot))
            return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

// One message handed from the listener's thread to the main queue. The listener abandons it when the main
// queue did not take it up within the bound, and the main queue then leaves it alone.
struct MainQueueTurn
{
    // A turn goes from Waiting to Running to Done, or from Waiting to Abandoned. Each change is
    // made under the mutex, so the main queue and the listener cannot both claim it.
    enum class State { Waiting, Running, Done, Abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Waiting;
    // Filled in under the mutex together with Done, and read only after Done has been seen.
    std::string reply;
};

} // namespace

YVOpenWithChannelBridge::YVOpenWithChannelBridge(Settings settings)
    : settings_(std::move(settings)), alive_(std::make_shared<YVOpenWithChannelBridge*>(this))
{
    if (settings_.helperPath.empty())
        settings_.helperPath = platform::besideExecutable(kOpenWithProgram);
    // Shares ownership of the connector, so it still exists when the destructor takes the handler
    // out.
    if (!settings_.connector)
        settings_.connector = OpenWithConnector::sharedInstance().shared_from_this();
}

YVOpenWithChannelBridge::~YVOpenWithChannelBridge()
{
    // Done before the handler is replaced: a message that arrives in between finds the weak
    // pointer empty and gets no answer.
    alive_.reset();
    settings_.connector->observeFinderMessage({});
}

YVOpenWithChannelBridge& YVOpenWithChannelBridge::install(Settings settings)
{
    // Only the first call's settings build the bridge; later calls return the same one.
    static platform::NoDestructor<YVOpenWithChannelBridge> bridge(std::move(settings));
    YVOpenWithBridge::setShared(&*bridge);
    return *bridge;
}

// ---- The helper program

bool YVOpenWithChannelBridge::copyOpenWithProcess()
{
    // Nothing is copied: the helper is used where it lies, and this only checks that this process
    // may execute it.
    if (::access(settings_.helperPath.c_str(), X_OK) == 0)
        return true;
    YVLogError(YVLogCategorySyncControl, "agent process is not found from bundle resources");
    return false;
}

bool YVOpenWithChannelBridge::startHelper(const char* failureLine)
{
    // The program's path comes first in the list, followed by its arguments.
    std::vector<std::string> arguments{settings_.helperPath};
    arguments.insert(arguments.end(), settings_.helperArguments.begin(), settings_.helperArguments.end());
    const platform::DetachedStart started = platform::startDetached(arguments);
    if (started.started()) {
        YVLogInfo(YVLogCategorySyncControl, "openwith launched, pid {}", started.pid);
        return true;
    }
    YVLogError(YVLogCategorySyncControl, "{}: {} (errno {})", failureLine, std::strerror(started.error), started.error);
    return false;
}

bool YVOpenWithChannelBridge::launchOpenWIthApp()
{
    if (startHelper("openwith launched failed"))
        return true;
    // The exchange lets a single caller through for the life of the bridge, so failed launches
    // lead to one delayed retry at most. The result is false even when that retry is still to
    // come.
    if (retriedLaunch_.exchange(true))
        return false;
    std::weak_ptr<YVOpenWithChannelBridge*> alive = alive_;
    platform::Clock::shared().schedule(settings_.relaunchRetryDelay, [alive] {
        // Leaves the clock's callback before starting the process. The retry calls startHelper
        // directly, so a second failure is logged and schedules nothing.
        platform::DispatchQueue::global().async([alive] {
            if (const auto bridge = alive.lock())
                (*bridge)->startHelper("openwith launched-retry failed");
        });
    });
    return false;
}

// ---- The channel

void YVOpenWithChannelBridge::connectToOpenWith()
{
    // The result is not used: a missing helper is logged, and the channel opens all the same.
    copyOpenWithProcess();
    // The handler goes in before the port opens, so no message finds the port without one.
    std::weak_ptr<YVOpenWithChannelBridge*> alive = alive_;
    // The handler holds only a weak pointer, since the connector can outlive the bridge. Once the
    // bridge is gone, messages get no answer.
    settings_.connector->observeFinderMessage(
        [alive](const std::optional<std::string>& text, std::int32_t messageId) -> std::optional<std::string> {
            const auto bridge = alive.lock();
            if (!bridge)
                return std::nullopt;
            YVLogInfo(YVLogCategorySyncControl, "openwith message {}: {}", messageId, text.value_or("(no text)"));
            return (*bridge)->answerOnMainQueue(text, messageId);
        });
    settings_.connector->connect();
    relaunchOpenWithApplication();
}

void YVOpenWithChannelBridge::relaunchOpenWithApplication()
{
    // Starts no process; the request only goes out over the channel.
    send(kRelaunchText, kRelaunch);
}

void YVOpenWithChannelBridge::fileDownLoadSuccess(const std::string& path)
{
    // A held open and the helper may be waiting for the same file, so both are told.
    // answerOpenRequest also comes through here for a file that needs no download.
    if (auto* guardRequests = YVGuardOpenRequests::installed())
        guardRequests->fileDownLoadSuccess(path);
    send(path, kFileDownloaded);
}

void YVOpenWithChannelBridge::fileDownLoadFailed(const std::string& path, std::int64_t failCode)
{
    // A failure goes to the guard's requests only; no message is sent to the helper from here.
    if (auto* guardRequests = YVGuardOpenRequests::installed())
        guardRequests->fileDownLoadFailed(path, failCode);
}

void YVOpenWithChannelBridge::fileTaskEnded(const std::string& path, std::int64_t job)
{
    if (auto* guardRequests = YVGuardOpenRequests::installed())
        guardRequests->fileTaskEnded(path, job);
}

void YVOpenWithChannelBridge::cannotOpenFileForPath(const std::string& text)
{
    send(text, kCannotOpenFile);
}

void YVOpenWithChannelBridge::send(const std::string& text, std::int32_t messageId)
{
    settings_.connector->sendMessage(text, messageId);
}

std::string YVOpenWithChannelBridge::answerOnMainQueue(const std::optional<std::string>& text, std::int32_t messageId)
{
    auto& mainQueue = platform::MainQueue::shared();
    // On the main thread the message is handled directly. Posting it and then waiting would block
    // the very thread that has to run it.
    if (mainQueue.isMainThread())
        return recieveOpenWIthAppMessage(text, messageId);
    // Shared by both sides, because the listener may give up and return while the block is still
    // queued and will use the mutex later.
    auto turn = std::make_shared<MainQueueTurn>();
    std::weak_ptr<YVOpenWithChannelBridge*> alive = alive_;
    mainQueue.post([turn, alive, text, messageId] {
        {
            std::lock_guard lock(turn->mutex);
            if (turn->state == MainQueueTurn::State::Abandoned)
                return;
            turn->state = MainQueueTurn::State::Running;
        }
        // The work runs without the turn's mutex, so the listener can still time out and look at
        // the state. If the bridge is gone, the reply stays empty, but Done is set and the
        // listener wakes.
        std::string reply;
        if (const auto bridge = alive.lock())
            reply = (*bridge)->recieveOpenWIthAppMessage(text, messageId);
        std::lock_guard lock(turn->mutex);
        turn->reply = std::move(reply);
        turn->state = MainQueueTurn::State::Done;
        turn->changed.notify_all();
    });
    // The listener waits up to the bound, and once more if the work has begun by then: a bound of
    // 500 ms means about one second at most. When the second wait runs out too, the reply is empty
    // although the work still finishes.
    std::unique_lock lock(turn->mutex);
    const auto done = [&] { return turn->state == MainQueueTurn::State::Done; };
    if (turn->changed.wait_for(lock, settings_.answerBound, done))
        return turn->reply;
    // Marking the turn keeps the main queue from acting on a request whose sender has already been
    // given an empty reply.
    if (turn->state == MainQueueTurn::State::Waiting) {
        turn->state = MainQueueTurn::State::Abandoned;
        YVLogError(YVLogCategorySyncControl, "openwith message {} dropped: the main thread did not take it up in {} ms",
                   messageId, settings_.answerBound.count());
        return {};
    }
    // Already running: its answer is moments away.
    return turn->changed.wait_for(lock, settings_.answerBound, done) ? turn->reply : std::string();
}

// ---- Answers

int YVOpenWithChannelBridge::loginStatus() const
{
    return settings_.loginStatus ? settings_.loginStatus() : YVCoreSyncController::sharedInstance().loginStatus();
}

bool YVOpenWithChannelBridge::isReadyForSync() const
{
    // Without a callback the engine counts as not ready and requests are refused, unlike the login
    // and pause states, which fall back to the sync controller.
    return settings_.isReadyForSync && settings_.isReadyForSync();
}

bool YVOpenWithChannelBridge::isSyncEnginePaused() const
{
    return settings_.isSyncEnginePaused ? settings_.isSyncEnginePaused()
                                        : YVCoreSyncController::sharedInstance().isSyncEnginePaused();
}

std::string YVOpenWithChannelBridge::recieveOpenWIthAppMessage(const std::optional<std::string>& text,
                                                               std::int32_t messageId)
{
    // Only these two ids depend on the engine's state; other messages pass the checks below even
    // when signed out or paused.
    const bool isRequest = messageId == kOpenFileRequest || messageId == kRequestOpenFiles;
    // Every refusal reaches the helper twice: as the answer, and as a follow-up whose id it acts on.
    if (isRequest && loginStatus() != YVCoreSyncController::kLoginStatusLoggedIn) {
        cannotOpenFileForPath(text.value_or(""));
        return kLoggedOutAnswer;
    }
    if (isRequest && !isReadyForSync()) {
        send(text.value_or(""), kSyncNotReady);
        return kNotReadyAnswer;
    }
    if (isRequest && isSyncEnginePaused()) {
        send(text.value_or(""), kSyncPaused);
        return kPausedAnswer;
    }
    // Sends the same id back to the helper as the go-ahead. It comes before the test for a missing
    // text because this request needs no path.
    if (messageId == kRequestOpenFiles) {
        send(text.value_or(""), kRequestOpenFiles);
        return kRequestOpenFilesAnswer;
    }
    if (!text)
        return kInvalidPathAnswer;
    // Any other id that comes with a text is acknowledged, and nothing else is done.
    if (messageId != kOpenFileRequest)
        return kSuccessAnswer;
    return answerOpenRequest(*text);
}

std::string YVOpenWithChannelBridge::answerOpenRequest(const std::string& text)
{
    // The decomposed form serves for comparing and queueing. The original text is kept for the
    // follow-ups and for finding a file stored under that spelling.
    const std::string nfdPath = YVUnicodeText::decomposed(text);
    const std::string root = YVPreferences::getLocationSyncRootPath();
    // Any process of this user may write to the port: only items of the sync root are fetched for it.
    if (!isPathBelowSyncRoot(nfdPath, root)) {
        YVLogWarn(YVLogCategorySyncControl, "openwith request refused, not a path inside the sync root: {}", text);
        return kInvalidPathAnswer;
    }
    const std::string_view name = lastComponent(nfdPath);
    // The name is empty when the path ends in a slash, so a folder written that way is turned down
    // here as well.
    if (name.empty() || YVCommonTool::isFileForbidByServer(name)) {
        send(text, kForbiddenName);
        return kFinishAnswer;
    }
    // A file that has its content gets no download, so nothing else would tell the helper.
    if (const auto local = fileWithContent(nfdPath, text, root)) {
        // Passes on the spelling that exists on disk, which may differ from the one in the
        // request.
        fileDownLoadSuccess(*local);
        return kFinishAnswer;
    }
    if (settings_.createDownLoadTaskByOpenWith)
        settings_.createDownLoadTaskByOpenWith(nfdPath);
    else
        YVLogError(YVLogCategorySyncControl, "openwith download of {} not queued: no sync controller", nfdPath);
    // Means that the request was dealt with, not that the file is there: the same reply follows a
    // forbidden name. The outcome of a queued download is reported later.
    return kFinishAnswer;
}
