#pragma once

#include "app/rest/YVLoginDevice.h"
#include "app/ui/model/YVDriveInfoModel.h"
#include "app/ui/model/YVPreferenceModel.h"
#include "app/ui/model/YVSyncRootChange.h"
#include "app/ui/widgets/YVDriveInfoView.h"
#include "platform/core/NotificationCenter.h"

#include <nlohmann/json_fwd.hpp>

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class YVFAQView;
class YVFileControlActivation;
class YVSetAlreadyLoginCell;
class YVSetSelectView;
class YVSyncSettingView;

// What the preferences window asks of the program; the live services by default, a test replaces some.
// The blocking ones are only called off the GUI thread; callbacks may come on any thread.
struct YVPreferenceServices
{
    YVPreferenceFacts facts;
    YVDriveInfoServices info;
    // The sync pane over the stored root and configuration.
    std::function<std::unique_ptr<YVSyncSettingView>(const std::string& root, const std::vector<YVLocalSyncInfo>&)>
        makeSyncPane;
    // Blocking: the user's quota, nothing when the request failed.
    std::function<std::optional<YVDriveInfoModel::Quota>()> loadCapacityInfo;
    // The other logged-in clients (those at this device's address left out); empty after a failure.
    std::function<void(std::function<void(std::vector<YVLoginDevice>)> done)> loginList;
    // Logs one client out ("" for none given) or, with option "A", all others; `done` either way.
    std::function<void(const std::string& clientKey, const std::optional<std::string>& option,
                       std::function<void()> done)>
        kickout;
    // Blocking, at most about a second each: the guard's rules run / the guard answers.
    std::function<bool()> fullDiskPermission;
    std::function<bool()> extensionStatus;
    // The guard set-up question (application-modal); 1000 goes on.
    std::function<int()> askSystemExtensionConfig;
    // Asks to turn the guard on; empty: the window's own activation request (YVFileControlActivation).
    std::function<void()> activateGuard;
    // Why online-only files are not guarded and the command that turns the guard on; "" while guarded.
    std::function<std::string()> guardWarning;
    std::function<void()> openFullDiskAccessSetting;
    std::function<void()> openSecurityPrivacySetting;
    std::function<bool(const std::string& url)> openUrl;
    // The set-up guide, signed in through the auth service's transfer page.
    std::function<void()> openGuide;
    std::function<void()> openRoot;
    YVSyncRootChange::Facts rootChange;
    // Runs on a background queue.
    std::function<void(const nlohmann::json& selection, const std::vector<std::string>& deleted)> startSync;
    std::function<void()> resetResumeInfo;
    // Automatic login keeps the session cookies in the keyring, or removes them.
    std::function<void(bool on)> keepCookies;
    std::string helpSite = "https://help.yorvi.com";

    static YVPreferenceServices live();
};

// The preferences window: an own green title band, the sidebar and one pane at a time (general, sync
// settings, notifications, information, FAQ). Signed in without a forced update it opens on the sync
// pane; otherwise it offers the information pane alone. Apply places the sync root and restarts sync with
// the pane's selection; every server call runs off the GUI thread and comes back through the main queue.
// GUI thread.
class YVPreferenceWindow final : public QWidget
{
public:
    static constexpr int kWidth = 675;
    static constexpr int kTitleBandHeight = 28;
    static constexpr int kDeviceRowHeight = 44;
    static constexpr int kCloseDelayMs = 500;

    explicit YVPreferenceWindow(YVPreferenceServices services, QWidget* parent = nullptr);
    ~YVPreferenceWindow() override;

    YVPreferenceModel& model() { return *model_; }
    YVSetSelectView& selectView() { return *selectView_; }
    std::int64_t currentSelectType() const { return currentSelectType_; }
    // The identifier of the pane on screen.
    std::string currentIdentifier() const;
    // The pane's widget, made on first use; nullptr for panes this window does not offer.
    QWidget* contentViewForIdentifier(const std::string& identifier);
    void showContentViewWithIdentifier(const std::string& identifier);
    YVSyncSettingView* settingView() const { return settingView_; }
    YVDriveInfoView* driveView() const { return driveView_; }
    YVFAQView* faqView() const { return faqView_; }

