/*
 * Plays the file manager's part inside a test process: it loads an extension module, creates an
 * object of the first type the module lists, and drives that object through the info and menu
 * provider interfaces. NautilusModuleHost goes through one process-wide type module, whose load
 * and unload functions pair the module's initialize and shutdown calls. The file items handed to
 * the module are small GObjects that answer from a stored path and directory flag and record what
 * the module does to them. The free functions at the end read those records back and turn returned
 * menu items into plain values that outlive the GTK-side lists.
 */
#include "tests/finder-extension/NautilusTestHost.h"

#include <gmodule.h>
#include <nautilus-extension.h>

#include <chrono>

namespace {

// The module loader: what the file manager's own GTypeModule subclass does for each extension.
struct YVTestTypeModule
{
    // Must stay the first member: the load and unload functions get a GTypeModule pointer and cast
    // it to this struct.
    GTypeModule parent;
    // Null before the first load and after a failed one; the host's destructor reads that as "no
    // use to give back".
    GModule* library;
    gchar* path;
    void (*initialize)(GTypeModule*);
    void (*listTypes)(const GType**, int*);
    void (*shutdown)();
    // Between nautilus_module_initialize and nautilus_module_shutdown.
    gboolean initialized;
};

struct YVTestTypeModuleClass
{
    GTypeModuleClass parent;
};

// The macro fixes the names of the init and class_init functions below and generates
// yv_test_type_module_get_type.
G_DEFINE_TYPE(YVTestTypeModule, yv_test_type_module, G_TYPE_TYPE_MODULE)

gboolean yvTestModuleLoad(GTypeModule* gmodule)
{
    auto* module = reinterpret_cast<YVTestTypeModule*>(gmodule);
    // Lazy binding resolves functions at their first call, and local binding keeps the module's
    // symbols from satisfying lookups by other libraries.
    module->library = g_module_open(module->path, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module->library) {
        g_warning("module load failed: %s", g_module_error());
        return FALSE;
    }
    gpointer initialize = nullptr;
    gpointer listTypes = nullptr;
    gpointer shutdown = nullptr;
    // All three entry points are required. If one is absent the library is closed and the field
    // cleared, so a half-usable module is never taken for a loaded one.
    if (!g_module_symbol(module->library, "nautilus_module_initialize", &initialize) ||
        !g_module_symbol(module->library, "nautilus_module_list_types", &listTypes) ||
        !g_module_symbol(module->library, "nautilus_module_shutdown", &shutdown)) {
        g_module_close(module->library);
        module->library = nullptr;
        return FALSE;
    }
    module->initialize = reinterpret_cast<void (*)(GTypeModule*)>(initialize);
    module->listTypes = reinterpret_cast<void (*)(const GType**, int*)>(listTypes);
    module->shutdown = reinterpret_cast<void (*)()>(shutdown);
    // Initialization belongs inside the load step: GTypeModule expects a module to register its
    // dynamic types, again on each reload, before load returns.
    module->initialize(gmodule);
    module->initialized = TRUE;
    return TRUE;
}

// GTypeModule calls this when the use count drops to zero. The flag keeps shutdown from running
// twice when the host's destructor has already done it.
void yvTestModuleUnload(GTypeModule* gmodule)
{
    auto* module = reinterpret_cast<YVTestTypeModule*>(gmodule);
    if (module->initialized)
        module->shutdown();
    module->initialized = FALSE;
    // The file manager never closes a module (its threads and types stay); neither do we.
}

void yv_test_type_module_class_init(YVTestTypeModuleClass* klass)
{
    klass->parent.load = yvTestModuleLoad;
    klass->parent.unload = yvTestModuleUnload;
}

void yv_test_type_module_init(YVTestTypeModule*) {}

// The file item.
struct YVTestFileInfo
{
    // First member for the same reason as in the type module: GObject and NautilusFileInfo
    // pointers are cast straight to this struct.
    GObject parent;
    gchar* path;
    gboolean directory;
    // Owns its strings; they are freed when the array is cleared or released.
    GPtrArray* emblems;
    int invalidations;
};

struct YVTestFileInfoClass
{
    GObjectClass parent;
};

// Declared ahead because the type definition below names it, while its body needs the functions
// that follow.
void yvTestFileInfoInterfaceInit(NautilusFileInfoInterface* iface);

G_DEFINE_TYPE_WITH_CODE(YVTestFileInfo, yv_test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, yvTestFileInfoInterfaceInit))

