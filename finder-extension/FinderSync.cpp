/*
 * Registers one GObject type with the file manager and forwards its provider callbacks to the
 * current YVFinderSyncModule. registerType attaches both interfaces, whose init functions fill in
 * the callback tables. The callbacks keep no state and look the module up on each call, so without
 * a current module they add nothing.
 */
#include "finder-extension/FinderSync.h"

#include "finder-extension/YVFinderModuleLog.h"
#include "finder-extension/YVFinderSyncModule.h"

#include <nautilus-extension.h>

#include <exception>
#include <string>

namespace {

GType& finderSyncTypeSlot()
{
    // Stays 0, GLib's invalid type, until registerType has run; nautilus_module_list_types reports
    // no types for that value.
    static GType type = 0;
    return type;
}

NautilusOperationResult finderSyncUpdateFileInfo(NautilusInfoProvider*, NautilusFileInfo* file, GClosure*,
                                                 NautilusOperationHandle**)
{
    // The caller is C code, so an exception must not unwind into it; a std::exception is logged
    // and the call ends normally.
    try {
        if (YVFinderSyncModule* module = YVFinderSyncModule::current())
            module->updateFileInfo(file);
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("update file info failed: ") + error.what());
    }
    // Returned after a failure or without a module too: no operation handle is set, so
    // finderSyncCancelUpdate has nothing to cancel.
    return NAUTILUS_OPERATION_COMPLETE;
}

void finderSyncCancelUpdate(NautilusInfoProvider*, NautilusOperationHandle*) {}

GList* finderSyncFileItems(NautilusMenuProvider*, GList* files)
{
    try {
        if (YVFinderSyncModule* module = YVFinderSyncModule::current())
            return module->fileItems(files);
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("menu request failed: ") + error.what());
    }
    // A null GList is GLib's empty list, so the menu simply gets no items from here.
    return nullptr;
}

GList* finderSyncBackgroundItems(NautilusMenuProvider*, NautilusFileInfo*)
{
    return nullptr;
}

void finderSyncInfoProviderInit(gpointer iface, gpointer)
{
    auto* provider = static_cast<NautilusInfoProviderInterface*>(iface);
    provider->update_file_info = finderSyncUpdateFileInfo;
    provider->cancel_update = finderSyncCancelUpdate;
}

void finderSyncMenuProviderInit(gpointer iface, gpointer)
{
    auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
    provider->get_file_items = finderSyncFileItems;
    provider->get_background_items = finderSyncBackgroundItems;
}

} // namespace

GType FinderSync::registerType(GTypeModule* module)
{
    GTypeInfo info{};
    // The type adds no members of its own, so the plain GObject sizes suffice; a per-instance
    // field would need its own struct and size here.
    info.class_size = sizeof(GObjectClass);
    info.instance_size = sizeof(GObject);
    const GType type = g_type_module_register_type(module, G_TYPE_OBJECT, "YorviFinderSync", &info, GTypeFlags(0));
    const GInterfaceInfo infoProvider{finderSyncInfoProviderInit, nullptr, nullptr};
    g_type_module_add_interface(module, type, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
    const GInterfaceInfo menuProvider{finderSyncMenuProviderInit, nullptr, nullptr};
    g_type_module_add_interface(module, type, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
    finderSyncTypeSlot() = type;
    return type;
}

GType FinderSync::type()
{
    return finderSyncTypeSlot();
}
