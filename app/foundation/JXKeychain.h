#pragma once

#include "app/foundation/YVError.h"
#include "platform/keyring/Keyring.h"

#include <cstdint>
#include <optional>
#include <string>

// The domain of the wrapper's errors; their code is the keychain status.
inline constexpr std::string_view JXKeychainErrorDomain = "JXKeychainErrorDomain";

// Generic passwords of the user's keyring (the Secret Service), by domain and login name. An item
// has service = domain, account = login name and label = "<domain> (<login name>)". Without a secret
// service nothing is kept and a warning is logged; a password is never stored in a file in the clear.
class JXKeychain
{
public:
    // Keychain status values the wrapper answers.
    static constexpr int64_t StatusSuccess = 0;
    static constexpr int64_t StatusItemNotFound = -25300;
    // No keyring can be reached.
    static constexpr int64_t StatusNotAvailable = -25291;
    // The keyring refused or failed.
    static constexpr int64_t StatusInternalError = -26276;

    static bool setPassword(const std::string& password, const std::string& username, const std::string& domain,
                            YVError* error);
    static std::optional<std::string> passwordForUsername(const std::string& username, const std::string& domain,
                                                          YVError* error);
    static bool deletePasswordForUsername(const std::string& username, const std::string& domain, YVError* error);
    static YVError errorWithStatus(int64_t status);
    // The keychain status of a keyring outcome.
    static int64_t statusOf(platform::Keyring::Status status);
};
