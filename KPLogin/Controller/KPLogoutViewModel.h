#pragma once

#include "KPLogin/API/AuthAPI.h"

#include <memory>
#include <optional>

// Ends the session on the auth service: one GET of its logout page, off screen. The answer (or a failed
// load other than a cancellation) tells the host once that the logout finished. Main queue only.
class KPLogoutViewModel : public std::enable_shared_from_this<KPLogoutViewModel>
{
public:
    // The error when the request cannot be built (nothing is sent); none when it was sent.
    std::optional<AuthAPI::Error> logoutOnWeb();
};
