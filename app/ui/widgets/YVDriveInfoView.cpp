/*
 * Shows account, system, version and storage facts and offers copying them, sending logs and
 * opening an update notice. All outside work goes through the functions in services_, which live()
 * fills for the running program. loadConfigInfo reads the facts, adds the quota kept from
 * updateCapacityInfo and fills the labels; copying uses the same stored facts. Answers that come
 * later hold only a weak reference to self_, so they do nothing once the pane is gone.
 */
#include "app/ui/widgets/YVDriveInfoView.h"

#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/reporting/YVClick.h"
#include "app/session/records/YVLoginManager.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/device/MachineFacts.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString qText(const std::string& text)
{
    return QString::fromStdString(text);
}

QString keyText(const char* key)
{
    return qText(YVPreferenceText::text(key));
}

// The text as rich text with its coloured part in the accent colour.
QString colouredHtml(const YVDriveInfoModel::ColouredText& value)
{
    if (!value.colouredFrom)
        return qText(value.text).toHtmlEscaped();
    // The positions count bytes of the plain text, so it is cut first and each piece escaped
    // afterwards. In "12 GB of 50 GB" with the start at 0 and a length of 5, " of 50 GB" follows
    // the coloured part. The coloured range must lie within the text, or substr throws.
    const auto before = value.text.substr(0, *value.colouredFrom);
    const auto after = value.text.substr(*value.colouredFrom + value.colouredLength);
    return qText(before).toHtmlEscaped() + QStringLiteral("<span style=\"color:#157EFB\">") +
           qText(value.coloured()).toHtmlEscaped() + QStringLiteral("</span>") + qText(after).toHtmlEscaped();
}

