/*
 * Keeps the preferences window as a document and supplies it with services. The default
 * constructor takes the live services and redirects the forced-update state, the update check and
 * the update notice to the notice manager and the detail window; the other constructor takes
 * services as given. The window reports its closing through a handler, which ends the document.
 */
#include "app/shell/ui/YVPreferenceDocument.h"

#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeDetailDocument.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/ui/YVNoticeDetailWindow.h"
#include "app/ui/widgets/YVPreferenceWindow.h"

namespace {

// The window's services with the notice manager's answers: the forced-update state, the update check and
// the update notice's detail window.
YVPreferenceServices liveServicesWithNotices()
{
    auto services = YVPreferenceServices::live();
    services.facts.isForceUpdateOn = [] { return YVNoticeManager::shareNoticeManager().isForceUpdateOn(); };
    services.info.checkUpdate = [](std::function<void(std::optional<YVNoticeModel>)> answer) {
        // The login state is read at each check, not when the services are built.
        YVNoticeManager::shareNoticeManager().getNoticeInfoWithLoginState(
            YVLoginManager::defaultManager().loginState(),
            [answer = std::move(answer)](const std::optional<YVNoticeInfo>& info) {
                // No notice info and info without an update notice both reach the caller as an
                // empty optional.
                answer(info ? info->firstUpdateNotice : std::nullopt);
            });
    };
    services.info.showUpdateNotice = [](const YVNoticeModel& notice, QWidget& window) {
        YVNoticeDetailDocument::showNotice(notice, YVNoticeDetailWindow::modelFrame(window), true);
    };
    return services;
}

} // namespace

YVPreferenceDocument::YVPreferenceDocument() : YVPreferenceDocument(liveServicesWithNotices()) {}

YVPreferenceDocument::YVPreferenceDocument(YVPreferenceServices services)
    : YVDocument(YVDocumentController::kPreferenceDocumentType),
      window_(std::make_unique<YVPreferenceWindow>(std::move(services)))
{
    window_->setClosedHandler([this] { windowDidClose(); });
}

YVPreferenceDocument::~YVPreferenceDocument()
{
    // Cleared first, so the window's destruction cannot call back into a document that is going
    // away.
    window_->setClosedHandler({});
}

void YVPreferenceDocument::registerType()
{
    YVDocumentController::sharedDocumentController().registerFactory(
        YVDocumentController::kPreferenceDocumentType, [] { return std::make_shared<YVPreferenceDocument>(); });
}

void YVPreferenceDocument::showWindow()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void YVPreferenceDocument::closeWindow()
{
    window_->closeWindow();
}