YVTestFileInfo* asTestFile(NautilusFileInfo* file)
{
    return reinterpret_cast<YVTestFileInfo*>(file);
}

// Releases what this type owns, the path and the emblem array with its strings, and then chains
// up, which GObject requires of every finalize.
void yvTestFileInfoFinalize(GObject* object)
{
    auto* file = reinterpret_cast<YVTestFileInfo*>(object);
    g_free(file->path);
    g_ptr_array_unref(file->emblems);
    G_OBJECT_CLASS(yv_test_file_info_parent_class)->finalize(object);
}

void yv_test_file_info_class_init(YVTestFileInfoClass* klass)
{
    klass->parent.finalize = yvTestFileInfoFinalize;
}

// Only the array is made here. The path stays null until newTestFileInfo sets it, so items should
// be created through that function.
void yv_test_file_info_init(YVTestFileInfo* file)
{
    file->emblems = g_ptr_array_new_with_free_func(g_free);
}

gboolean testFileIsGone(NautilusFileInfo*)
{
    return FALSE;
}
char* testFileName(NautilusFileInfo* file)
{
    return g_path_get_basename(asTestFile(file)->path);
}
char* testFileUri(NautilusFileInfo* file)
{
    return g_filename_to_uri(asTestFile(file)->path, nullptr, nullptr);
}
char* testFileParentUri(NautilusFileInfo* file)
{
    gchar* parent = g_path_get_dirname(asTestFile(file)->path);
    gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
    g_free(parent);
    return uri;
}
char* testFileScheme(NautilusFileInfo*)
{
    return g_strdup("file");
}
char* testFileMimeType(NautilusFileInfo* file)
{
    return g_strdup(asTestFile(file)->directory ? "inode/directory" : "application/octet-stream");
}
gboolean testFileIsMimeType(NautilusFileInfo*, const char*)
{
    return FALSE;
}
gboolean testFileIsDirectory(NautilusFileInfo* file)
{
    return asTestFile(file)->directory;
}
// Stores a copy because the array frees its entries with g_free. Order and duplicates are kept, so
// a test can see an emblem added twice.
void testFileAddEmblem(NautilusFileInfo* file, const char* emblem)
{
    g_ptr_array_add(asTestFile(file)->emblems, g_strdup(emblem));
}
char* testFileStringAttribute(NautilusFileInfo*, const char*)
{
    return nullptr;
}
void testFileAddStringAttribute(NautilusFileInfo*, const char*, const char*) {}
// Just counts the request. Nothing asks the module again by itself; a test does that by calling
// updateFileInfo.
void testFileInvalidate(NautilusFileInfo* file)
{
    ++asTestFile(file)->invalidations;
}
GFileType testFileType(NautilusFileInfo* file)
{
    return asTestFile(file)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
}
GFile* testFileLocation(NautilusFileInfo* file)
{
    return g_file_new_for_path(asTestFile(file)->path);
}
// The parent comes back as a new reference for the caller, or null for the root directory; the
// temporary location is released here.
GFile* testFileParentLocation(NautilusFileInfo* file)
{
    GFile* location = g_file_new_for_path(asTestFile(file)->path);
    GFile* parent = g_file_get_parent(location);
    g_object_unref(location);
    return parent;
}
NautilusFileInfo* testFileParentInfo(NautilusFileInfo*)
{
    return nullptr;
}
GMount* testFileMount(NautilusFileInfo*)
{
    return nullptr;
}
gboolean testFileCanWrite(NautilusFileInfo*)
{
    return TRUE;
}

