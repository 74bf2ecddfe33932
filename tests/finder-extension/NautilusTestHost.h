#pragma once

#include <glib-object.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _NautilusFileInfo NautilusFileInfo;

namespace yvtest {

// Loads the built module as the file manager does: a GTypeModule over g_module_open, then
// nautilus_module_initialize and nautilus_module_list_types; unloading calls nautilus_module_shutdown.
class NautilusModuleHost
{
public:
    explicit NautilusModuleHost(const std::string& modulePath);
    ~NautilusModuleHost();
    NautilusModuleHost(const NautilusModuleHost&) = delete;
    NautilusModuleHost& operator=(const NautilusModuleHost&) = delete;

    bool loaded() const { return provider_ != nullptr; }
    const std::vector<GType>& types() const { return types_; }
    // The instance of the module's type, as the file manager makes one.
    GObject* provider() const { return provider_; }

    // The file manager's calls.
    int updateFileInfo(NautilusFileInfo* file);
    // The items of a selection (owned by the caller: free with freeItems).
    GList* fileItems(const std::vector<NautilusFileInfo*>& files);
    GList* backgroundItems(NautilusFileInfo* folder);
    static void freeItems(GList* items);
    // Runs the default main context until `done` or the bound passes.
    static bool iterateUntil(const std::function<bool()>& done, int boundMs = 5000);

private:
    GTypeModule* module_ = nullptr;
    std::vector<GType> types_;
    GObject* provider_ = nullptr;
};

// A file item as the file manager hands it to a module: uri, location, scheme, directory, and the
// emblems added and invalidations asked for, recorded.
NautilusFileInfo* newTestFileInfo(const std::string& path, bool directory = false);
std::vector<std::string> testFileInfoEmblems(NautilusFileInfo* file);
int testFileInfoInvalidations(NautilusFileInfo* file);
// Forgets the recorded emblems, as the file manager does when it asks again.
void testFileInfoClearEmblems(NautilusFileInfo* file);

// A menu item's label, name and sensitivity; its submenu's items.
struct MenuItemView
{
    std::string name;
    std::string label;
    bool sensitive = false;
    std::vector<MenuItemView> submenu;
};
std::vector<MenuItemView> viewOf(GList* items);
// Activates the item of `items` (or their submenus) with this name; false when there is none.
bool activateItem(GList* items, const std::string& name);

} // namespace yvtest
