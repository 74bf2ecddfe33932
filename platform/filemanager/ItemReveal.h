#pragma once

#include <string>

namespace platform::filemanager {

// Shows an item selected in the user's file manager: "ShowItems" of the freedesktop file-manager service on
// the session bus (GNOME Files, Dolphin and others own it); without the service, the item's folder opens
// through the desktop's opener. True when either took it. Blocks at most a few seconds: not on the GUI thread.
bool showItem(const std::string& path);

} // namespace platform::filemanager
