/*
 * Runs the settings window: a sidebar chooses one of the panes in a stack, and a pane is built
 * once and then kept. Work on the network, the guard and the sync engine goes through a struct of
 * replaceable functions, whose live set is put together here. Slow work runs on a background queue
 * and comes back through onMain, which drops the block when the window is gone. Leaving the sync
 * pane, cancelling and closing first ask about unsaved changes. Applying passes from the
 * permission check through applyWithAccess and startSyncWithSyncPath to closeWindow.
 */
#include "app/ui/widgets/YVPreferenceWindow.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVFileControlActivation.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/logging/YVLog.h"
#include "app/logging/reporting/YVClick.h"
#include "app/logging/reporting/YVHubrixManager.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVOpenUrlTool.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVCoreSyncUtil.h"
#include "app/ui/model/YVFAQQuestion.h"
#include "app/ui/model/YVPreferenceSwitches.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVSetSelectOption.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVFAQView.h"
#include "app/ui/widgets/YVMessageBox.h"
#include "app/ui/widgets/YVSetAlreadyLoginCell.h"
#include "app/ui/widgets/YVSetSelectView.h"
#include "app/ui/widgets/YVSyncSettingView.h"
#include "app/ui/widgets/YVWidgetTipsAlert.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/UrlOpener.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString prefText(const char* key)
{
    return QString::fromStdString(YVPreferenceText::text(key));
}

