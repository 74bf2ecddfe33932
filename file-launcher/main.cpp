// yorvi-sync-open: the file-launch helper. The file manager opens the sync root's placeholders with it; it
// asks the application for each file and opens it with its usual application once it is local. One helper
// runs per user: a later start hands its files to the running one and exits. It runs until SIGTERM, SIGINT
// or the session's end.
#include "app/finder/channel/OpenWithConnector.h"
#include "file-launcher/YVFileLaunchEntry.h"
#include "file-launcher/YVFileLaunchHelper.h"
#include "file-launcher/ui/YVFileLaunchAlertView.h"
#include "platform/channel/ChannelLog.h"
#include "platform/device/InterfaceLanguage.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/filemanager/DefaultApplication.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kOwnDesktopEntry = "yorvi-sync-open.desktop";
// A helper started at the same moment may hold the port's name without listening yet.
constexpr int kElectionAttempts = 40;
constexpr auto kElectionPause = std::chrono::milliseconds(50);
// How often the helper checks that its port is still its own.
constexpr auto kPortCheckInterval = std::chrono::seconds(2);

int gStopPipe[2] = {-1, -1};

void requestStop(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gStopPipe[1], &byte, 1);
}

void logToStandardError(platform::ChannelLog::Level, std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void openWithUsualApplication(const std::string& path)
{
    const auto launch = platform::filemanager::openWithDefaultApplication(path, kOwnDesktopEntry);
    if (launch.launched)
        platform::ChannelLog::write(platform::ChannelLog::Level::Info,
                                    "yorvi-sync-open: opened with " + launch.applicationId + ": " + path);
    else
        platform::ChannelLog::write(platform::ChannelLog::Level::Warning,
                                    "yorvi-sync-open: nothing opened " + path + ": " + launch.reason);
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    return arguments;
}

std::string workingFolder()
{
    std::error_code failure;
    const auto folder = std::filesystem::current_path(failure);
    return failure ? std::string("/") : folder.string();
}

// SIGTERM and SIGINT end the event loop through a pipe, so the port is released on the way out.
void installStopSignals()
{
    if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    platform::ChannelLog::setHook(logToStandardError);
    const std::string executable = YVFileLaunchEntry::installedPath();
    const std::vector<std::string> paths = YVFileLaunchEntry::absolutePaths(argumentsOf(argc, argv), workingFolder());
    if (YVFileLaunchEntry::handOver(paths) == YVFileLaunchEntry::Handover::Delivered)
        return 0;

    installStopSignals();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    YVFileLaunchHelper::Settings settings;
    settings.connector = OpenWithConnector::create(OpenWithConnector::Role::Helper);
    settings.presentAlert = YVFileLaunchAlertView::present;
    settings.openFile = openWithUsualApplication;
    settings.relaunchSelf = YVFileLaunchEntry::relaunchSelf;
    settings.executablePath = executable;
    settings.language = platform::interfaceLanguage();
    const std::shared_ptr<OpenWithConnector> connector = settings.connector;
    YVFileLaunchHelper helper(std::move(settings));

    helper.applicationWillFinishLaunching();
    for (int attempt = 0; !connector->isConnected(); ++attempt) {
        // Its port can go before the first check (the runtime folder removed at the session's end): waiting
        // for the election would not bring it back.
        if (connector->lostItsPort()) {
            std::fprintf(stderr, "yorvi-sync-open: the helper's port is gone, ending\n");
            return 0;
        }
        if (attempt == kElectionAttempts) {
            std::fprintf(stderr, "yorvi-sync-open: the helper's port is held but nobody answers\n");
            return 1;
        }
        if (YVFileLaunchEntry::handOver(paths) == YVFileLaunchEntry::Handover::Delivered)
            return 0;
        std::this_thread::sleep_for(kElectionPause);
        connector->connect();
    }
    helper.openURLs(paths);

    QSocketNotifier stopNotifier(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    // A helper whose port file was removed (its runtime folder went with the session) or taken over can no
    // longer be reached by the application or a later start: it ends instead of staying behind.
    QTimer portCheck;
    QObject::connect(&portCheck, &QTimer::timeout, &application, [&connector] {
        if (connector->isConnected())
            return;
        std::fprintf(stderr, "yorvi-sync-open: the helper's port is gone, ending\n");
        QCoreApplication::quit();
    });
    portCheck.start(kPortCheckInterval);
    QTimer::singleShot(0, &application, [&helper] { helper.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    helper.applicationWillTerminate();
    return status;
}
