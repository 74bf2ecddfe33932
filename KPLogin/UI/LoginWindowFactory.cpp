/*
 * Connects the login framework's window requests to Qt windows with a browser inside. A request
 * reaches make(), which has cookieStore() start the shared profile on the first call, builds a
 * browser on it and wraps the Qt window in the framework's controller. The factory owns the
 * profile and keeps weak references to the browsers, so that teardown can release their pages
 * while the profile still lives.
 */
#include "KPLogin/UI/LoginWindowFactory.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/UI/AlertController.h"
#include "KPLogin/UI/KPQtConvert.h"
#include "KPLogin/UI/LoginWindowController.h"
#include "KPLogin/UI/WebEngineLoginWebView.h"
#include "KPLogin/UI/WebEngineTrust.h"

#include <QMessageBox>
#include <QPushButton>

namespace kpui {

LoginWindowFactory::LoginWindowFactory(QSettings* settings) : settings_(settings)
{
    KPLoginManager::shared().setWindowControllerFactory([this] { return make(); });
}

// The browser engine starts with the first window, under the transport's host map of that time.
WebEngineCookieStore& LoginWindowFactory::cookieStore()
{
    if (!store_) {
        // Comes before the store is made, because making it starts the engine; settings changed
        // later are not passed on here.
        installWebEngineHostMap(platform::HttpTransport::shared().settings());
        store_ = std::make_unique<WebEngineCookieStore>();
        LoginCookieStore::setShared(store_.get());
    }
    return *store_;
}

LoginWindowFactory::~LoginWindowFactory()
{
    // Goes first, since the registered lambda captures this.
    KPLoginManager::shared().setWindowControllerFactory(nullptr);
    // The login framework may still hold the last window: its page must not outlive the profile.
    for (const auto& made : browsers_)
        if (const auto browser = made.lock())
            browser->releasePage();
    if (store_)
        LoginCookieStore::setShared(nullptr);
}

std::shared_ptr<::LoginWindowController> LoginWindowFactory::make()
{
    auto browser = std::make_shared<WebEngineLoginWebView>(cookieStore());
    browser->dialogs = {runJavaScriptAlert, runJavaScriptConfirm};
    // Dropping dead entries here keeps the list to browsers still held.
    std::erase_if(browsers_, [](const auto& made) { return made.expired(); });
    browsers_.push_back(browser);
    auto window = kpui::LoginWindowController::make(browser, browser->widget(), settings_);
    return std::make_shared<::LoginWindowController>(std::move(window));
}

bool LoginWindowFactory::runJavaScriptConfirm(const std::string& message)
{
    QMessageBox box(QMessageBox::Warning, QString(), qs(message));
    QPushButton* ok = box.addButton(qs(localizedString("btn_ok")), QMessageBox::AcceptRole);
    box.addButton(qs(localizedString("btn_cancel")), QMessageBox::RejectRole);
    box.exec();
    // Closing the box with Escape counts as Cancel, so the page gets false.
    return box.clickedButton() == ok;
}

void LoginWindowFactory::runJavaScriptAlert(const std::string& message)
{
    AlertController::sharedOrNew()->alert(message);
}

} // namespace kpui
