#include "platform/filemanager/ItemReveal.h"

#include "platform/process/UrlOpener.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace platform::filemanager {

namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerObject = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr int kCallTimeoutMs = 3000;

struct GObjectRelease
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantRelease
{
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorRelease
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct TextRelease
{
    void operator()(gchar* text) const { g_free(text); }
};

bool showWithService(const std::string& path)
{
    // A connection of this call's own: the shared one would outlive a session bus that went away.
    GError* rawError = nullptr;
    std::unique_ptr<gchar, TextRelease> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    std::unique_ptr<GError, ErrorRelease> error(rawError);
    if (!address)
        return false;
    rawError = nullptr;
    std::unique_ptr<GDBusConnection, GObjectRelease> bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    error.reset(rawError);
    if (!bus)
        return false;
    std::unique_ptr<gchar, TextRelease> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri)
        return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    rawError = nullptr;
    std::unique_ptr<GVariant, VariantRelease> reply(g_dbus_connection_call_sync(
        bus.get(), kFileManagerService, kFileManagerObject, kFileManagerInterface, "ShowItems",
        g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &rawError));
    error.reset(rawError);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

} // namespace

bool showItem(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (showWithService(path))
        return true;
    std::error_code ignored;
    const auto folder = std::filesystem::is_directory(path, ignored) ? std::filesystem::path(path)
                                                                     : std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(folder, ignored))
        return false;
    return platform::UrlOpener::openLocation(folder.string());
}

} // namespace platform::filemanager