QLabel* heading(const char* key, QWidget* parent, int pixels, const char* colour)
{
    auto* label = new QLabel(prefText(key), parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

// A pane of the stack with its heading; the layout is the pane's.
QVBoxLayout* newPane(QWidget* stack, const char* titleKey)
{
    // Having the stack as parent does not make the pane one of its pages; contentViewForIdentifier
    // adds it. Callers get back to the pane through the layout's parentWidget.
    auto* pane = new QWidget(stack);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(heading(titleKey, pane, 18, "#222222"));
    return layout;
}

// The pane's height in the window (its width is the window's less the sidebar): the same for every pane, so the
// window keeps its size and place as the user moves between them.
int paneHeight(const std::string&)
{
    return 614;
}

// The device's address and login time on one line.
QString clientSetLoginInfo(const YVLoginDevice& device)
{
    // The login date counts milliseconds since the epoch and is shown in the computer's own time
    // zone.
    const auto when = QDateTime::fromMSecsSinceEpoch(device.loginDate()).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    return QStringLiteral("%1    %2").arg(QString::fromStdString(device.clientIp()), when);
}

// Gives null when the shared alert object is not the widget kind, so the result must be tested;
// askSystemExtensionConfig then answers 0.
YVWidgetTipsAlert* widgetTips()
{
    return dynamic_cast<YVWidgetTipsAlert*>(&YVTipsAlert::shared());
}

} // namespace

YVPreferenceServices YVPreferenceServices::live()
{
    YVPreferenceServices services;
    services.facts = YVPreferenceFacts::live();
    services.info = YVDriveInfoServices::live();
    services.makeSyncPane = [](const std::string& root, const std::vector<YVLocalSyncInfo>& rows) {
        return std::make_unique<YVSyncSettingView>(
            std::make_unique<YVSyncSettingModel>(root, rows, YVSyncSettingFacts::live()),
            YVSyncRootLocationFacts::live());
    };
    services.loadCapacityInfo = []() -> std::optional<YVDriveInfoModel::Quota> {
        // The quota is requested only in login state 2. Another state gives no value, just as a
        // failed request does, and the window takes both as a finished load without figures.
        if (YVLoginManager::defaultManager().loginState() != 2)
            return std::nullopt;
        YVNetworkError error;
        const auto storage = YVNetwork::getStorageAndReturnError(&error);
        if (!storage) {
            YVLogInfo(YVLogCategoryApiResult, "getStorageAndReturnError {}", error.description());
            return std::nullopt;
        }
        return YVDriveInfoModel::Quota{storage->totalQuota(), storage->usedQuota()};
    };
    // Both outcomes call done, a failure with an empty list. loginListChanged depends on that call
    // to clear isGettingLoginList_; without it the list would not be asked for again when the
    // general pane is shown.
    services.loginList = [](std::function<void(std::vector<YVLoginDevice>)> done) {
        YVLoginManager::defaultManager().loginListIngnoreSelf(
            true, [done](const std::vector<YVLoginDevice>& list) { done(list); },
            [done](const YVNetworkError&) { done({}); });
    };
    services.kickout = [](const std::string& clientKey, const std::optional<std::string>& option,
                          std::function<void()> done) {
        // Only the presence of the option counts, not its text: when it is set, clientKey is
        // ignored and kickOutAll is called.
        if (option) {
            YVLoginManager::defaultManager().kickOutAll(done);
            return;
        }
        const auto mine = YVLoginManager::defaultManager().getMqttClientkey().value_or("");
        // done is called after a failure too, so the caller reloads the list whatever came of the
        // request.
        YVNetwork::kickout(
            mine, clientKey, std::nullopt, [done](bool) { done(); }, [done](const YVNetworkError&) { done(); });
    };
    services.fullDiskPermission = [] { return YVCoreSyncController::sharedInstance().getFullDiskPermissionStatus(); };
    services.extensionStatus = [] { return YVCoreSyncController::sharedInstance().getESExtensionStatus(); };
    services.askSystemExtensionConfig = [] {
        auto* tips = widgetTips();
        return tips ? tips->showSystemExtensionConfigAlert() : 0;
    };
    services.guardWarning = [] { return YVUIText::guardWarning(YVESConnector::shareInstance().guardState()); };
    // activateGuard stays empty: the window keeps its own activation request.
    services.openFullDiskAccessSetting = [] { YVCommonTool::openFullDiskAccessSetting(); };
    services.openSecurityPrivacySetting = [] { YVCommonTool::openSecurityPrivacySetting(); };
    services.openUrl = [](const std::string& url) { return platform::UrlOpener::open(url); };
    // The site is copied when this function is made, so a later change of helpSite in the struct
    // does not reach it. faqLinkClicked and guideToGuard read the field at the time of use.
    services.openGuide = [site = services.helpSite] {
        YVOpenUrlTool::openWebUrl(YVOpenUrlTool::kTransferByCodeFormat, site + "/de-set-detail-win", true, false);
    };
    services.openRoot = [] { YVCoreSyncUtil::openSelectedRootFolder(); };
    services.rootChange = YVSyncRootChange::Facts::live();
    services.startSync = [](const nlohmann::json& selection, const std::vector<std::string>& deleted) {
        YVCoreSyncController::sharedInstance().startSyncWithSelectedPaths(selection, deleted);
    };
    services.resetResumeInfo = [] { YVPreferences::resetResumeInfo(); };
    services.keepCookies = [](bool on) {
        const auto name = YVPreferences::lastUsername();
        if (on)
            YVLoginCookieManager::saveCookieDataToKeyChain(name);
        else
            YVLoginCookieManager::deleteCookieDataFromKeyChain(name);
    };
    return services;
}

// model_ is built from services_.facts, so the class has to declare services_ before model_:
// members are initialised in the order of declaration, not in the order written here. self_ holds
// the window's address in a shared cell, which the blocks of onMain look at before they run.
YVPreferenceWindow::YVPreferenceWindow(YVPreferenceServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), model_(std::make_unique<YVPreferenceModel>(services_.facts)),
      self_(std::make_shared<YVPreferenceWindow*>(this))
{
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowTitle(QString::fromStdString(YVTipsCatalog::productName()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeTitleBand());
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    const bool all = model_->offersAllOptions();
    selectView_ = new YVSetSelectView(
        model_->isLoggedIn(), model_->isForceUpdateOn(), paneHeight("general"),
        [this](std::int64_t type) { didSelectAction(type); }, this);
    body->addWidget(selectView_);
    stack_ = new QStackedWidget(this);
    // The panes draw on white.
    stack_->setAutoFillBackground(true);
    QPalette white = stack_->palette();
    white.setColor(QPalette::Window, Qt::white);
    stack_->setPalette(white);
    body->addWidget(stack_, 1);
    outer->addLayout(body, 1);

    // Started before a pane is built, because the info pane looks at capacityLoaded_ when it is
    // made and chooses between figures and the waiting state.
    loadCapacityInfo();
    if (all) {
        // These two panes are built ahead of their first visit, so their switches can be found by
        // switchButton from the start. The info and FAQ panes wait until they are chosen.
        contentViewForIdentifier("general");
        contentViewForIdentifier("fileNoti");
        showContentViewWithIdentifier("syncSetting");
        // Records the sync pane as the sidebar's last type, by which didSelectAction later sees
        // that the user is leaving it.
        didSelectAction(YVSetSelectOption::kSyncSetting);
    } else {
        currentSelectType_ = YVSetSelectOption::kInfo;
        showContentViewWithIdentifier("info");
        didSelectAction(YVSetSelectOption::kInfo);
    }
}

// Clears the address that the blocks of onMain test, so a block still queued finds null and does
// nothing. The test and this write share no lock, which means that the window has to be destroyed
// on the thread that runs the main queue.
YVPreferenceWindow::~YVPreferenceWindow()
{
    *self_ = nullptr;
}

// Returns a function for background work to hand its result back with. It queues the block on the
// main queue, and the block runs only if the window still exists at that moment. A worker may
// capture `this`, but may use it only inside a block passed through here.
std::function<void(std::function<void()>)> YVPreferenceWindow::onMain()
{
    return [self = std::weak_ptr(self_)](std::function<void()> block) {
        platform::MainQueue::shared().post([self, block = std::move(block)] {
            const auto alive = self.lock();
            if (alive && *alive)
                block();
        });
    };
}

QWidget* YVPreferenceWindow::makeTitleBand()
{
    auto* band = new QWidget(this);
    band->setFixedHeight(kTitleBandHeight);
    band->setAttribute(Qt::WA_StyledBackground, true);
    band->setStyleSheet(QStringLiteral("background-color: #00C73C;"));
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(8, 0, 8, 0);
    auto* close = new QPushButton(QStringLiteral("\u2715"), band);
    close->setFlat(true);
    close->setFixedSize(20, 20);
    close->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
    // The sign is drawn; what the button does is said to those who cannot see it.
    close->setAccessibleName(QString::fromStdString(YVUIText::text("close_window_button")));
    connect(close, &QPushButton::clicked, this, [this] { cancelButtonClick(); });
    auto* title = new QLabel(QString::fromStdString(YVTipsCatalog::productName()), band);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(close);
    layout->addWidget(title, 1);
    // As wide as the close button on the other side, so that the title stays centred in the band.
    layout->addSpacing(20);
    return band;
}

// ---- Panes

std::string YVPreferenceWindow::currentIdentifier() const
{
    // Finds the name by comparing widgets, as the stack knows only the widget it shows. The result
    // is empty while the stack has no pane.
    for (const auto& [identifier, pane] : panes_) {
        if (pane == stack_->currentWidget())
            return identifier;
    }
    return {};
}

// Builds a pane on the first request and returns the same widget from then on, so what the user
// entered survives a change of pane. A window without all options offers the info pane only. For
// the others, and for an unknown name, the result is null and showContentViewWithIdentifier leaves
// the present pane in place.
QWidget* YVPreferenceWindow::contentViewForIdentifier(const std::string& identifier)
{
    if (const auto found = panes_.find(identifier); found != panes_.end())
        return found->second;
    const bool all = model_->offersAllOptions();
    QWidget* pane = nullptr;
    if (identifier == "info") {
        driveView_ = new YVDriveInfoView(services_.info, stack_);
        // The request may have ended before this pane was first opened, in which case its result
        // waits in storage_. Otherwise loadCapacityInfo fills the view through driveView_ when the
        // answer comes.
        if (capacityLoaded_)
            driveView_->updateCapacityInfo(storage_);
        else
            driveView_->showCapacityWaiting();
        pane = driveView_;
    } else if (!all) {
        return nullptr;
    } else if (identifier == "general") {
        pane = makeGeneralView();
    } else if (identifier == "fileNoti") {
        pane = makeNotificationView();
    } else if (identifier == "syncSetting") {
        pane = makeSyncView();
    } else if (identifier == "faq") {
        faqView_ = new YVFAQView([this](const std::string& url) { services_.openUrl(url); }, stack_);
        pane = faqView_;
    } else {
        return nullptr;
    }
    stack_->addWidget(pane);
    panes_[identifier] = pane;
    return pane;
}

void YVPreferenceWindow::showContentViewWithIdentifier(const std::string& identifier)
{
    auto* pane = contentViewForIdentifier(identifier);
    if (!pane)
        return;
    // The stored values may have changed since the pane was built, so they are read again before
    // it is shown. For the general pane this also asks for the login list.
    refreshSwitches(identifier);
    setFixedSize(kWidth, paneHeight(identifier) + kTitleBandHeight);
    stack_->setCurrentWidget(pane);
}

// ---- Sidebar

void YVPreferenceWindow::didSelectAction(std::int64_t type)
{
    // Takes the new type at once, even if a question follows; askToLeaveSyncPane sets it back when
    // the user stays.
    currentSelectType_ = type;
    auto& sidebar = *selectView_;
    // lastType is the pane the sidebar last settled on. Choosing the sync pane while it is already
    // shown asks nothing.
    if (sidebar.lastType() == YVSetSelectOption::kSyncSetting && type != YVSetSelectOption::kSyncSetting) {
        askToLeaveSyncPane(type);
        return;
    }
    sidebar.setStyle(1);
    showContentViewWithIdentifier(YVSetSelectOption::identifierForType(type));
    sidebar.setLastType(type);
}

// Leaves the sync pane for the wanted one, at once if nothing changed. Otherwise a sheet opens and
// this method returns before it is answered. The first button calls rallBackLastStatus on the sync
// pane and moves on; any other answer, a closed sheet included, selects the sync row again.
void YVPreferenceWindow::askToLeaveSyncPane(std::int64_t type)
{
    auto& sidebar = *selectView_;
    // Style 0 is held while the question is open, and each way out below sets style 1 again.
    sidebar.setStyle(0);
    // Turns an option type into its row: with types 4, 7 and 9 in the list, 7 gives row 1, and 5
    // gives kFooterRow. The cast matters because a lambda with a deduced return type needs the
    // same type from both returns.
    const auto rowOf = [this](std::int64_t wanted) {
        const auto& options = selectView_->options();
        for (std::size_t row = 0; row < options.size(); ++row) {
            if (options[row].type == wanted)
                return static_cast<std::int64_t>(row);
        }
        return YVSetSelectView::kFooterRow;
    };
    const bool asked = changeSelectTypeClick([this, type, rowOf](int answer) {
        auto& view = *selectView_;
        if (answer == YVAlert::kFirstButton) {
            settingView_->rallBackLastStatus();
            view.setStyle(1);
            view.setSelectRow(rowOf(type));
            showContentViewWithIdentifier(YVSetSelectOption::identifierForType(type));
            view.setLastType(type);
            return;
        }
        currentSelectType_ = YVSetSelectOption::kSyncSetting;
        view.setStyle(1);
        view.setSelectRow(rowOf(YVSetSelectOption::kSyncSetting));
        showContentViewWithIdentifier("syncSetting");
        view.setLastType(YVSetSelectOption::kSyncSetting);
    });
    if (asked)
        return;
    sidebar.setStyle(1);
    showContentViewWithIdentifier(YVSetSelectOption::identifierForType(type));
    sidebar.setLastType(type);
}

// Before the sync pane is built there is nothing to lose, so the answer is false. A window that
// offers only the info pane therefore cancels and closes without a question.
bool YVPreferenceWindow::syncPaneChanged() const
{
    if (!settingView_)
        return false;
    return model_->settingChanged(settingView_->syncPath(), settingView_->model().selectedFolders());
}

// True means that a sheet was opened and completion will be called with its answer. On false,
// completion is dropped without a call and the caller has to carry out the change of pane itself.
bool YVPreferenceWindow::changeSelectTypeClick(std::function<void(int)> completion)
{
    model_->addTrail("%@, cancel or close button clicked");
    if (!syncPaneChanged())
        return false;
    model_->addTrail("%@, show alert for confirm dismissing changes");
    askSheet("Setting_save_tabmoving", std::move(completion));
    return true;
}

// Asks with an OK and a Cancel button and returns before the user has answered. The handler gets
// the number of the button pressed, or kNoAnswer, so callers should compare with kFirstButton and
// treat everything else as a refusal.
void YVPreferenceWindow::askSheet(const std::string& informativeKey, std::function<void(int)> handler)
{
    YVTipText tipText{YVTipsCatalog::productName(), YVPreferenceText::text("ok btn title"),
                      YVPreferenceText::text("cancel btn title"), YVPreferenceText::text(informativeKey), false};
    auto box = YVMessageBox::make(tipText, this);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box deletes itself when it closes, so the unique_ptr has to give it up or it would be
    // deleted twice.
    auto* shown = box.release();
    // The answer is read while the box still exists, because Qt defers the deletion on close. The
    // box is also the connection's context, so the handler goes away with it.
    connect(shown, &QMessageBox::finished, shown, [shown, handler = std::move(handler)](int result) {
        if (handler)
            handler(YVMessageBox::answerOf(*shown, result));
    });
    shown->open();
}

// ---- Apply, cancel, guide

void YVPreferenceWindow::setApplying(bool applying)
{
    // Set even when there is no button yet, since this flag, not the button's state, is what turns
    // a second okButttonClick away.
    applying_ = applying;
    if (okButton_) {
        okButton_->setEnabled(!applying);
        okButton_->setText(applying ? QStringLiteral("…") : prefText("hybrid_button_apply"));
    }
}

void YVPreferenceWindow::okButttonClick()
{
    if (applying_)
        return;
    model_->addTrail("%@, click OK button");
    setApplying(true);
    // The guard answers within about a second each: asked off the GUI thread.
    platform::DispatchQueue::global().async([ask = services_.fullDiskPermission, post = onMain(), this] {
        // Without a permission function the answer counts as no, and the user is led to
        // guideToGuard.
        const bool permitted = ask && ask();
        post([this, permitted] {
            if (permitted) {
                applyWithAccess();
                return;
            }
            guideToGuard();
        });
    });
}

// Leads the user to whatever the guard still lacks; no settings are applied on this path. If the
// guard does not answer, its activation is requested and the security settings open. If it answers
// without permission, the full disk access settings open. If it has permission by now, nothing
// opens and the user can press apply again.
void YVPreferenceWindow::guideToGuard()
{
    const int answer = services_.askSystemExtensionConfig ? services_.askSystemExtensionConfig() : 0;
    if (answer != YVAlert::kFirstButton) {
        finishApply();
        return;
    }
    platform::DispatchQueue::global().async(
        [reachable = services_.extensionStatus, permitted = services_.fullDiskPermission, post = onMain(), this] {
            const bool answers = reachable && reachable();
            // The permission is asked only of a guard that answered, which saves a second wait
            // when there is none.
            const bool nowPermitted = answers && permitted && permitted();
            post([this, answers, nowPermitted] {
                finishApply();
                // Settings are applied once the user presses apply again with the guard in place.
                if (nowPermitted)
                    return;
                services_.openUrl(services_.helpSite + "/de-sethy-detail");
                if (answers) {
                    services_.openFullDiskAccessSetting();
                    model_->addTrail("%@, guide to set full disk permission");
                    return;
                }
                // The request object is kept in a member because it has to live on after this
                // block ends. Another pass through here replaces it.
                if (services_.activateGuard)
                    services_.activateGuard();
                else
                    activation_ = std::make_unique<YVFileControlActivation>();
                services_.openSecurityPrivacySetting();
                model_->addTrail("%@, guide to load system extension");
            });
        });
}

// Chooses how to apply, on the GUI thread and with the permission already given. The tests depend
// on their order: path first, then an empty configuration, an empty selection, a confirmed change,
// an unconfirmed change and last no change. Each branch has to reach finishApply, directly or
// through startAndClose. settingView_ is set here because the apply button is made in the same
// pane, after it.
void YVPreferenceWindow::applyWithAccess()
{
    auto& pane = *settingView_;
    if (!pane.enableSynchronized()) {
        model_->addTrail("%@, synchronize disabled, close window");
        finishApply();
        return;
    }
    const auto path = pane.syncPath();
    const auto selection = pane.model().selectedFolders();
    if (path.empty()) {
        model_->addTrail("%@, show alert with invalid path: %@", {path});
        YVWidgetTipsAlert::popAlertForUnSelectedPath(*this);
        finishApply();
        return;
    }
    // The common last step of the branches that start a sync. Only a successful start runs
    // afterStart and closes the window; after a failure it stays open, so the user can change the
    // path and try again. The path is captured by copy because the answer comes after
    // applyWithAccess has returned.
    const auto startAndClose = [this, path](std::function<void()> afterStart) {
        startSyncWithSyncPath(path, [this, afterStart = std::move(afterStart)](bool started) {
            finishApply();
            if (!started)
                return;
            if (afterStart)
                afterStart();
            closeWindow();
        });
    };
    // Tested before the empty selection, so that an empty configuration starts without the warning
    // about unselected folders.
    if (pane.model().isEmptySyncConfiguration()) {
        startAndClose({});
        return;
    }
    if (selection.empty()) {
        model_->addTrail("%@, show alert with no folder selected");
        // An empty selection is a warning, not an error: the first button starts the sync with no
        // folder chosen.
        YVWidgetTipsAlert::popAlertForUnSelectedFolder(*this, [this, startAndClose](int answer) {
            if (answer != YVAlert::kFirstButton) {
                finishApply();
                return;
            }
            startAndClose([this] { model_->addTrail("%@, user click OK"); });
        });
        return;
    }
    // A change of the selection that turns folders off was confirmed by the question that named them.
    if (model_->settingChanged(path, selection) && pane.model().turnOffConfirmed()) {
        // The resume information is reset only after the start succeeded, so a failed attempt
        // leaves it as it was.
        startAndClose([this] {
            if (services_.resetResumeInfo)
                services_.resetResumeInfo();
        });
        return;
    }
    if (model_->settingChanged(path, selection)) {
        // The change has not been confirmed yet, so it is asked about here. On consent the steps
        // are the same as in the branch above.
        askSheet("hybrid_popup_setting", [this, startAndClose](int answer) {
            if (answer != YVAlert::kFirstButton) {
                finishApply();
                return;
            }
            startAndClose([this] {
                if (services_.resetResumeInfo)
                    services_.resetResumeInfo();
            });
        });
        return;
    }
    // Nothing changed: the window closes, and no file manager opens (the folder is where it was).
    model_->addTrail("%@, close window with no sync setting changed");
    // The attempt is finished only when the timer fires, so a further click on apply during the
    // delay is turned away. With the window as its context, the timer does nothing once the window
    // is destroyed.
    QTimer::singleShot(kCloseDelayMs, this, [this] {
        finishApply();
        closeWindow();
    });
}

// Puts the sync folder in place, starts the engine and reports through done, which gets true only
// when the folder was placed.
void YVPreferenceWindow::startSyncWithSyncPath(const std::string& path, std::function<void(bool)> done)
{
    // Read here on the GUI thread, because the worker must not touch the pane's model. The job
    // then works with the choice as it was when apply was confirmed.
    auto selection = settingView_->model().selectedFoldersJson();
    auto deleted = settingView_->model().deletedFolders();
    // The sync folder opens in the file manager when it is new or moved: the user sees where it went.
    const bool newPlace = model_->settingChanged(path, std::nullopt);
    // Making the root and moving its contents may copy a whole tree: off the GUI thread.
    platform::DispatchQueue::global().async(
        [this, path, newPlace, selection = std::move(selection), deleted = std::move(deleted),
         facts = services_.rootChange, start = services_.startSync, post = onMain(), done = std::move(done)]() mutable {
            // The engine starts only after the folder is in place; when making or moving it
            // failed, start is not called.
            const auto result = YVSyncRootChange::place(path, facts);
            if (result == YVSyncRootChange::Result::Placed && start)
                start(selection, deleted);
            // Alerts and the file manager need the GUI thread. If the window is gone by then, the
            // sync has still been started, but done is not called.
            post([this, result, newPlace, done = std::move(done)] {
                switch (result) {
                case YVSyncRootChange::Result::CreateFailed:
                    YVWidgetTipsAlert::popAlertForInvalidPath(*this);
                    break;
                case YVSyncRootChange::Result::MoveFailed:
                    YVWidgetTipsAlert::popAlertForMovefilesFailed(*this);
                    break;
                case YVSyncRootChange::Result::Placed:
                    if (newPlace)
                        services_.openRoot();
                    break;
                }
                done(result == YVSyncRootChange::Result::Placed);
            });
        });
}

// Serves the cancel button, the close sign and the window system's own close. Unchanged settings
// close the window at once. With changes, only the first button does so, and any other answer
// leaves the window open with the edits in place.
void YVPreferenceWindow::cancelButtonClick()
{
    model_->addTrail("%@, cancel or close button clicked");
    if (!syncPaneChanged()) {
        closeWindow();
        return;
    }
    model_->addTrail("%@, show alert for confirm dismissing changes");
    YVWidgetTipsAlert::popAlertForChangedFolder(*this, [this](int answer) {
        if (answer != YVAlert::kFirstButton)
            return;
        model_->addTrail("%@, user click OK");
        closeWindow();
    });
}

void YVPreferenceWindow::guideBtnPressed()
{
    model_->addTrail("%@, guide button clicked");
    if (services_.openGuide)
        services_.openGuide();
}

void YVPreferenceWindow::faqLinkClicked()
{
    YVHubrixManager::shared().addEventWithPage(YVFAQQuestion::kStatisticsPage, "goguidectjp");
    services_.openUrl(services_.helpSite + YVFAQQuestion::kAllQuestionsPath);
}

void YVPreferenceWindow::closeWindow()
{
    // Has to be set before close(), as closeEvent would otherwise refuse the event and go back to
    // the cancel question.
    closeAllowed_ = true;
    close();
}

void YVPreferenceWindow::closeEvent(QCloseEvent* event)
{
    // The window's own close goes through the cancel question.
    if (!closeAllowed_) {
        event->ignore();
        cancelButtonClick();
        return;
    }
    QWidget::closeEvent(event);
    // A close event can come again for a window already closed; the trail is written and the
    // handler called only the first time. The handler comes last, so nothing here touches the
    // window after its owner has been told.
    if (closed_)
        return;
    closed_ = true;
    model_->writeTrail();
    if (closedHandler_)
        closedHandler_();
}

// A frameless window has no title bar to drag, so the band does that work. The offset is the
// pointer's distance from the window's corner: with the window at (100, 80), a press at (150, 90)
// gives (50, 10), and moving the pointer to (200, 120) puts the window at (150, 110).
void YVPreferenceWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < kTitleBandHeight)
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void YVPreferenceWindow::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && !dragOffset_.isNull())
        move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

