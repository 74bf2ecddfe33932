// yorvi-sync: the tray application. No main window: a status icon with its menu, and windows opened
// through the document controller.
#include "app/foundation/YVError.h"
#include "app/foundation/YVFoundationServices.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVAppDelegate.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVGuardLink.h"
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVHeadlessStart.h"
#include "app/shell/YVMenuText.h"
#include "app/shell/YVShellOptions.h"
#include "app/shell/YVSingleInstance.h"
#include "app/shell/YVStringTables.h"
#include "app/shell/ui/YVLoginChainWindows.h"
#include "app/shell/ui/YVNoticeDetailWindow.h"
#include "app/shell/ui/YVNoticeListWindow.h"
#include "app/shell/ui/YVNoticeWindows.h"
#include "app/shell/ui/YVPreferenceDocument.h"
#include "app/shell/ui/YVQtIconTimer.h"
#include "app/shell/ui/YVQtLogLifecycle.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/shell/ui/YVQtPasteboard.h"
#include "app/shell/ui/YVStatusMenu.h"
#include "app/shell/ui/YVWidgetDocument.h"
#include "app/shell/ui/YVWindowDocuments.h"

#include "KPLogin/UI/LoginWindowFactory.h"
#include "KPLogin/UI/WebEngineTrust.h"
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/menu/YVFinderMenuAction.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVFileControlActivation.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/logging/LogManager.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVURLEventSource.h"
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVDeleteAlertQueue.h"
#include "app/ui/model/YVUserNotificationGateway.h"
#include "app/ui/widgets/YVFailedItemsDocument.h"
#include "app/ui/widgets/YVFileCopyTipWindow.h"
#include "app/ui/widgets/YVFileHistoryWindow.h"
#include "app/ui/widgets/YVLoginListWindow.h"
#include "app/ui/widgets/YVMigrateShareWindow.h"
#include "app/ui/widgets/YVModalGate.h"
#include "app/ui/widgets/YVWidgetAlertPresenter.h"
#include "app/ui/widgets/YVWidgetTextMeasure.h"
#include "app/ui/widgets/YVWidgetTipsAlert.h"
#include "app/ui/widgets/YVWindowPlacement.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/TextEscape.h"
#include "platform/device/LogindSleepMonitor.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/process/UrlOpener.h"

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The shared threads end before the objects their work uses go, this function's and the process's
// (platform::SharedWorkEnd says why). A thread still held after the bound would meet those objects while they
// are destroyed, so the process then ends without destroying anything, its log written out first.
int endSharedWork(int status)
{
    if (platform::SharedWorkEnd::endNow(platform::SharedWorkEnd::kBound))
        return status;
    YVLogError(YVLogCategorySyncControl, "work still running {} s after quit; ending without clean-up",
               platform::SharedWorkEnd::kBound.count());
    std::cout << "work still running after quit: ending without clean-up" << std::endl;
    LogManager::instance().flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// The tray menu's items run the delegate's commands.
void runMenuCommand(yvshell::YVAppDelegate& delegate, int tag)
{
    delegate.runMenuCommand(tag);
}

// SIGTERM and SIGINT end the program as Quit does: the handler only writes a byte, the event loop reads it.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics;
    // endSharedWork ends them earlier on the way out of the event loop.
    const platform::SharedWorkEnd sharedWorkEnd;
    // Writes to a peer that went away must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Its lines on standard output (the login bridge's among them) are read as they come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string program = argc > 0 ? argv[0] : "yorvi-sync";
    std::string error;
    const auto options = YVShellOptions::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (!options) {
        std::cerr << program << ": " << error << "\n" << YVShellOptions::usage(program);
        return 2;
    }
    if (options->help) {
        std::cout << YVShellOptions::usage(program);
        return 0;
    }
    if (options->version) {
        std::cout << YVHeadlessOptions::versionText("yorvi-sync");
        return 0;
    }

    // Every text the user reads comes from the application's string tables.
    YVStringTables::installApplicationTables();
    // A later start hands over and ends before it needs a display.
    auto instance = YVSingleInstance::claim();
    if (!instance) {
        std::cout << "yorvi-sync is already running" << std::endl;
        return YVSingleInstance::handOff(options->url);
    }

    // The login pages resolve the mapped hosts as the transport does. The engine reads its flags from the
    // environment, which is written here, before any thread of the program can read it.
    kpui::installWebEngineHostMap(YVHeadlessStart::networkSettings(options->networkOptions()));
    // The history window's web engine: its sandbox off only when running as root. The browser engines (login
    // and history windows) share the application's graphics contexts.
    YVFileHistoryWindow::prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("yorvi-sync"));
    const YVQtLogLifecycle logLifecycle(application);
    // Every window opens centred on the screen it is wanted on and stays inside it.
    YVWindowPlacement windowPlacement;
    application.installEventFilter(&windowPlacement);
    YVQtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    // The windows' alerts over the logging defaults: the queue, the tips and the conflict question.
    YVModalGate modalGate;
    YVWidgetAlertPresenter alertPresenter(modalGate);
    YVAlertQueue alertQueue([&alertPresenter](const YVAlert& alert) { return alertPresenter.present(alert); });
    YVWidgetTipsAlert tipsAlert(modalGate);
    YVAlertManager::setShared(&alertQueue);
    YVTipsAlert::setShared(&tipsAlert);
    // The guard daemon is turned on, or restarted when older than this program, once per run; a user who is
    // not root approves it through polkit. Its approval alert goes through the tips installed above.
    const auto guardActivation = std::make_unique<YVFileControlActivation>();
    // Local deletions of synced items wait for the mass-delete confirmation, asked through the queue.
    YVDeleteAlertQueue deleteAlerts(alertQueue, YVDeleteAlertQueue::Neighbours::live());
    YVDeleteAlertManager::setShared(&deleteAlerts);
    // A conflict copy is announced in a notice of its own; closing it lets the held job go on.
    YVCoreSyncController::sharedInstance().setFileCopyTipPresenter(
        [](const std::string& fileCopyName, const std::optional<std::string>& modifyUserName,
           const std::string& modfiyFileLocation, std::function<void()> finished) {
            platform::MainQueue::shared().post([fileCopyName, modifyUserName, modfiyFileLocation,
                                                finished = std::move(finished)]() mutable {
                YVFileCopyTipWindow::showNotice(fileCopyName, modifyUserName, modfiyFileLocation, std::move(finished));
            });
        });
    // The get-URL events: URLs of later starts, and this start's own. A later start without one reopens the
    // application (once the delegate is there: a start that early finds nothing to bring forward yet).
    std::function<void()> reopen;
    (*instance)->listen([](const std::string& text) { YVURLEventSource::shared().deliver(text); },
                        [&reopen] {
                            std::cout << "reopen requested" << std::endl;
                            if (reopen)
                                reopen();
                        });
    YVHeadlessStart::applyNetwork(options->networkOptions());
    std::unique_ptr<yvshell::YVGuardLink> guardLink;
    if (options->guardSocket)
        guardLink = std::make_unique<yvshell::YVGuardLink>(*options->guardSocket);
    YVFoundationServices::install();
    // The login window the login framework opens, its frame kept between starts.
    QSettings loginWindowSettings(QStringLiteral("yorvi-sync"), QStringLiteral("login-window"));
    kpui::LoginWindowFactory loginWindows(&loginWindowSettings);
    // The user-notification gateway: bursts of lock notices, notices with buttons, measured in the
    // application's font.
    YVUserNotificationGateway notificationGateway(YVUserNotificationGateway::Settings{});
    notificationGateway.setMeasure(YVWidgetTextMeasure::applicationFont());
    YVUserNotificationManager::setDefaultCenter(&notificationGateway);
    // The windows opened by type.
    YVDocumentController::sharedDocumentController().registerFactory(
        YVDocumentController::kShareMigrateDocumentType, [] {
            return std::make_shared<YVWidgetDocument>(YVDocumentController::kShareMigrateDocumentType,
                                                      std::make_unique<YVMigrateShareWindow>());
        });
    // Badges and the file manager's menu go through the helper service.
    YVFinderExtensionHelper::install();
    // The menu's items and actions; its links go to the clipboard, its windows through the documents.
    YVFinderMenuAction::install();
    YVQtPasteboard pasteboard;
    YVPasteboard::setGeneralPasteboard(&pasteboard);
    // Each login reads the formats the document viewer shows.
    const auto viewerFormatsOnLogin = platform::NotificationCenter::defaultCenter().addObserver(
        YVCMSLoginDidFinishedNotification,
        [](const platform::Notification&) { YVFinderMenuShow::loadDocumentViewerConfig(); });
    // The windows the document controller opens.
    YVPreferenceDocument::registerType();
    YVNoticeDetailWindow::registerType();
    YVNoticeListWindow::registerType();

    yvshell::YVShellSettings settings;
    if (options->installerMarker)
        settings.installerMarkerPath = *options->installerMarker;
    yvshell::YVAppDelegate* delegatePointer = nullptr;
    std::error_code exists;
    const bool developer = std::filesystem::exists(platform::developer::userConfigFile(), exists);
    auto menuModel = std::make_unique<YVMainMenuModel>(
        YVMainMenuFacts::live([&delegatePointer] { return delegatePointer ? delegatePointer->loginStatus() : 0; }),
        std::make_unique<YVQtIconTimer>(), developer);
    // What the launch does is also a line on standard output: the local log is enciphered.
    auto neighbours = YVLaunchNeighbours::live();
    neighbours.loginYorvi = [login = neighbours.loginYorvi] {
        std::cout << "login requested" << std::endl;
        login();
    };
    // The status row's permission check is the delegate's, with its prompts.
    auto rowFacts = yvshell::YVAppDelegate::RowClickFacts::live();
    rowFacts.checkPermissionForHybrid = [&delegatePointer] {
        return delegatePointer && delegatePointer->checkPermissionForHybrid(true);
    };
    yvshell::YVAppDelegate delegate(settings, std::move(neighbours), std::move(menuModel), std::move(rowFacts));
    delegatePointer = &delegate;
    // The failed-items window; its run-sync button synchronizes again, as the status menu's item does.
    YVDocumentController::sharedDocumentController().registerFactory(
        YVDocumentController::kFailedItemsDocumentType, [&delegate] {
            YVFailedItems::Settings failedItems;
            failedItems.runSync = [&delegate] { delegate.runMenuCommand(YVMainMenuModel::kResynchronize); };
            return std::make_shared<YVWidgetDocument>(YVDocumentController::kFailedItemsDocumentType,
                                                      std::make_unique<YVFailedItemsDocument>(std::move(failedItems)));
        });
    // What sync needs whoever logs in; the guard coming up later starts sync through the delegate.
    YVHeadlessStart::installTaskExecutor();
    YVHeadlessStart::installSyncServices(
        [&delegate] { platform::MainQueue::shared().post([&delegate] { delegate.startSync(); }); });
    // The login session's neighbours: push jobs and their toasts, the notice list, and the other-clients
    // window, one for the program (a second login's request reuses it).
    const auto loginList = std::make_shared<YVLoginListDocument>(YVLoginListDocument::Actions::live());
    const YVLoginListWindow loginListWindow(loginList);
    YVHeadlessPush::installNeighbours(
        [loginList](const std::vector<YVLoginDevice>& devices, std::function<void(bool)> windowCloseBlock) {
            std::cout << "other clients window: " << devices.size() << " clients" << std::endl;
            loginList->showLoginList(devices, std::move(windowCloseBlock));
        });
    if (options->mqtt) {
        std::string host = options->mqtt->host;
        // The client library takes an IPv6 address without its brackets.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        YVLoginManager::defaultManager().setPushBroker(host, static_cast<std::uint16_t>(options->mqtt->port));
    }
    ::YVAppDelegate::setShared(&delegate);
    // The welcome and history windows by their document types; the share-link window one at a time. The file
    // manager's menu opens the share-link and history windows through them.
    YVWindowDocuments windowDocuments(YVDocumentController::sharedDocumentController(),
                                      [&delegate] { delegate.checkPermissionForHybrid(true); });
    YVFinderMenuWindows::setShared(&windowDocuments);
    // A stop of the engine ends the alert or question that is up.
    delegate.setModalAborter([&modalGate] { modalGate.abortModal(); });
    // Quitting ends the event loop; the termination steps follow it.
    auto session = YVSessionNeighbours::live();
    session.terminate = [] { QApplication::quit(); };
    session.isLoginListOpen = [loginList] { return loginList->isOpen(); };
    session.setApplicationMenuTitle = [](const std::string& title) {
        QApplication::setApplicationDisplayName(QString::fromStdString(title));
    };
    session.syncLogout = [logout = session.syncLogout] {
        logout();
        std::cout << "sync logged out" << std::endl;
    };
    session.closeDB = [close = session.closeDB] {
        close();
        std::cout << "database closed" << std::endl;
    };
    delegate.setSessionNeighbours(std::move(session));
    std::optional<QSocketNotifier> terminationNotifier;
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        terminationNotifier.emplace(terminationPipe[0], QSocketNotifier::Read);
        QObject::connect(&*terminationNotifier, &QSocketNotifier::activated, [&delegate] {
            char byte = 0;
            while (::read(terminationPipe[0], &byte, 1) == 1)
                std::cout << "signal " << static_cast<int>(byte) << ": quitting" << std::endl;
            delegate.quitApp(false);
        });
        struct sigaction action
        {
        };
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    // Sleep and wake from logind become the workspace's notifications.
    const auto sleepMonitor = platform::LogindSleepMonitor::shared();
    if (const auto reason = sleepMonitor->unavailableReason(); !reason.empty())
        std::cout << "no sleep events: " << platform::text::escapeControls(reason) << std::endl;
    const auto sleepObservation = sleepMonitor->observe(
        [] {
            std::cout << "will sleep" << std::endl;
            platform::NotificationCenter::defaultCenter().post(yvshell::YVAppDelegate::kWorkspaceWillSleepNotification);
        },
        [] {
            std::cout << "did wake" << std::endl;
            platform::NotificationCenter::defaultCenter().post(yvshell::YVAppDelegate::kWorkspaceDidWakeNotification);
        });

    YVStatusMenu statusMenu(delegate.statusMenu(),
                            {[&delegate](int tag) {
                                 // Each item's click is counted, as the statistics hooks say, around its command.
                                 const auto action = YVClickHook::menuAction(tag);
                                 if (!action) {
                                     runMenuCommand(delegate, tag);
                                     return;
                                 }
                                 YVClickInput input;
                                 input.paused = YVCoreSyncController::sharedInstance().isSyncEnginePaused();
                                 YVClickHook::run(*action, input, [&delegate, tag] { runMenuCommand(delegate, tag); });
                             },
                             [&delegate] { delegate.statusRowClicked(); }});
    // While online-only files are not guarded, the menu's top says so with what turns the guard on; a line on
    // standard output too.
    const auto guardState = platform::NotificationCenter::defaultCenter().addObserver(
        YVESConnector::kGuardStateChangedNotification, [&delegate](const platform::Notification&) {
            const auto state = YVESConnector::shareInstance().guardState();
            std::cout << yvshell::YVGuardLink::stateLine(state) << std::endl;
            delegate.statusMenu().refreshMainMenuWithGuardState(state);
        });
    // The notice popup and the update window the notice manager opens.
    YVNoticeWindows noticeWindows(delegate.statusMenu(), [] { QApplication::quit(); });
    // The login chain's windows; where the chain ends is also a line on standard output.
    auto chain = YVLoginChainWindows::neighbours(alertPresenter, tipsAlert, noticeWindows);
    chain.processAfterLoginFinish = [start = chain.processAfterLoginFinish] {
        std::cout << "sync started" << std::endl;
        start();
    };
    chain.setupDatabase = [setup = chain.setupDatabase](const std::string& loginId, const std::string& userIdNo) {
        const bool opened = setup(loginId, userIdNo);
        std::cout << "logged in as " << platform::text::escapeControls(loginId)
                  << (opened ? ", database open" : ", database not open") << std::endl;
        return opened;
    };
    if (guardLink)
        guardLink->applyTo(chain);
    delegate.setLoginChainNeighbours(std::move(chain));
    const auto loginFailedLine = platform::NotificationCenter::defaultCenter().addObserver(
        YVCMSLoginDidFailedNotification, [](const platform::Notification& note) {
            std::string reason = "no reason";
            if (const auto error = note.userInfo.find("error"); error != note.userInfo.end()) {
                if (const auto* value = std::any_cast<YVError>(&error->second))
                    reason = "error " + std::to_string(value->code) + " " + value->description();
            } else if (const auto code = note.userInfo.find("resultCode"); code != note.userInfo.end()) {
                if (const auto* value = std::any_cast<std::int32_t>(&code->second))
                    reason = "result code " + std::to_string(*value);
            }
            std::cout << "login failed: " << platform::text::escapeControls(reason) << std::endl;
        });
    delegate.awakeFromNib();
    // The environment switch (developer configuration only) shows the configured environment from the start.
    delegate.statusMenu().reloadDevelopEnvSelections();
    delegate.applicationWillFinishLaunching(options->arguments);
    statusMenu.showTrayIcon();
    reopen = [&delegate] { delegate.reopen(); };
    // Without a tray the menu cannot be reached: the user is told so, and the window that stands for the program
    // (the login window, which the launch opens, or the preferences once logged in) opens at start.
    const bool trayShown = QSystemTrayIcon::isSystemTrayAvailable();
    std::cout << "tray icon shown" << (trayShown ? "" : " (no tray on this desktop)") << std::endl;
    delegate.setStatusMenuReachable(trayShown);
    if (!trayShown)
        YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(std::nullopt,
                                                                           YVMenuText::text("no_tray_notice"), false);
    QTimer::singleShot(0, [&delegate, url = options->url] {
        delegate.applicationDidFinishLaunching();
        if (url)
            YVURLEventSource::shared().deliver(*url);
    });

    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    std::cout << "terminated" << std::endl;
    // No URL arrives once the loop has ended.
    instance->reset();
    // Callers still waiting for an answer get none; later alerts only log.
    modalGate.shutDown();
    YVFinderMenuWindows::setShared(nullptr);
    YVPasteboard::setGeneralPasteboard(nullptr);
    YVCoreSyncController::sharedInstance().setFileCopyTipPresenter(nullptr);
    YVDeleteAlertManager::setShared(nullptr);
    YVTipsAlert::setShared(nullptr);
    YVAlertManager::setShared(nullptr);
    YVUserNotificationManager::setDefaultCenter(nullptr);
    ::YVAppDelegate::setShared(nullptr);
    platform::MainQueue::setShared(nullptr);
    const int ended = endSharedWork(status);
    // The remote log's store is never destroyed: its last lines go in and it is closed, so that the next start
    // does not read its write-ahead log back.
    YVLogRecord::shared().logToVantor();
    VantorLogMiddleware::appExit();
    return ended;
}
