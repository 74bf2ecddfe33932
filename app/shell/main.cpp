// yorvi-sync-headless: syncs one signed-in account without windows, until SIGINT or SIGTERM.
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/foundation/YVFoundationServices.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVESConnector.h"
#include "app/logging/YVLogRecord.h"
#include "app/shell/YVGuardLink.h"
#include "app/shell/YVHeadlessActivity.h"
#include "app/shell/YVHeadlessKeepLocal.h"
#include "app/shell/YVHeadlessMemory.h"
#include "app/shell/YVHeadlessOptions.h"
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVHeadlessSession.h"
#include "app/shell/YVHeadlessSessionRenewal.h"
#include "app/shell/YVHeadlessStart.h"
#include "app/shell/YVStringTables.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/TextEscape.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The engine operation must be released within this bound after a stop; the program ends either way, well
// within the 10 s a service manager gives it.
constexpr std::chrono::seconds kStopBound{7};

// Allocator arenas shared by all threads. One per thread would keep the freed memory of every transfer and
// worker thread apart; the threads' own caches take most small allocations, so two arenas do not slow a
// sync down.
constexpr int kMallocArenas = 2;

} // namespace

int main(int argc, char** argv)
{
    platform::ProcessMemory::limitArenas(kMallocArenas);
    YVSqlDatabase::allocatePagesSingly();
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // Blocked before any thread starts, so every thread inherits the mask and only the wait below
    // takes the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A shell starts background programs with SIGINT ignored; the wait below wants it delivered.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    // Writes to a peer that went away must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string program = argc > 0 ? argv[0] : "yorvi-sync-headless";
    std::string error;
    const auto options =
        YVHeadlessOptions::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (!options) {
        std::cerr << program << ": " << error << "\n" << YVHeadlessOptions::usage(program);
        return 2;
    }
    if (options->help) {
        std::cout << YVHeadlessOptions::usage(program);
        return 0;
    }
    if (options->version) {
        std::cout << YVHeadlessOptions::versionText("yorvi-sync-headless");
        return 0;
    }
    // The log goes to the user's folder of the preferences from here on.
    YVFoundationServices::install();
    // Its notices read as the application's string tables say.
    YVStringTables::installApplicationTables();
    const auto session = YVHeadlessSession::read(options->sessionFile, error);
    if (!session) {
        std::cerr << program << ": " << error << "\n";
        return 2;
    }
    // The access guard at the command line's socket instead of the system's.
    std::optional<yvshell::YVGuardLink> guardLink;
    if (options->guardSocket)
        guardLink.emplace(*options->guardSocket);
    YVHeadlessStart::installTaskExecutor();
    // One line in words for every item synced, paths from the sync root on.
    YVHeadlessActivity activity;
    // The root is read again only for a path outside the one read last: the read looks at two settings
    // files on disk, and this runs for every item synced.
    struct ShownRoot
    {
        std::mutex mutex;
        std::string root;
    };
    const auto shownRoot = std::make_shared<ShownRoot>();
    const auto shown = [shownRoot](const std::string& path) {
        std::lock_guard lock(shownRoot->mutex);
        const auto below = [&] {
            const std::string& root = shownRoot->root;
            return !root.empty() && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
        };
        if (!below())
            shownRoot->root = YVPreferences::getLocationSyncRootPath();
        return below() ? path.substr(shownRoot->root.size()) : path;
    };
    YVCoreSyncManager::defaultManager().setTaskObserver(
        [&activity, shown](std::int64_t job, const std::string& path, bool isFolder, bool succeeded) {
            activity.taskEnded(job, shown(path), isFolder, succeeded);
        });
    // An item that cannot be synced is said with its reason; items retried by themselves are not.
    YVSyncDataBaseMgr::shareManager().setFailedItemObserver([&activity, shown](const YVFailItemInfo& item) {
        if (item.errCode == kYVSyncFailCodeRetryMarker || item.isAutoRetry())
            return;
        const auto key = YVFailItemInfo::getMsgFromCode(item.errCode, item.syncNo);
        activity.itemFailed(shown(item.localPath()),
                            platform::LocalizedStrings::text(key.value_or("sync fail unknown")));
    });
    YVHeadlessStart::installToasts();
    YVHeadlessStart::installDeleteHold(options->confirmDeletions);
    YVHeadlessStart::installConflictAnswer();
    // A session refused as expired is renewed; the failed item's retry then finds it valid.
    const YVHeadlessSessionRenewal renewal;
    if (!YVHeadlessStart::start(*options, *session, error)) {
        std::cerr << program << ": " << error << "\n";
        YVHeadlessStart::stop(kStopBound, false);
        std::fflush(nullptr);
        _exit(1);
    }
    // Answers a file-launch helper the desktop started; none is started here, since its alerts need a display.
    // The guard's held opens are served from here on too.
    YVHeadlessStart::installOpenWith([] {
        return YVCoreSyncController::sharedInstance().loginStatus();
    }).connectToOpenWith();
    // Whether placeholders are guarded is a line on standard output whenever it changes.
    const auto guardLine = platform::NotificationCenter::defaultCenter().addObserver(
        YVESConnector::kGuardStateChangedNotification, [](const platform::Notification&) {
            std::cout << yvshell::YVGuardLink::stateLine(YVESConnector::shareInstance().guardState()) << std::endl;
        });
    YVESConnector::shareInstance().connect();
    // With a push broker sync waits for the login session's finish.
    std::optional<YVHeadlessPush> push;
    bool syncStarted = !options->mqtt;
    if (options->mqtt) {
        YVHeadlessPush::installNeighbours();
        push.emplace();
        push->start(*options->mqtt, *session);
        std::cout << "logging in; stop with Ctrl-C" << std::endl;
    } else {
        std::cout << "syncing; stop with Ctrl-C" << std::endl;
    }

    // Waits for a stop signal; meanwhile the keep-local request goes out once the first pass has decided
    // and its tasks have ended (and for a root folder goes on asking for what comes into it), and with
    // push the topics of the settings are subscribed again, now with the keys the pass learnt.
    // Memory a pass used goes back once the program is quiet again.
    YVHeadlessMemory memory;
    std::optional<YVHeadlessKeepLocal> keepLocal;
    if (options->keepLocal)
        keepLocal.emplace(*options->keepLocal);
    bool topicsCommitted = !options->mqtt;
    // The broker was out of reach at start: sync runs through passes until it comes.
    bool pushDown = false;
    auto lastPass = std::chrono::steady_clock::now();
    // Short turns while a login, the keep-local request or the topics wait, then long ones: an idle program
    // wakes rarely, and a kick-out still stops it within a second.
    const timespec shortTurn{0, 100'000'000};
    const timespec longTurn{1, 0};
    // Sync begins once the login finished or found the broker out of reach; a failure to begin ends the program.
    const auto beginSyncOrExit = [&] {
        std::string error;
        if (YVHeadlessStart::beginSync(options->select, error))
            return;
        std::cerr << program << ": " << error << "\n";
        YVHeadlessPush::end();
        YVHeadlessStart::stop(kStopBound, false);
        std::fflush(nullptr);
        _exit(1);
    };
    while (sigtimedwait(&stopSignals, nullptr,
                        (keepLocal && keepLocal->isWaiting()) || !topicsCommitted || !syncStarted ? &shortTurn
                                                                                                  : &longTurn) < 0) {
        activity.flush();
        memory.turn(!syncStarted || YVCoreSyncController::sharedInstance().isExistSyncTask());
        const auto outcome = push ? push->outcome() : YVHeadlessPush::Outcome::Waiting;
        if (outcome == YVHeadlessPush::Outcome::Finished && pushDown) {
            // The broker came: live changes from now on, and one pass for what changed while it was away.
            pushDown = false;
            std::cout << "push broker reached; logged in, following live changes" << std::endl;
            YVCoreSyncController::sharedInstance().requestSyncRestart();
        } else if (outcome == YVHeadlessPush::Outcome::Unreachable && !syncStarted) {
            beginSyncOrExit();
            syncStarted = true;
            pushDown = true;
            lastPass = std::chrono::steady_clock::now();
            std::cerr << program << ": the push broker is unreachable ("
                      << platform::text::escapeControls(push->detail())
                      << "); syncing with full passes until it answers" << std::endl;
            std::cout << "syncing without live changes" << std::endl;
        } else if (pushDown && YVHeadlessStart::isReadyForRequests() &&
                   YVCoreSyncManager::defaultManager().isCompletedAllTasks() &&
                   std::chrono::steady_clock::now() - lastPass >= YVHeadlessStart::passIntervalWithoutPush()) {
            // Without push, server changes come only with a pass.
            lastPass = std::chrono::steady_clock::now();
            YVCoreSyncController::sharedInstance().requestSyncRestart();
        } else if (outcome == YVHeadlessPush::Outcome::Finished && !syncStarted) {
            beginSyncOrExit();
            syncStarted = true;
            std::cout << "logged in; syncing" << std::endl;
        } else if (outcome == YVHeadlessPush::Outcome::Failed) {
            std::cerr << program << ": the login failed: " << platform::text::escapeControls(push->detail()) << "\n";
            YVHeadlessPush::end();
            YVHeadlessStart::stop(kStopBound, syncStarted);
            std::fflush(nullptr);
            _exit(1);
        } else if (outcome == YVHeadlessPush::Outcome::Disconnected) {
            // Ended by the server: stops as a signal does.
            std::cout << "logged out by the server: " << platform::text::escapeControls(push->detail()) << std::endl;
            break;
        }
        const bool quiet = syncStarted && YVHeadlessStart::isReadyForRequests() &&
                           YVCoreSyncManager::defaultManager().isCompletedAllTasks();
        if (keepLocal)
            keepLocal->turn(quiet, YVHeadlessStart::tasksRun());
        if (!topicsCommitted && quiet) {
            YVHeadlessStart::commitSettingTopics();
            topicsCommitted = true;
        }
    }
    if (push)
        YVHeadlessPush::end();
    const bool stopped = YVHeadlessStart::stop(kStopBound, syncStarted);
    // What the run did, for the benchmarks: a restart over synced folders should run none.
    std::cout << "tasks run: " << YVHeadlessStart::tasksRun() << std::endl;
    std::cout << (stopped ? "stopped" : "stopped; the pass did not end in time") << std::endl;
    std::fflush(nullptr);
    // The remote log's last lines go to its store, which is then closed: `_exit` leaves no destructor to fold
    // the store's write-ahead log into it, and every start would read it back.
    YVLogRecord::shared().logToVantor();
    VantorLogMiddleware::appExit();
    // Worker threads may still sit in waits of their own; end without unwinding under them.
    _exit(0);
}
