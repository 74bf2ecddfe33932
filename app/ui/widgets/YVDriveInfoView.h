#pragma once

#include "app/rest/YVNoticeModel.h"
#include "app/ui/model/YVDriveInfoModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

// What the information pane asks of the program; a test gives its own.
struct YVDriveInfoServices
{
    // The facts of the moment (the quota is the pane's own).
    std::function<YVDriveInfoModel::Facts()> facts;
    std::function<bool()> isLoggedIn;
    // Starts the upload of the logs; either block is called once, on any thread.
    std::function<void(std::function<void()> success, std::function<void()> failure)> uploadLogs;
    // Asks the notice service for the update notice that applies (the request runs off the GUI thread);
    // the answer, nothing after a failure, arrives on the main queue. Empty: no update is offered.
    std::function<void(std::function<void(std::optional<YVNoticeModel>)> answer)> checkUpdate;
    // The update button: the notice's detail window beside `window`, with its update buttons.
    std::function<void(const YVNoticeModel& notice, QWidget& window)> showUpdateNotice;
    // A user notification with the product name as title.
    std::function<void(const std::string& text)> notify;
    std::function<void(const std::string& text)> copyToClipboard;

    static YVDriveInfoServices live();
};

// The information pane: account, operating system, version, My Drive's and this computer's storage,
// the copy and send-log buttons and the version note. Five quick clicks on the version post
// YVShowDevelopSelectionNotification. GUI thread; the update check runs on the global queue.
class YVDriveInfoView final : public QWidget
{
public:
    static constexpr const char* kShowDevelopSelectionNotification = "YVShowDevelopSelectionNotification";
    // The send-log button stays locked this long after the result.
    static constexpr int kSendLogUnlockMs = 500;

    explicit YVDriveInfoView(YVDriveInfoServices services, QWidget* parent = nullptr);
    ~YVDriveInfoView() override;

    // A new quota record: taken while signed in (nothing keeps the last one), dropped when signed out.
    void updateCapacityInfo(const std::optional<YVDriveInfoModel::Quota>& quota);
    // The quota is being fetched: the storage lines say so.
    void showCapacityWaiting();
    void loadConfigInfo();

    void copyButtonClicked();
    void sendLogButtonClicked();
    // One click on the version value.
    void clickVersionInfo();

    QLabel& emailDetails() { return *emailDetailsTF_; }
    QLabel& versionDetails() { return *hybridVersionDetailsTF_; }
    QLabel& quotaDetails() { return *hybridCapacityDetailsTF_; }
    QLabel& diskDetails() { return *systemCapacityDetailsTF_; }
    QLabel& versionInfoLabel() { return *versionInfoLabel_; }
    QPushButton& sendLogButton() { return *sendLogButton_; }
    QPushButton& updateVersionButton() { return *updateVersionButton_; }
    const std::optional<YVNoticeModel>& updateInfo() const { return updateInfo_; }
    void updateVersionButtonClicked();
    const YVDriveInfoModel::Facts& shownFacts() const { return facts_; }

private:
    void loadMultiLanguage();
    void sendLogFinished(bool success);
    static YVDriveInfoModel::SizeText sizeText();

    YVDriveInfoServices services_;
    YVDriveInfoModel::Facts facts_;
    std::optional<YVDriveInfoModel::Quota> quota_;
    QLabel* emailDetailsTF_ = nullptr;
    QLabel* systemVersionDetailsTF_ = nullptr;
    QLabel* hybridVersionDetailsTF_ = nullptr;
    QLabel* hybridCapacityDetailsTF_ = nullptr;
    QLabel* systemCapacityDetailsTF_ = nullptr;
    QLabel* versionInfoLabel_ = nullptr;
    QPushButton* infoCopyButton_ = nullptr;
    QPushButton* sendLogButton_ = nullptr;
    QPushButton* updateVersionButton_ = nullptr;
    std::optional<YVNoticeModel> updateInfo_;
    int versionClicks_ = 0;
    qint64 lastVersionClick_ = 0;
    // Lets blocks of other threads find out whether the pane is still there.
    std::shared_ptr<YVDriveInfoView*> self_;
};