// The activation URI shares its function with the plain URI, so a module sees the same value for
// both.
void yvTestFileInfoInterfaceInit(NautilusFileInfoInterface* iface)
{
    iface->is_gone = testFileIsGone;
    iface->get_name = testFileName;
    iface->get_uri = testFileUri;
    iface->get_parent_uri = testFileParentUri;
    iface->get_uri_scheme = testFileScheme;
    iface->get_mime_type = testFileMimeType;
    iface->is_mime_type = testFileIsMimeType;
    iface->is_directory = testFileIsDirectory;
    iface->add_emblem = testFileAddEmblem;
    iface->get_string_attribute = testFileStringAttribute;
    iface->add_string_attribute = testFileAddStringAttribute;
    iface->invalidate_extension_info = testFileInvalidate;
    iface->get_activation_uri = testFileUri;
    iface->get_file_type = testFileType;
    iface->get_location = testFileLocation;
    iface->get_parent_location = testFileParentLocation;
    iface->get_parent_info = testFileParentInfo;
    iface->get_mount = testFileMount;
    iface->can_write = testFileCanWrite;
}

// g_object_get hands over a copy, which is freed here. A null property reads as an empty string,
// so the two cannot be told apart in a view.
std::string stringProperty(GObject* object, const char* name)
{
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

} // namespace

namespace yvtest {

NautilusModuleHost::NautilusModuleHost(const std::string& modulePath)
{
    // One type module per module file and process, as in the file manager: a module that is used again
    // after being unused registers its types again on the same type module.
    static YVTestTypeModule* shared = nullptr;
    // The first host constructed sets the path; later ones reuse this object along with its loaded
    // library and registered types.
    if (!shared) {
        shared = static_cast<YVTestTypeModule*>(g_object_new(yv_test_type_module_get_type(), nullptr));
        shared->path = g_strdup(modulePath.c_str());
    }
    YVTestTypeModule* module = shared;
    module_ = G_TYPE_MODULE(module);
    // Runs yvTestModuleLoad only when the use count rises from zero. On failure the host is left
    // without types or provider, and loaded() reports false.
    if (!g_type_module_use(module_))
        return;
    // The type system may keep the module in use through its type's class: start it again as a reload would.
    if (!module->initialized) {
        module->initialize(module_);
        module->initialized = TRUE;
    }
    const GType* types = nullptr;
    int count = 0;
    module->listTypes(&types, &count);
    // Copies the list, so types_ does not depend on the array the module handed out.
    types_.assign(types, types + count);
    if (!types_.empty())
        provider_ = G_OBJECT(g_object_new(types_.front(), nullptr));
}

// The provider goes first, since its finalize code lives in the module and should run before
// shutdown.
NautilusModuleHost::~NautilusModuleHost()
{
    if (provider_)
        g_object_unref(provider_);
    auto* module = reinterpret_cast<YVTestTypeModule*>(module_);
    if (module->library && !types_.empty()) {
        g_type_module_unuse(module_);
        // If giving back the use brought the count to zero, the unload function has already shut
        // the module down and cleared the flag. Otherwise something still holds a use, and
        // shutdown is called here, once per initialize.
        if (module->initialized) {
            module->shutdown();
            module->initialized = FALSE;
        }
    }
    // A type module is never finalized once it registered types: it stays, as in the file manager.
}

int NautilusModuleHost::updateFileInfo(NautilusFileInfo* file)
{
    // The file manager hands a completion closure that a module answering at once never calls.
    GClosure* complete = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    // A new closure starts with one floating reference. Taking a second and sinking the first
    // leaves exactly one, owned here, which the unref after the call releases.
    g_closure_ref(complete);
    g_closure_sink(complete);
    NautilusOperationHandle* handle = nullptr;
    const int result =
        nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider_), file, complete, &handle);
    g_closure_unref(complete);
    return result;
}

