/*
 * Loads the auth service's logout page and tells the host when that is over. logoutOnWeb starts
 * the request, and its outcome hops to the main queue, where it is dropped or ends in tellLogout.
 * After a build error no delegate call follows.
 */
#include "KPLogin/Controller/KPLogoutViewModel.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"

#include <chrono>

namespace {

constexpr std::chrono::seconds kLogoutTimeout{3};
constexpr int kFrameLoadInterrupted = 102;

void tellLogout()
{
    KPLoginManager& manager = KPLoginManager::shared();
    if (auto delegate = manager.loginDelegate.lock())
        delegate->loginManagerDidLogout(manager);
}

} // namespace

std::optional<AuthAPI::Error> KPLogoutViewModel::logoutOnWeb()
{
    auto built = AuthAPI(AuthAPI::Case::logout).asURLRequest();
    if (auto* error = std::get_if<AuthAPI::Error>(&built))
        return *error;
    platform::HttpRequest request = std::move(std::get<platform::HttpRequest>(built));
    request.idleTimeout = kLogoutTimeout;
    // The callbacks hold only the outcome, not this object, so the view model may be gone before
    // the answer arrives.
    platform::HttpTransport::shared().start(std::move(request), nullptr, [](platform::HttpResult outcome) {
        platform::MainQueue::shared().post([outcome = std::move(outcome)] {
            if (outcome.error) {
                const int code = outcome.error->code;
                // These two outcomes end silently; another error is logged and still reported as a
                // finished logout.
                if (outcome.error->isNetwork(platform::NetworkErrorCode::Cancelled) || code == kFrameLoadInterrupted)
                    return;
                kplog::error("[Logout] logout page failed: " + outcome.error->description);
            }
            tellLogout();
        });
    });
    return std::nullopt;
}