// ---- Quota

void YVPreferenceWindow::loadCapacityInfo()
{
    // With nobody logged in, or without a loader, no answer will come. The load counts as
    // finished, so the info pane does not wait for it.
    if (!model_->isLoggedIn() || !services_.loadCapacityInfo) {
        capacityLoaded_ = true;
        return;
    }
    platform::DispatchQueue::global().async([load = services_.loadCapacityInfo, post = onMain(), this] {
        auto quota = load();
        post([this, quota] {
            // An empty quota ends the waiting too: capacityLoaded_ says that the request is over,
            // not that it succeeded.
            storage_ = quota;
            capacityLoaded_ = true;
            if (driveView_)
                driveView_->updateCapacityInfo(quota);
        });
    });
}

// ---- The sync pane

void YVPreferenceWindow::refreshGuardWarning()
{
    if (!guardWarningField_)
        return;
    const std::string warning = services_.guardWarning ? services_.guardWarning() : std::string();
    guardWarningField_->setText(QString::fromStdString(warning));
    // A hidden label takes no room in the layout, so without a warning the pane shows no gap.
    guardWarningField_->setVisible(!warning.empty());
}

QWidget* YVPreferenceWindow::makeSyncView()
{
    auto* layout = newPane(stack_, "QOB StatusItems Sync Settings");
    auto* pane = layout->parentWidget();
    auto* description = new QLabel(prefText("Setting_Guide_01"), pane);
    description->setWordWrap(true);
    layout->addWidget(description);
    // Online-only files without the guard: why, and the command that turns it on (selectable, to copy it).
    guardWarningField_ = new QLabel(pane);
    guardWarningField_->setWordWrap(true);
    guardWarningField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    guardWarningField_->setStyleSheet(QStringLiteral("QLabel { color: #C0392B; font-size: 12px; }"));
    layout->addWidget(guardWarningField_);
    refreshGuardWarning();
    // The handler only queues the refresh, so the label is changed on the main queue whichever
    // thread reports the new state, and not at all once the window is gone.
    guardStateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        YVESConnector::kGuardStateChangedNotification,
        [post = onMain(), this](const platform::Notification&) { post([this] { refreshGuardWarning(); }); });
    auto* guide = new QPushButton(prefText("IDS_SYNCING_GUIDE"), pane);
    guide->setFlat(true);
    guide->setCursor(Qt::PointingHandCursor);
    guide->setStyleSheet(
        QStringLiteral("QPushButton { color: #157efb; border: none; text-align: left; font-size: 13px; }"));
    connect(guide, &QPushButton::clicked, this,
            [this] { YVClickHook::run(YVClickAction::PreferenceGuideBtnPressed, {}, [this] { guideBtnPressed(); }); });
    layout->addWidget(guide, 0, Qt::AlignLeft);

    auto made = services_.makeSyncPane(model_->storedRoot().value_or(""), model_->configList());
    // Ownership passes from the unique_ptr to the pane through setParent. settingView_ is a plain
    // pointer from then on and must not be deleted.
    settingView_ = made.release();
    settingView_->setParent(pane);
    settingView_->setBelongWindow(this);
    layout->addWidget(settingView_, 1);

    auto* faqRow = new QHBoxLayout;
    faqRow->addWidget(new QLabel(prefText("vq_guide_title"), pane));
    auto* viewAll = new QPushButton(prefText("vq_guide_golink"), pane);
    viewAll->setFlat(true);
    viewAll->setCursor(Qt::PointingHandCursor);
    viewAll->setStyleSheet(QStringLiteral("QPushButton { color: #157efb; border: none; }"));
    connect(viewAll, &QPushButton::clicked, this, [this] { faqLinkClicked(); });
    faqRow->addWidget(viewAll);
    faqRow->addStretch(1);
    auto* cancel = new QPushButton(prefText("YVPreferenceDocument cancel button title"), pane);
    connect(cancel, &QPushButton::clicked, this, [this] {
        YVClickHook::run(YVClickAction::PreferenceCancelButtonClick, {}, [this] { cancelButtonClick(); });
    });
    // Stays null until this pane is built, which is why setApplying tests it.
    okButton_ = new QPushButton(prefText("hybrid_button_apply"), pane);
    okButton_->setStyleSheet(QStringLiteral("QPushButton { background-color: #157EFB; color: white; border: none; "
                                            "padding: 5px 18px; border-radius: 3px; }"
                                            "QPushButton:disabled { background-color: #8DBDF8; }"));
    connect(okButton_, &QPushButton::clicked, this,
            [this] { YVClickHook::run(YVClickAction::PreferenceOkButttonClick, {}, [this] { okButttonClick(); }); });
    faqRow->addWidget(cancel);
    faqRow->addWidget(okButton_);
    layout->addLayout(faqRow);
    return pane;
}

