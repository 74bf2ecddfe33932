#include "app/foundation/JXKeychain.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/keyring/Keyring.h"

#include <memory>

namespace {

platform::Keyring& keyring()
{
    static platform::NoDestructor<std::unique_ptr<platform::Keyring>> instance(
        platform::Keyring::createSecretService());
    return **instance;
}

} // namespace

int64_t JXKeychain::statusOf(platform::Keyring::Status status)
{
    switch (status) {
    case platform::Keyring::Status::Success:
        return JXKeychain::StatusSuccess;
    case platform::Keyring::Status::NotFound:
        return JXKeychain::StatusItemNotFound;
    case platform::Keyring::Status::Unavailable:
        return JXKeychain::StatusNotAvailable;
    case platform::Keyring::Status::Failed:
        break;
    }
    return JXKeychain::StatusInternalError;
}

namespace {

// Fills the caller's error and logs a missing keyring (never the secret or the account's password).
bool finish(const platform::Keyring::Result& result, const char* action, YVError* error)
{
    if (result.ok())
        return true;
    if (result.status == platform::Keyring::Status::Unavailable)
        YVLogWarn(YVLogCategoryLogin, "keyring unavailable, {} not done, nothing kept: {}", action, result.message);
    if (error != nullptr)
        *error = JXKeychain::errorWithStatus(JXKeychain::statusOf(result.status));
    return false;
}

} // namespace

bool JXKeychain::setPassword(const std::string& password, const std::string& username, const std::string& domain,
                             YVError* error)
{
    const std::string label = domain + " (" + username + ")";
    return finish(keyring().setPassword(domain, username, label, password), "store", error);
}

std::optional<std::string> JXKeychain::passwordForUsername(const std::string& username, const std::string& domain,
                                                           YVError* error)
{
    std::string password;
    if (!finish(keyring().password(domain, username, password), "lookup", error))
        return std::nullopt;
    return password;
}

bool JXKeychain::deletePasswordForUsername(const std::string& username, const std::string& domain, YVError* error)
{
    return finish(keyring().deletePassword(domain, username), "delete", error);
}

YVError JXKeychain::errorWithStatus(int64_t status)
{
    std::string text;
    switch (status) {
    case StatusSuccess:
        text = "No error.";
        break;
    case StatusItemNotFound:
        text = "The specified item could not be found in the keychain.";
        break;
    case StatusNotAvailable:
        text = "No keychain is available.";
        break;
    default:
        text = "An internal error occurred in the keychain.";
        break;
    }
    return YVError::errorWithDomain(JXKeychainErrorDomain, status, text);
}
