#pragma once

#include <glib-object.h>

// The module's one GObject type: the file manager's info provider (emblems) and menu provider (the
// context menu) over the loaded YVFinderSyncModule.
class FinderSync
{
public:
    static GType registerType(GTypeModule* module);
    static GType type();
};