// ---- Switches

QWidget* YVPreferenceWindow::makeSwitch(int tag, QWidget* parent)
{
    auto* box =
        new QCheckBox(QString::fromStdString(YVPreferenceText::text(YVPreferenceSwitches::titleKey(tag))), parent);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: #222222; }"));
    box->setChecked(YVPreferenceSwitches::isOn(tag));
    // Only the user's clicks act; states set by the window do not.
    connect(box, &QCheckBox::clicked, this, [this, tag] {
        YVClickInput input;
        input.tag = tag;
        YVClickHook::run(YVClickAction::PreferenceToggleOption, input, [this, tag] { toggleOption(tag); });
    });
    // There is one box per tag, and the handlers find it by that tag. A second box with the same
    // tag would take the first one's place here and leave it without updates.
    switches_[tag] = box;
    return box;
}

QCheckBox* YVPreferenceWindow::switchButton(int tag) const
{
    const auto found = switches_.find(tag);
    return found != switches_.end() ? found->second : nullptr;
}

QWidget* YVPreferenceWindow::makeGeneralView()
{
    using S = YVPreferenceSwitches;
    auto* layout = newPane(stack_, "hybrid_setting_general_default");
    auto* pane = layout->parentWidget();
    layout->addWidget(heading("hybrid_setting_general_login", pane, 13, "#333333"));
    layout->addWidget(makeSwitch(S::kAutoRun, pane));
    // Made even when it is not offered, then hidden, so lookups by tag work the same in both
    // cases.
    auto* autoLogin = makeSwitch(S::kAutoLogin, pane);
    layout->addWidget(autoLogin);
    // An administrator who does not offer automatic login: the switch is not shown.
    autoLogin->setVisible(YVPreferences::isSupportAutoLogin());
    layout->addWidget(makeSwitch(S::kAutoKickOut, pane));

    layout->addSpacing(6);
    layout->addWidget(new QLabel(prefText("YVPreferenceDocument loginlist title textfield"), pane));
    auto* tip = new QLabel(pane);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color: #999999;"));
    tip->setText(
        YVDevice::sharedDevice().systemLanguage() == "ja_JP"
            ? QStringLiteral("(他のPCでログインされていた場合、最後にログインしたPC以外はすべてログアウトされます。)")
            : prefText("hybrid_setting_general_logintip"));
    layout->addWidget(tip);
    loginListView_ = new QWidget(pane);
    loginListView_->setAttribute(Qt::WA_StyledBackground, true);
    loginListView_->setStyleSheet(QStringLiteral("background-color: #F5F6F8;"));
    loginListLayout_ = new QVBoxLayout(loginListView_);
    loginListLayout_->setContentsMargins(0, 0, 0, 0);
    loginListLayout_->setSpacing(0);
    loginEmptyField_ = new QLabel(prefText("hybrid_setting_general_onelogin"), pane);
    loginEmptyField_->setFixedHeight(kDeviceRowHeight);
    loginEmptyField_->setContentsMargins(8, 0, 8, 0);
    loginEmptyField_->setStyleSheet(QStringLiteral("background-color: #F5F6F8; color: #999999;"));
    layout->addWidget(loginListView_);
    layout->addWidget(loginEmptyField_);
    // Until the first answer arrives the line for a single login stands here.
    // adjustUpdateLoginList then shows either the list or that line, not both.
    loginListView_->hide();

    layout->addSpacing(6);
    layout->addWidget(heading("hybird_Hide Dock Button title", pane, 13, "#333333"));
    layout->addWidget(makeSwitch(S::kDockHide, pane));

    layout->addSpacing(6);
    layout->addWidget(heading("hybrid_storagesense_setting", pane, 13, "#333333"));
    auto* saverRow = new QHBoxLayout;
    saverRow->addWidget(makeSwitch(S::kStorageSense, pane));
    storageSenseSettingButton_ = new QComboBox(pane);
    for (const auto days : S::kStorageSenseChoices)
        storageSenseSettingButton_->addItem(
            QString::fromStdString(YVPreferenceText::plural("hybrid_storagesense_days", days)));
    const auto stored = YVPreferences::storageSenseTime();
    storageSenseSettingButton_->setCurrentIndex(S::storageSenseIndex(stored));
    // A stored time of 0 means the feature is off, and the choice of days is locked with it.
    // toggleOption keeps the two in step later.
    storageSenseSettingButton_->setEnabled(stored > 0);
    // activated comes only from the user's choice, so the setCurrentIndex above stores nothing.
    connect(storageSenseSettingButton_, &QComboBox::activated, this,
            [this](int index) { storageSenceButtonPressed(index); });
    saverRow->addWidget(storageSenseSettingButton_);
    saverRow->addStretch(1);
    layout->addLayout(saverRow);
    layout->addStretch(1);
    return pane;
}