    // ---- Sidebar and buttons ----
    void didSelectAction(std::int64_t type);
    void okButttonClick();
    void cancelButtonClick();
    void guideBtnPressed();
    void faqLinkClicked();
    // Busy while an apply waits for the guard's answers or the root's move.
    bool isApplying() const { return applying_; }

    // ---- Switches and devices ----
    QCheckBox* switchButton(int tag) const;
    QComboBox& storageSenseSettingButton() { return *storageSenseSettingButton_; }
    void toggleOption(int tag);
    void storageSenceButtonPressed(int index);
    const std::vector<YVLoginDevice>& loginArr() const { return loginArr_; }
    QWidget& loginListView() { return *loginListView_; }
    // The rows of the list, in its order.
    std::vector<YVSetAlreadyLoginCell*> loginCells() const;
    QLabel& loginEmptyField() { return *loginEmptyField_; }
    void kickOutWithUserInfo(const YVLoginDevice& device);
    void loginListChanged();
    // The quota arrived (or nothing after a failure).
    bool capacityLoaded() const { return capacityLoaded_; }
    // The sync pane's line on the guard: hidden while online-only files are guarded.
    QLabel* guardWarningField() const { return guardWarningField_; }
    void refreshGuardWarning();

    // Closes without a question (what the cancel button does once answered, and the document's close).
    void closeWindow();
    // Told once the window closed.
    void setClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* makeTitleBand();
    QWidget* makeGeneralView();
    QWidget* makeNotificationView();
    QWidget* makeSyncView();
    QWidget* makeSwitch(int tag, QWidget* parent);
    void loadCapacityInfo();
    void refreshSwitches(const std::string& identifier);
    void adjustUpdateLoginList(std::vector<YVLoginDevice> list);
    void askToLeaveSyncPane(std::int64_t type);
    bool changeSelectTypeClick(std::function<void(int)> completion);
    bool syncPaneChanged() const;
    void applyWithAccess();
    void guideToGuard();
    void startSyncWithSyncPath(const std::string& path, std::function<void(bool)> done);
    void askSheet(const std::string& informativeKey, std::function<void(int)> handler);
    void finishApply() { setApplying(false); }
    void setApplying(bool applying);
    // Posts `block` to the main queue, run only while the window lives.
    std::function<void(std::function<void()>)> onMain();

    YVPreferenceServices services_;
    std::unique_ptr<YVPreferenceModel> model_;
    std::int64_t currentSelectType_ = 1;
    YVSetSelectView* selectView_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::map<std::string, QWidget*> panes_;
    YVSyncSettingView* settingView_ = nullptr;
    YVDriveInfoView* driveView_ = nullptr;
    YVFAQView* faqView_ = nullptr;
    QPushButton* okButton_ = nullptr;
    std::map<int, QCheckBox*> switches_;
    QComboBox* storageSenseSettingButton_ = nullptr;
    QWidget* loginListView_ = nullptr;
    QVBoxLayout* loginListLayout_ = nullptr;
    QLabel* loginEmptyField_ = nullptr;
    QLabel* guardWarningField_ = nullptr;
    platform::NotificationToken guardStateObserver_;
    std::vector<YVLoginDevice> loginArr_;
    bool isGettingLoginList_ = false;
    bool applying_ = false;
    bool capacityLoaded_ = false;
    std::optional<YVDriveInfoModel::Quota> storage_;
    bool closeAllowed_ = false;
    bool closed_ = false;
    QPoint dragOffset_;
    std::unique_ptr<YVFileControlActivation> activation_;
    std::function<void()> closedHandler_;
    std::shared_ptr<YVPreferenceWindow*> self_;
};
