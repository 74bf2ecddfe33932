#include "platform/keyring/Keyring.h"

#include "platform/core/LoadedLibrary.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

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

// The secret-store library is opened on the first item asked for: most starts of the headless program ask for
// none, and a linked library costs every start its loading and pages. GLib and GIO stay linked (the file-manager
// layer needs them anyway).
struct SecretCalls
{
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) free = nullptr;
    decltype(&secret_error_get_quark) errorDomain = nullptr;
    std::string error;

    // The calls, or the loader's error in `error` with no calls.
    static const SecretCalls& loaded()
    {
        static const SecretCalls calls = load();
        return calls;
    }

    bool isLoaded() const { return error.empty(); }

private:
    static SecretCalls load()
    {
        static LoadedLibrary library("libsecret-1.so.0");
        SecretCalls calls;
        if (!library.find("secret_password_store_sync", calls.store) ||
            !library.find("secret_password_lookup_sync", calls.lookup) ||
            !library.find("secret_password_clear_sync", calls.clear) ||
            !library.find("secret_password_free", calls.free) ||
            !library.find("secret_error_get_quark", calls.errorDomain)) {
            SecretCalls none;
            none.error = "the secret store library cannot be loaded: " + library.error();
            return none;
        }
        return calls;
    }
};

// Without the library nothing can be kept, as without a service.
Keyring::Result unloaded(const SecretCalls& calls)
{
    return {Keyring::Status::Unavailable, calls.error};
}

struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};

// A missing bus or service is no failure of an item: the caller learns that nothing can be kept.
Keyring::Result fromError(const SecretCalls& calls, GError* raw)
{
    std::unique_ptr<GError, ErrorFree> error(raw);
    const bool unavailable = error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
                             (error->domain == calls.errorDomain() && error->code == SECRET_ERROR_NO_SUCH_OBJECT);
    return {unavailable ? Keyring::Status::Unavailable : Keyring::Status::Failed,
            error->message != nullptr ? error->message : "secret service error"};
}

class SecretServiceKeyring final : public Keyring
{
public:
    Result setPassword(const std::string& service, const std::string& account, const std::string& label,
                       const std::string& password) override
    {
        const SecretCalls& calls = SecretCalls::loaded();
        if (!calls.isLoaded())
            return unloaded(calls);
        GError* error = nullptr;
        const gboolean stored =
            calls.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
                        "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(calls, error);
        return stored ? Result{} : Result{Status::Failed, "the secret service did not store the item"};
    }

    Result password(const std::string& service, const std::string& account, std::string& password) override
    {
        password.clear();
        const SecretCalls& calls = SecretCalls::loaded();
        if (!calls.isLoaded())
            return unloaded(calls);
        GError* error = nullptr;
        gchar* found =
            calls.lookup(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(calls, error);
        if (found == nullptr)
            return {Status::NotFound, "no such item"};
        password = found;
        calls.free(found);
        return {};
    }

    Result deletePassword(const std::string& service, const std::string& account) override
    {
        const SecretCalls& calls = SecretCalls::loaded();
        if (!calls.isLoaded())
            return unloaded(calls);
        GError* error = nullptr;
        const gboolean removed =
            calls.clear(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error != nullptr)
            return fromError(calls, error);
        return removed ? Result{} : Result{Status::NotFound, "no such item"};
    }
};

} // namespace

std::unique_ptr<Keyring> Keyring::createSecretService()
{
    return std::make_unique<SecretServiceKeyring>();
}

} // namespace platform