QWidget* YVPreferenceWindow::makeNotificationView()
{
    using S = YVPreferenceSwitches;
    auto* layout = newPane(stack_, "hybrid_noti_filenoti");
    auto* pane = layout->parentWidget();
    layout->addWidget(makeSwitch(S::kLockNotification, pane));
    layout->addWidget(makeSwitch(S::kUpdateNotification, pane));
    layout->addWidget(makeSwitch(S::kDeleteAlert, pane));
    layout->addStretch(1);
    return pane;
}

void YVPreferenceWindow::refreshSwitches(const std::string& identifier)
{
    using S = YVPreferenceSwitches;
    // Skips a switch whose pane was not built, as in a window with the info pane only. setChecked
    // does not emit clicked, so showing a stored value neither saves it again nor opens a
    // question.
    const auto take = [this](int tag) {
        if (auto* box = switchButton(tag))
            box->setChecked(S::isOn(tag));
    };
    take(S::kAutoLogin);
    if (identifier == "general") {
        take(S::kDockHide);
        // Keeps a second request from starting while one is out. The flag is set before the call
        // because loginListChanged clears it at once when there is no list service.
        if (!isGettingLoginList_) {
            isGettingLoginList_ = true;
            loginListChanged();
        }
    } else if (identifier == "fileNoti") {
        take(S::kLockNotification);
        take(S::kUpdateNotification);
        take(S::kDeleteAlert);
    }
}

