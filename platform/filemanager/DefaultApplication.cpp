/*
 * Finds a desktop application for a file through GIO and launches it with that file. The content
 * type guessed from the path leads to the application, and the launch's outcome and error text go
 * into the result. Owning pointers release the GIO objects on the early return too.
 */
#include "platform/filemanager/DefaultApplication.h"

#include <gio/gio.h>

#include <memory>

namespace platform::filemanager {

namespace {

struct AppObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using AppObjectPtr = std::unique_ptr<T, AppObjectUnref>;

struct AppTextFree
{
    void operator()(gchar* text) const { g_free(text); }
};
using AppText = std::unique_ptr<gchar, AppTextFree>;

bool isSkipped(GAppInfo* application, const std::string& skippedId)
{
    const char* id = g_app_info_get_id(application);
    // An application without an id is never skipped, as there is nothing to compare.
    return id != nullptr && skippedId == id;
}

// The default for the type, or the first recommended application when the default is the skipped one
// (or there is no default).
AppObjectPtr<GAppInfo> applicationFor(const char* contentType, const std::string& skippedId)
{
    AppObjectPtr<GAppInfo> chosen(g_app_info_get_default_for_type(contentType, FALSE));
    if (chosen && !isSkipped(chosen.get(), skippedId))
        return chosen;
    // The loop below reads an empty pointer as nothing found yet; a skipped default left here
    // would be returned.
    chosen.reset();
    GList* recommended = g_app_info_get_recommended_for_type(contentType);
    for (GList* item = recommended; item != nullptr; item = item->next) {
        auto* candidate = static_cast<GAppInfo*>(item->data);
        // The first match wins. It takes a reference of its own, because the list's references are
        // dropped after the loop.
        if (!chosen && !isSkipped(candidate, skippedId))
            chosen.reset(G_APP_INFO(g_object_ref(candidate)));
    }
    g_list_free_full(recommended, g_object_unref);
    return chosen;
}

} // namespace

DefaultApplicationLaunch openWithDefaultApplication(const std::string& path, const std::string& skippedId)
{
    DefaultApplicationLaunch result;
    gboolean uncertain = FALSE;
    AppText contentType(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
    AppObjectPtr<GAppInfo> application = applicationFor(contentType.get(), skippedId);
    if (!application) {
        result.reason = std::string("no application opens files of type ") + contentType.get();
        return result;
    }
    // The id can be null, which a std::string must not be assigned from.
    if (const char* id = g_app_info_get_id(application.get()))
        result.applicationId = id;
    AppObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    // A one-element list on the stack that only borrows the file, so it is not freed.
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    result.launched = g_app_info_launch(application.get(), &files, nullptr, &error) != FALSE;
    if (error != nullptr) {
        result.reason = error->message;
        g_error_free(error);
    }
    return result;
}

} // namespace platform::filemanager
