#pragma once

#include "VantorSDK/Core/VantorDeviceInfo.h"
#include "VantorSDK/Core/VantorFlushTimer.h"
#include "VantorSDK/Storage/VantorLogStorage.h"

#include <memory>
#include <string>

// The library's hub, one per process: the device information, the record store and the flush timer, started
// together by the first logger build and kept for the life of the process. Between the store and the first
// upload, the crash files of earlier runs become crash records. It uploads when the network comes back, and the
// application's shell tells it when it leaves the foreground (resign active, a window closed, hidden): then the
// cached records are written and an upload starts.
class VantorLogMiddleware
{
public:
    struct Options
    {
        // Names the library's data folder "<data home>/<id>/" and its settings folder "<config home>/<id>/".
        std::string applicationId;
        // The application's version ("<short version>.<build>"): whether it was installed or updated.
        std::string appVersion;
        VantorFlushTimer::Options flush;
    };

    // Starts everything once per process; later calls change nothing.
    static void launchIfNeeded(const Options& options);
    static bool isLaunched();
    // Crash capture, once per process, for the shared logger's server and keys (see VantorCrashMonitor); the
    // crashes of earlier runs were turned into records by the launch, before the first upload.
    static void enableCrashMonitor(const std::string& server, const std::string& recordAttributes);

    // The hub's parts; null before the launch.
    static VantorDeviceInfo* deviceInfo();
    static std::shared_ptr<VantorLogStorage> dbStorage();
    static std::shared_ptr<VantorFlushTimer> flushTimer();

    // The calls of the application's life cycle. Leaving the foreground (cache written, upload) and the exit do
    // work; the others write a diagnostic line.
    static void appLaunch();
    static void appActive();
    static void appInActive();
    // The program ends: the record store is closed (later records stay in memory).
    static void appExit();

    // The three hooks the shell calls: the application resigns active, a window closes, the application hides.
    static void appWillResignActive() { appInActive(); }
    static void appCloseWindow() { appInActive(); }
    static void appWillHide() { appInActive(); }

    // What the network monitor's change does: reachable -> upload; not reachable -> a diagnostic line.
    static void networkStatusChanged(int64_t status);
};
