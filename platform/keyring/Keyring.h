#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// Generic passwords kept by the desktop's secret store, found by service and account.
class Keyring
{
public:
    enum class Status {
        Success,
        // No such item.
        NotFound,
        // No secret store can be reached (no session bus, no Secret Service): nothing is persisted.
        Unavailable,
        // The store refused or failed; message() says why.
        Failed,
    };

    struct Result
    {
        Status status = Status::Success;
        std::string message;
        bool ok() const { return status == Status::Success; }
    };

    virtual ~Keyring() = default;

    // Stores the password, replacing the one of an existing item with the same service and account.
    virtual Result setPassword(const std::string& service, const std::string& account, const std::string& label,
                               const std::string& password) = 0;
    virtual Result password(const std::string& service, const std::string& account, std::string& password) = 0;
    virtual Result deletePassword(const std::string& service, const std::string& account) = 0;

    // The Secret Service through libsecret.
    static std::unique_ptr<Keyring> createSecretService();
};

} // namespace platform
