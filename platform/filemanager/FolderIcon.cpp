#include "platform/filemanager/FolderIcon.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::filemanager {

namespace {

constexpr const char* kCustomIconAttribute = "metadata::custom-icon";
// KDE's per-folder settings file. Its leading "." keeps it out of the sync like every dot file.
constexpr const char* kDirectoryFileName = ".directory";
constexpr const char* kDesktopEntryGroup = "Desktop Entry";
constexpr const char* kIconKey = "Icon";

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct KeyFileFree
{
    void operator()(GKeyFile* keys) const { g_key_file_free(keys); }
};
struct GFree
{
    void operator()(gpointer memory) const { g_free(memory); }
};
using FilePtr = std::unique_ptr<GFile, GObjectUnref>;
using FileInfoPtr = std::unique_ptr<GFileInfo, GObjectUnref>;
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;
using TextPtr = std::unique_ptr<char, GFree>;

// Owns a GError and gives its message.
class Error
{
public:
    Error() = default;
    ~Error()
    {
        if (error_ != nullptr)
            g_error_free(error_);
    }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    GError** out() { return &error_; }
    bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
    std::string message() const { return error_ != nullptr ? error_->message : "unknown error"; }

private:
    GError* error_ = nullptr;
};

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Whether a session bus may answer, found as GIO finds it: the bus's address, the user's bus socket, or the
// display through which one would be started. Without one the metadata daemon cannot take a write, and
// asking GIO would only load its file-system modules to learn that.
bool sessionBusMayAnswer()
{
    if (isSet("DBUS_SESSION_BUS_ADDRESS") || isSet("DISPLAY"))
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info
    {
    };
    return runtime != nullptr && *runtime != '\0' && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

// Whether the metadata daemon's store ("gvfs-metadata" in the user's data folder) is there: where it is not,
// no item has metadata.
bool hasMetadataStore()
{
    struct stat info
    {
    };
    const std::string store = std::string(g_get_user_data_dir()) + "/gvfs-metadata";
    return ::stat(store.c_str(), &info) == 0;
}

// Sets the metadata to the URI, or unsets it for none. Empty answer: done.
std::string writeMetadata(const std::string& folderPath, const char* uri)
{
    if (!sessionBusMayAnswer())
        return std::string(kCustomIconAttribute) + ": no session bus for the metadata daemon";
    FilePtr file(g_file_new_for_path(folderPath.c_str()));
    Error error;
    const gboolean written = uri != nullptr
                                 ? g_file_set_attribute_string(file.get(), kCustomIconAttribute, uri,
                                                               G_FILE_QUERY_INFO_NONE, nullptr, error.out())
                                 : g_file_set_attribute(file.get(), kCustomIconAttribute, G_FILE_ATTRIBUTE_TYPE_INVALID,
                                                        nullptr, G_FILE_QUERY_INFO_NONE, nullptr, error.out());
    return written ? std::string() : std::string(kCustomIconAttribute) + ": " + error.message();
}

// Sets or (for none) removes the icon entry of the folder's ".directory" file. A file that cannot be read as
// a key file is the user's and is left as it is. Empty answer: done.
std::string writeDirectoryFile(const std::string& folderPath, const char* iconPath)
{
    const std::string path = folderPath + "/" + kDirectoryFileName;
    KeyFilePtr keys(g_key_file_new());
    Error loadError;
    if (!g_key_file_load_from_file(keys.get(), path.c_str(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                   loadError.out())) {
        if (!loadError.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return path + ": " + loadError.message();
        if (iconPath == nullptr)
            return {};
    }
    if (iconPath != nullptr) {
        // An entry that names this icon already is kept as it is: each start sets the icons again, and a
        // rewrite would replace the file (and sync it to the disk) for nothing.
        const TextPtr current(g_key_file_get_string(keys.get(), kDesktopEntryGroup, kIconKey, nullptr));
        if (current && std::strcmp(current.get(), iconPath) == 0)
            return {};
        g_key_file_set_string(keys.get(), kDesktopEntryGroup, kIconKey, iconPath);
    } else {
        // Nothing of ours in it: the user's file stays as it is.
        if (!g_key_file_has_key(keys.get(), kDesktopEntryGroup, kIconKey, nullptr))
            return {};
        g_key_file_remove_key(keys.get(), kDesktopEntryGroup, kIconKey, nullptr);
        gsize keyCount = 0;
        g_strfreev(g_key_file_get_keys(keys.get(), kDesktopEntryGroup, &keyCount, nullptr));
        if (keyCount == 0)
            g_key_file_remove_group(keys.get(), kDesktopEntryGroup, nullptr);
        gsize groupCount = 0;
        g_strfreev(g_key_file_get_groups(keys.get(), &groupCount));
        if (groupCount == 0) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return path + ": " + g_strerror(errno);
            return {};
        }
    }
    // Written to a sibling temporary file and renamed over the old one.
    Error saveError;
    if (!g_key_file_save_to_file(keys.get(), path.c_str(), saveError.out()))
        return path + ": " + saveError.message();
    return {};
}

// Only folders have a ".directory" file; a file's icon lives in the metadata alone.
bool isFolder(const std::string& path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

FolderIconResult combine(const std::string& metadataFailure, const std::string& directoryFailure)
{
    FolderIconResult result;
    result.applied = metadataFailure.empty() || directoryFailure.empty();
    result.reason = metadataFailure;
    if (!directoryFailure.empty())
        result.reason += (result.reason.empty() ? "" : "; ") + directoryFailure;
    return result;
}

} // namespace

FolderIconResult setFolderIcon(const std::string& folderPath, const std::string& iconPath)
{
    Error error;
    TextPtr uri(g_filename_to_uri(iconPath.c_str(), nullptr, error.out()));
    if (!uri)
        return {false, iconPath + ": " + error.message()};
    const std::string metadata = writeMetadata(folderPath, uri.get());
    return isFolder(folderPath) ? combine(metadata, writeDirectoryFile(folderPath, iconPath.c_str()))
                                : FolderIconResult{metadata.empty(), metadata};
}

FolderIconResult removeFolderIcon(const std::string& folderPath)
{
    // Reading is local, writing asks the metadata daemon: most folders have nothing to remove.
    const std::string metadata = customIconMetadata(folderPath) ? writeMetadata(folderPath, nullptr) : std::string();
    return isFolder(folderPath) ? combine(metadata, writeDirectoryFile(folderPath, nullptr))
                                : FolderIconResult{metadata.empty(), metadata};
}

bool directoryFileIsCurrent(const std::string& folderPath, const std::optional<std::string>& iconPath)
{
    if (!isFolder(folderPath))
        return true;
    const std::string path = folderPath + "/" + kDirectoryFileName;
    KeyFilePtr keys(g_key_file_new());
    Error loadError;
    if (!g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, loadError.out()))
        return !iconPath && loadError.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT);
    const TextPtr current(g_key_file_get_string(keys.get(), kDesktopEntryGroup, kIconKey, nullptr));
    return iconPath ? current && *iconPath == current.get() : !current;
}

std::optional<std::string> customIconMetadata(const std::string& folderPath)
{
    // No metadata store, no metadata: most machines without a desktop never had one, and asking GIO would
    // load its file-system modules to learn that.
    if (!hasMetadataStore())
        return std::nullopt;
    FilePtr file(g_file_new_for_path(folderPath.c_str()));
    FileInfoPtr info(g_file_query_info(file.get(), kCustomIconAttribute, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info)
        return std::nullopt;
    const char* uri = g_file_info_get_attribute_string(info.get(), kCustomIconAttribute);
    return uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
}

} // namespace platform::filemanager
