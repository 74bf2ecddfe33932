#include "platform/keyring/Keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace platform {
namespace {

// Items are found by these two attributes; the label is only shown by keyring managers.
const SecretSchema* schema()
{
    static const SecretSchema kSchema = {
        "com.pemramobile.pemradrive.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};

// A missing bus or service is no failure of an item: the caller learns that nothing can be kept.
Keyring::Result fromError(GError* raw)
{
    std::unique_ptr<GError, ErrorFree> error(raw);
    const bool unavailable = error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
                             (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT);
    return {unavailable ? Keyring::Status::Unavailable : Keyring::Status::Failed,
            error->message != nullptr ? error->message : "secret service error"};
}

class SecretServiceKeyring final : public Keyring
{
public:
    Result setPassword(const std::string& service, const std::string& account, const std::string& label,
                       const std::string& password) override
    {
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                       &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(error);
        return stored ? Result{} : Result{Status::Failed, "the secret service did not store the item"};
    }

    Result password(const std::string& service, const std::string& account, std::string& password) override
    {
        password.clear();
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(error);
        if (found == nullptr)
            return {Status::NotFound, "no such item"};
        password = found;
        secret_password_free(found);
        return {};
    }

    Result deletePassword(const std::string& service, const std::string& account) override
    {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(error);
        return removed ? Result{} : Result{Status::NotFound, "no such item"};
    }
};

} // namespace

std::unique_ptr<Keyring> Keyring::createSecretService()
{
    return std::make_unique<SecretServiceKeyring>();
}

} // namespace platform