QLabel* caption(const char* key, QWidget* parent, const char* colour = "#666666")
{
    auto* label = new QLabel(keyText(key), parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

// Clicks on the version value come to the pane.
class VersionClickFilter final : public QObject
{
public:
    VersionClickFilter(std::function<void()> click, QObject* parent) : QObject(parent), click_(std::move(click)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt reports the second press of a double click as MouseButtonDblClick instead of a press.
        // With presses alone, five quick clicks would count as three.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            click_();
        // The event is passed on, so the label still handles the click itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> click_;
};

} // namespace

YVDriveInfoServices YVDriveInfoServices::live()
{
    YVDriveInfoServices services;
    services.facts = [] {
        YVDriveInfoModel::Facts facts;
        // The last user name is read only while there is login information; otherwise the account
        // keeps its default.
        if (!YVLoginManager::defaultManager().loginInfo().empty())
            facts.account = YVPreferences::lastUsername();
        // The system as its user knows it ("Debian GNU/Linux 12 (bookworm)"), not only its version number.
        facts.osVersion = platform::operatingSystemName();
        facts.releaseVersion = YVDevice::sharedDevice().appVersion();
        facts.buildVersion = YV_BUILD_VERSION;
        facts.diskSize = YVCommonDef::getLocalDiskSize();
        facts.diskFree = YVCommonDef::getFreeDiskSpaceLeft();
        // The order of the amounts follows the language of the texts, and the string tables are English.
        facts.language = YVDriveInfoModel::kEnglishUS;
        return facts;
    };
    services.isLoggedIn = [] { return !YVLoginManager::defaultManager().loginInfo().empty(); };
    services.uploadLogs = [](std::function<void()> success, std::function<void()> failure) {
        YVDriveLogMgr::shareInstance().uploadLogsSuccess(std::move(success), std::move(failure));
    };
    // checkUpdate and showUpdateNotice belong to the notice windows; the program installs them.
    services.notify = [](const std::string& text) {
        // The last argument asks for a notice that goes away by itself.
        YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(YVTipsCatalog::productName(), text, true);
    };
    services.copyToClipboard = [](const std::string& text) { QApplication::clipboard()->setText(qText(text)); };
    return services;
}

// self_ holds the pane's address in shared memory. Callbacks keep a weak reference to it, and the
// destructor sets the address to null.
YVDriveInfoView::YVDriveInfoView(YVDriveInfoServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), self_(std::make_shared<YVDriveInfoView*>(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(10);
    auto* title = caption("hybrid_setting_info", this, "#222222");
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* basicHeader = new QHBoxLayout;
    basicHeader->addWidget(caption("hybrid_info_basicinfo", this, "#333333"), 1);
    infoCopyButton_ = new QPushButton(keyText("IDS_BTN_COPY"), this);
    basicHeader->addWidget(infoCopyButton_);
    layout->addLayout(basicHeader);

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(16);
    facts->setColumnStretch(1, 1);
    emailDetailsTF_ = new QLabel(this);
    systemVersionDetailsTF_ = new QLabel(this);
    hybridVersionDetailsTF_ = new QLabel(this);
    // The filter is a child of the pane and is deleted with it, so its pointer to the pane stays
    // valid.
    hybridVersionDetailsTF_->installEventFilter(new VersionClickFilter([this] { clickVersionInfo(); }, this));
    facts->addWidget(caption("hybrid_info_info", this), 0, 0);
    facts->addWidget(emailDetailsTF_, 0, 1);
    facts->addWidget(caption("hybrid_info_osinfo", this), 1, 0);
    facts->addWidget(systemVersionDetailsTF_, 1, 1);
    facts->addWidget(caption("hybrid_info_version", this), 2, 0);
    facts->addWidget(hybridVersionDetailsTF_, 2, 1);
    layout->addLayout(facts);

    auto* versionRow = new QHBoxLayout;
    versionInfoLabel_ = new QLabel(this);
    updateVersionButton_ = new QPushButton(keyText("IDS_UPDATER_INFOBOX_TITLE2"), this);
    versionRow->addWidget(versionInfoLabel_, 1);
    versionRow->addWidget(updateVersionButton_);
    connect(updateVersionButton_, &QPushButton::clicked, this, [this] { updateVersionButtonClicked(); });
    layout->addLayout(versionRow);

    layout->addSpacing(8);
    layout->addWidget(caption("hybrid_info_diskinfo", this, "#333333"));
    auto* storage = new QGridLayout;
    storage->setHorizontalSpacing(16);
    storage->setColumnStretch(1, 1);
    hybridCapacityDetailsTF_ = new QLabel(this);
    systemCapacityDetailsTF_ = new QLabel(this);
    // Fixed to rich text because colouredHtml also escapes a text without a coloured part. Such a
    // text has no tag, and with automatic detection its escapes could be shown literally.
    hybridCapacityDetailsTF_->setTextFormat(Qt::RichText);
    systemCapacityDetailsTF_->setTextFormat(Qt::RichText);
    storage->addWidget(caption("hybrid_info_mydriveinfo", this), 0, 0);
    storage->addWidget(hybridCapacityDetailsTF_, 0, 1);
    storage->addWidget(caption("hybrid_info_mypcinfo", this), 1, 0);
    storage->addWidget(systemCapacityDetailsTF_, 1, 1);
    layout->addLayout(storage);

    layout->addSpacing(8);
    sendLogButton_ = new QPushButton(this);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(sendLogButton_);
    sendRow->addStretch(1);
    layout->addLayout(sendRow);
    layout->addStretch(1);

    connect(infoCopyButton_, &QPushButton::clicked, this, [this] {
        YVClickHook::run(YVClickAction::DriveInfoCopyButtonClicked, {}, [this] { copyButtonClicked(); });
    });
    connect(sendLogButton_, &QPushButton::clicked, this, [this] {
        YVClickHook::run(YVClickAction::DriveInfoSendLogButtonClicked, {}, [this] { sendLogButtonClicked(); });
    });
    // These two write to the labels and buttons made above, so they come last; this holds also for
    // an update answer that arrives during the call.
    loadMultiLanguage();
    loadConfigInfo();
}

// A callback that has locked its reference keeps the shared address alive longer than the pane, so
// the address is set to null as well and callbacks test both.
YVDriveInfoView::~YVDriveInfoView()
{
    *self_ = nullptr;
}

YVDriveInfoModel::SizeText YVDriveInfoView::sizeText()
{
    // One unit system on the pane, the desktop's: decimal units (1 GB = 1000 MB), whatever style the amount's
    // line asks for. Amounts of 1024-based units beside decimal ones read as the same unit with two sizes.
    return [](std::int64_t bytes, YVDriveInfoModel::SizeStyle) {
        // 1,500,000,000 bytes read "1.5 GB" in an English locale; the decimal sign follows the
        // default locale.
        return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
    };
}

void YVDriveInfoView::loadMultiLanguage()
{
    versionInfoLabel_->setText(keyText("notice_version"));
    // Hidden until an update is reported; with no checkUpdate installed, or an answer without a
    // notice, it stays so.
    updateVersionButton_->hide();
    sendLogButton_->setText(keyText("logchain_send_log"));
    if (!services_.checkUpdate)
        return;
    // The answer changes widgets directly, so checkUpdate has to deliver it on the interface
    // thread.
    services_.checkUpdate([self = std::weak_ptr(self_)](std::optional<YVNoticeModel> notice) {
        auto alive = self.lock();
        if (!alive || !*alive || !notice)
            return;
        (*alive)->updateInfo_ = std::move(notice);
        (*alive)->versionInfoLabel_->setText(keyText("IDS_NOTICE_AVAILABLE"));
        (*alive)->updateVersionButton_->show();
    });
}

void YVDriveInfoView::updateVersionButtonClicked()
{
    // updateInfo_ is set by the answer in loadMultiLanguage, together with showing the button. The
    // notice gets the top-level window, not the pane.
    if (updateInfo_ && services_.showUpdateNotice)
        services_.showUpdateNotice(*updateInfo_, *window());
}

void YVDriveInfoView::loadConfigInfo()
{
    facts_ = services_.facts ? services_.facts() : YVDriveInfoModel::Facts{};
    // The quota does not come from the facts service: without this line each refresh would lose
    // the amount last reported to updateCapacityInfo.
    facts_.quota = quota_;
    const auto account = YVDriveInfoModel::accountText(facts_.account);
    emailDetailsTF_->setText(qText(account));
    emailDetailsTF_->setToolTip(qText(account));
    systemVersionDetailsTF_->setText(qText(facts_.osVersion));
    hybridVersionDetailsTF_->setText(qText(YVDriveInfoModel::versionText(facts_.releaseVersion, facts_.buildVersion)));
    hybridCapacityDetailsTF_->setText(colouredHtml(YVDriveInfoModel::quotaText(facts_, sizeText())));
    systemCapacityDetailsTF_->setText(colouredHtml(YVDriveInfoModel::diskText(facts_, sizeText())));
}

// Only the two labels change. The stored facts and quota stay, so copying meanwhile gives the last
// known amounts, and the next loadConfigInfo overwrites the dots.
void YVDriveInfoView::showCapacityWaiting()
{
    hybridCapacityDetailsTF_->setText(QStringLiteral("…"));
    systemCapacityDetailsTF_->setText(QStringLiteral("…"));
}

void YVDriveInfoView::updateCapacityInfo(const std::optional<YVDriveInfoModel::Quota>& quota)
{
    // Logged out, the quota is dropped so that the previous account's amount does not stay. Logged
    // in, a missing quota keeps the last known one. Without an isLoggedIn service the pane counts
    // as logged out.
    const bool loggedIn = services_.isLoggedIn && services_.isLoggedIn();
    if (!loggedIn)
        quota_.reset();
    else if (quota)
        quota_ = quota;
    // Runs in each case, which also replaces the waiting dots when no new quota came.
    loadConfigInfo();
}

void YVDriveInfoView::copyButtonClicked()
{
    // Uses the facts stored by the last loadConfigInfo and does not read them anew, so the copy
    // agrees with the amounts shown then.
    if (services_.copyToClipboard)
        services_.copyToClipboard(YVDriveInfoModel::outputString(facts_, sizeText()));
    if (services_.notify)
        services_.notify(YVPreferenceText::text("hybrid_information_copy"));
}

void YVDriveInfoView::sendLogButtonClicked()
{
    if (!services_.isLoggedIn || !services_.isLoggedIn()) {
        if (services_.notify)
            services_.notify(YVPreferenceText::text("logchain_send_logout"));
        return;
    }
    // Disabled until sendLogFinished, so a second upload cannot be started from here while one is
    // running.
    sendLogButton_->setEnabled(false);
    sendLogButton_->setText(keyText("logchain_sending"));
    // The result may arrive on another thread. It is posted to the main queue first, because
    // widgets belong to that thread and QTimer::singleShot needs an event loop there. The button
    // is then released kSendLogUnlockMs later, after success and failure alike.
    const auto finished = [self = std::weak_ptr(self_)](bool success) {
        platform::MainQueue::shared().post([self, success] {
            QTimer::singleShot(kSendLogUnlockMs, [self, success] {
                // Tested only when the timer fires, on the thread that also destroys the pane, so
                // it cannot vanish between the test and the call.
                auto alive = self.lock();
                if (alive && *alive)
                    (*alive)->sendLogFinished(success);
            });
        });
    };
    services_.uploadLogs([finished] { finished(true); }, [finished] { finished(false); });
}

void YVDriveInfoView::sendLogFinished(bool success)
{
    sendLogButton_->setEnabled(true);
    sendLogButton_->setText(keyText("logchain_send_log"));
    if (services_.notify)
        services_.notify(YVPreferenceText::text(success ? "logchain_send_success" : "logchain_send_failed"));
}

void YVDriveInfoView::clickVersionInfo()
{
    // Five clicks, each soon after the one before.
    const auto now = QDateTime::currentMSecsSinceEpoch();
    // With an interval of 400 ms, clicks at 0, 300, 600, 900 and 1200 ms reach five. A gap of more
    // than 400 ms makes the click the first of a new series. Only the gap between neighbours
    // counts, not the whole time.
    if (now - lastVersionClick_ > QApplication::doubleClickInterval())
        versionClicks_ = 0;
    lastVersionClick_ = now;
    if (++versionClicks_ < 5)
        return;
    // Back to zero, so a sixth quick click does not post again; that takes five more.
    versionClicks_ = 0;
    platform::NotificationCenter::defaultCenter().post(kShowDevelopSelectionNotification);
}
