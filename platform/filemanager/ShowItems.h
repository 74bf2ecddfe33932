#pragma once

#include <string>
#include <vector>

namespace platform::filemanager {

// Asks the user's file manager to show items, each selected in the folder that holds it
// (org.freedesktop.FileManager1.ShowItems on the session bus). False when no bus or no file manager answers:
// the caller then opens the folder another way. `busAddress` empty: the session bus of the environment.
bool showItems(const std::vector<std::string>& paths, const std::string& busAddress = {});

// A path as a "file://" address, its bytes percent-encoded where an address needs it.
std::string fileUri(const std::string& path);

} // namespace platform::filemanager