// Appending keeps the selection order. Only the list nodes are freed afterwards; the file items
// remain the caller's.
GList* NautilusModuleHost::fileItems(const std::vector<NautilusFileInfo*>& files)
{
    GList* list = nullptr;
    for (NautilusFileInfo* file : files)
        list = g_list_append(list, file);
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider_), list);
    g_list_free(list);
    return items;
}

GList* NautilusModuleHost::backgroundItems(NautilusFileInfo* folder)
{
    return nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider_), folder);
}

// Drops one reference per item and frees the nodes; a null list is fine.
void NautilusModuleHost::freeItems(GList* items)
{
    g_list_free_full(items, g_object_unref);
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// bound of 0. Callbacks run on the calling thread, and a long one can overrun the bound because
// time is checked only between iterations.
bool NautilusModuleHost::iterateUntil(const std::function<bool()>& done, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The iteration does not block; the 2 ms pause happens only when no source was dispatched,
        // so pending events are drained at full speed.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// The caller owns the returned reference and releases it with g_object_unref.
NautilusFileInfo* newTestFileInfo(const std::string& path, bool directory)
{
    auto* file = static_cast<YVTestFileInfo*>(g_object_new(yv_test_file_info_get_type(), nullptr));
    file->path = g_strdup(path.c_str());
    file->directory = directory;
    return NAUTILUS_FILE_INFO(file);
}

std::vector<std::string> testFileInfoEmblems(NautilusFileInfo* file)
{
    std::vector<std::string> emblems;
    GPtrArray* recorded = asTestFile(file)->emblems;
    for (guint index = 0; index < recorded->len; ++index)
        emblems.emplace_back(static_cast<const char*>(g_ptr_array_index(recorded, index)));
    return emblems;
}

int testFileInfoInvalidations(NautilusFileInfo* file)
{
    return asTestFile(file)->invalidations;
}

// Shrinking to zero frees each string but keeps the array ready for new ones. The invalidation
// count is not reset.
void testFileInfoClearEmblems(NautilusFileInfo* file)
{
    g_ptr_array_set_size(asTestFile(file)->emblems, 0);
}

// Walks the list in order and recurses into submenus. The result holds copies only, so the items
// may be freed afterwards.
std::vector<MenuItemView> viewOf(GList* items)
{
    std::vector<MenuItemView> views;
    for (GList* node = items; node; node = node->next) {
        GObject* item = G_OBJECT(node->data);
        MenuItemView view;
        view.name = stringProperty(item, "name");
        view.label = stringProperty(item, "label");
        gboolean sensitive = FALSE;
        NautilusMenu* submenu = nullptr;
        // The submenu arrives with a reference of its own and stays null for a plain item, which
        // ends the recursion.
        g_object_get(item, "sensitive", &sensitive, "menu", &submenu, nullptr);
        view.sensitive = sensitive;
        if (submenu) {
            GList* children = nautilus_menu_get_items(submenu);
            view.submenu = viewOf(children);
            nautilus_menu_item_list_free(children);
            g_object_unref(submenu);
        }
        views.push_back(std::move(view));
    }
    return views;
}

// Searches depth first: an item is tested before its submenu, and the first match is the only one
// activated, even if a name occurs twice.
bool activateItem(GList* items, const std::string& name)
{
    for (GList* node = items; node; node = node->next) {
        GObject* item = G_OBJECT(node->data);
        if (stringProperty(item, "name") == name) {
            nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(item));
            return true;
        }
        NautilusMenu* submenu = nullptr;
        g_object_get(item, "menu", &submenu, nullptr);
        if (submenu) {
            GList* children = nautilus_menu_get_items(submenu);
            // The result is kept in a variable so that the child list and the submenu are released
            // before returning on a match.
            const bool found = activateItem(children, name);
            nautilus_menu_item_list_free(children);
            g_object_unref(submenu);
            if (found)
                return true;
        }
    }
    return false;
}

} // namespace yvtest