// Carries out a click on a switch. The box has already changed when this runs, so `on` is the
// state the user asked for, and a case that needs consent has to put the box back itself.
void YVPreferenceWindow::toggleOption(int tag)
{
    using S = YVPreferenceSwitches;
    auto* box = switchButton(tag);
    if (!box)
        return;
    const bool on = box->isChecked();
    const auto date = model_->dateText();
    switch (tag) {
    case S::kAutoLogin: {
        auto message = YVMessageBox::make(
            YVTipText{YVTipsCatalog::productName(),
                      YVPreferenceText::text("ok btn title"),
                      {},
                      YVPreferenceText::text(on ? "login_warning_auto_login" : "hybrid_autologin_checkoff"),
                      false},
            this);
        message->setWindowModality(Qt::WindowModal);
        message->setAttribute(Qt::WA_DeleteOnClose);
        // Only informs: there is a single button and no answer is awaited, so the setting is
        // stored while the message is still open. The box deletes itself on closing, hence the
        // release.
        message.release()->open();
        model_->addTrailEntry(S::trailEntry(tag, date, on));
        S::store(tag, on);
        if (services_.keepCookies)
            services_.keepCookies(on);
        return;
    }
    case S::kAutoKickOut:
        // The trail records the click itself, so switching on is noted even if the user then
        // declines.
        model_->addTrailEntry(S::trailEntry(tag, date, on));
        if (!on) {
            S::store(tag, false);
            return;
        }
        // Nothing is stored before the user confirms.
        box->setChecked(false);
        // Any answer but the first button leaves the box off and the setting as it was. Ticking
        // the box in the handler does not lead back into toggleOption, since that follows only
        // clicks.
        YVWidgetTipsAlert::showAutoKickoutOthersAlertFromWindow(*this, [this](int answer) {
            if (answer != YVAlert::kFirstButton)
                return;
            switchButton(S::kAutoKickOut)->setChecked(true);
            S::store(S::kAutoKickOut, true);
            // The live kickout takes a set option as the order to log out all others, so the key
            // can stay empty. The device list is fetched again when the call reports back.
            services_.kickout({}, std::string("A"), [post = onMain(), this] { post([this] { loginListChanged(); }); });
        });
        return;
    case S::kDockHide: {
        S::store(tag, on);
        model_->addTrailEntry(S::trailEntry(tag, date, on));
        // Without a taskbar entry the window is a tool window.
        const bool visible = isVisible();
        // Changing a window flag hides a visible window in Qt, so the earlier state is read first
        // and the window shown again only if it was up.
        setWindowFlag(Qt::Tool, on);
        if (visible)
            show();
        return;
    }
    case S::kStorageSense: {
        // Off is stored as 0 days. Switching on takes the number chosen in the list, which keeps
        // its choice while it is disabled.
        const auto days = on ? S::storageSenseDays(storageSenseSettingButton_->currentIndex()) : 0;
        S::store(tag, on, days);
        model_->addTrailEntry(S::trailEntry(tag, date, days));
        storageSenseSettingButton_->setEnabled(on);
        return;
    }
    default:
        model_->addTrailEntry(S::trailEntry(tag, date, on));
        S::store(tag, on);
        return;
    }
}

