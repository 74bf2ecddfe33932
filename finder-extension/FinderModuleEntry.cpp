// The module's C boundary: the only symbols it exports (see exports.map). Nothing runs before
// initialize, and no exception leaves these functions.
#include "app/finder/channel/YVFinderText.h"
#include "finder-extension/FinderSync.h"
#include "finder-extension/YVFinderModuleLog.h"
#include "finder-extension/YVFinderSyncModule.h"
#include "platform/channel/ChannelLog.h"

#include <glib-object.h>

#include <exception>
#include <memory>
#include <string>

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module)
{
    try {
        YVFinderModuleLog::installChannelHook();
        // The badges' labels and the titles of the menu's entries.
        platform::LocalizedStrings::install(YVFinderText::table());
        FinderSync::registerType(module);
        YVFinderSyncModule::setCurrent(std::make_unique<YVFinderSyncModule>());
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("module start failed: ") + error.what());
    }
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* num_types)
{
    static GType listed[1];
    listed[0] = FinderSync::type();
    *types = listed;
    *num_types = listed[0] != 0 ? 1 : 0;
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void)
{
    try {
        YVFinderSyncModule::setCurrent(nullptr);
        platform::LocalizedStrings::uninstall(YVFinderText::table());
        platform::ChannelLog::setHook({});
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("module shutdown failed: ") + error.what());
    }
}

} // extern "C"
