#pragma once

#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/shell/YVHeadlessOptions.h"
#include "app/shell/YVHeadlessSession.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
struct HttpSettings;
}

// Starts sync for one signed-in account the way the login will: fills what the login fills (session
// cookies, login manager, the preferences' user facts), places the sync root, opens the user's database,
// installs the services the server code asks for and hands over to the sync controller: through the
// selection of an account without sync settings, else as after a login. The headless program runs it once at start; the
// tray application starts the controller the same way.
class YVHeadlessStart
{
public:
    // Every step in order; false (with what went wrong) when sync cannot start. With a push broker the
    // last step (beginSync) is left to the push login's finish.
    static bool start(const YVHeadlessOptions& options, const YVHeadlessSession& session, std::string& error);

    // The steps.
    static void applySession(const YVHeadlessSession& session);
    static void applyNetwork(const YVHeadlessOptions& options);
    // The transport settings the options ask for (CA bundle, host map).
    static platform::HttpSettings networkSettings(const YVHeadlessOptions& options);
    // Stores "<parent>/Kalto Pemra Drive" as the sync root when a parent is given (or none is stored yet) and
    // makes that folder. A stored root is used as it is: a root that vanished or has a wrong name is the
    // controller's to report.
    static bool placeSyncRoot(const YVHeadlessOptions& options, std::string& error);
    static bool openDatabase(const YVHeadlessSession& session, std::string& error);
    // Without sync-setting rows: logged in (state 2), the selected path applied as the preferences window
    // applies a selection (its row, its folder made in the sync root, sync started with a full build).
    static bool writeSelection(const std::string& selectedPath, std::string& error);
    // Makes the four root folders of the sync root that are not there yet, with their translated names.
    static void makeRootFolders();
    // The last step: the selection of an account without sync settings (writeSelection), else startSync.
    static bool beginSync(const std::string& selectedPath, std::string& error);
    static void installServices(const YVHeadlessSession& session);
    // What sync needs of the server and the engine whoever logged in: the group folders, the blocked
    // extensions, the tree work; a guard that comes up after the engine stopped runs `startSync`.
    static void installSyncServices(std::function<void()> startSync);
    // Each task runs its node's job through a fresh executor. The program installs it before start();
    // tests that drive the start in process may keep a recording one instead.
    static void installTaskExecutor();
    // The tasks the executor has run since the start, for the stop line.
    static std::uint64_t tasksRun();
    // User notifications (push toasts and sync notices) through the desktop's notification service. The
    // program installs them before start(); tests keep recording ones instead.
    static void installToasts();
    // The open-with bridge's hooks: the sync controller's readiness and download for open, and the program's
    // login state.
    static YVOpenWithChannelBridge::Settings openWithSettings(std::function<int()> loginStatus);
    // Makes the process's open-with bridge (once) with those and installs it as the shared bridge, and the
    // guard's held opens with the same hooks. The caller connects it.
    static YVOpenWithChannelBridge& installOpenWith(std::function<int()> loginStatus);
    // Without windows the mass-delete question gets the answer its rule gives without asking: a burst of at
    // most 9 deletions goes on to the server, a larger one stays held for the run and is said on standard
    // error with how to let it go (`confirmAll`: every deletion goes on).
    static void installDeleteHold(bool confirmAll);
    // Without windows the conflict question is answered by keeping both versions: the server's takes the
    // file's name, the local one stays beside it as a conflict copy (said on standard output).
    static void installConflictAnswer();
    // Logged in (state 2), the check for vanished folders of the settings (logged), then the end of the
    // post-login chain.
    static void startSync();

    // Whether the current pass has made its decisions (a request made now is applied to a whole tree).
    static bool isReadyForRequests();
    // How often a pass runs while the push broker is out of reach: the setting "PassIntervalWithoutPush"
    // (seconds), 60 when not set.
    static std::chrono::milliseconds passIntervalWithoutPush();
    // A Finder "keep local" request (action 0) for a path below the sync root; for one of the four root
    // folders, which take no local jobs, a request for each item in it.
    static void keepLocal(const std::string& relativePath);

    // Subscribes the push topics of the sync settings again. A selection the program writes itself names no
    // folder key, so a share's topic cannot be named when sync starts; after the first pass has learnt the
    // keys it can.
    static void commitSettingTopics();

    // Stops sync (when it was started) and waits, at most `bound`, until the engine operation has been
    // released; then writes out the database's queued rows and the log. False when the operation did not
    // end in time or rows stayed unwritten.
    static bool stop(std::chrono::milliseconds bound, bool syncStarted);
};