void YVPreferenceWindow::storageSenceButtonPressed(int index)
{
    using S = YVPreferenceSwitches;
    const auto days = S::storageSenseDays(index);
    // Stores the switch as on without looking at it, because the list can be used only while the
    // feature is on.
    S::store(S::kStorageSense, true, days);
    model_->addTrailEntry(S::trailEntry(S::kStorageSense, model_->dateText(), days));
}

// ---- Logged-in devices

void YVPreferenceWindow::loginListChanged()
{
    // Without the service no answer will come to clear the flag, and a flag left set would block
    // every later request from refreshSwitches.
    if (!services_.loginList) {
        isGettingLoginList_ = false;
        return;
    }
    // The list is built on the request's thread and swapped in on the GUI thread.
    services_.loginList([post = onMain(), this](std::vector<YVLoginDevice> list) {
        // The flag is cleared after the swap and on the GUI thread, where refreshSwitches reads
        // it, so it needs no lock.
        post([this, list = std::move(list)]() mutable {
            adjustUpdateLoginList(std::move(list));
            isGettingLoginList_ = false;
        });
    });
}

// Rebuilds the rows from scratch for a new list. The old cells are deleted directly, so this must
// not run inside a cell's own click; here it is reached through the block that loginListChanged
// queues.
void YVPreferenceWindow::adjustUpdateLoginList(std::vector<YVLoginDevice> list)
{
    loginArr_ = std::move(list);
    // takeAt removes only the layout's item, and the cell would stay a visible child of the list,
    // so both are deleted.
    while (auto* item = loginListLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& device : loginArr_) {
        auto* cell = new YVSetAlreadyLoginCell(loginListView_);
        cell->setFixedHeight(kDeviceRowHeight);
        cell->loginIPLabel()->setText(clientSetLoginInfo(device));
        cell->setDevice(device);
        // A device without a key cannot be named to the service.
        cell->logoutButton()->setEnabled(!device.clientKey().empty());
        // The device is copied into the inner block, so the log-out does not depend on a row that
        // the next list replaces.
        cell->setKickOutBlock([this](const YVLoginDevice& chosen) {
            YVClickHook::run(YVClickAction::PreferenceKickOutWithUserInfo, {},
                             [this, chosen] { kickOutWithUserInfo(chosen); });
        });
        loginListLayout_->addWidget(cell);
    }
    const bool empty = loginArr_.empty();
    // Three devices give three row heights. An empty list keeps the height of one row, though it
    // is hidden.
    loginListView_->setFixedHeight(std::max<int>(1, static_cast<int>(loginArr_.size())) * kDeviceRowHeight);
    loginListView_->setVisible(!empty);
    loginEmptyField_->setVisible(empty);
}

// Needs the general pane, where the layout is made. The cast holds because adjustUpdateLoginList
// puts nothing but cells into this layout; whoever adds another kind of item has to change this
// too.
std::vector<YVSetAlreadyLoginCell*> YVPreferenceWindow::loginCells() const
{
    std::vector<YVSetAlreadyLoginCell*> cells;
    for (int index = 0; index < loginListLayout_->count(); ++index)
        cells.push_back(static_cast<YVSetAlreadyLoginCell*>(loginListLayout_->itemAt(index)->widget()));
    return cells;
}

void YVPreferenceWindow::kickOutWithUserInfo(const YVLoginDevice& device)
{
    // Checked again although the row's button is disabled for a device without a key, because an
    // empty key would name no client.
    if (device.clientKey().empty() || !services_.kickout)
        return;
    // No option is passed, so only this one client is logged out. The row is not removed here: the
    // list is fetched again and shows what the service now reports, also after a failed attempt.
    services_.kickout(device.clientKey(), std::nullopt,
                      [post = onMain(), this] { post([this] { loginListChanged(); }); });
}
