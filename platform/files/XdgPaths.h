#pragma once

#include <string>

// The user's folders as the XDG base-directory and user-dirs conventions define them. Each call reads
// the environment afresh, so a changed HOME or XDG_* variable takes effect at once.
namespace platform::xdg {

// $HOME, else the account's home folder from the password database; empty when neither is known.
std::string homeDir();
// $XDG_DATA_HOME, else ~/.local/share: stands for the user's Application Support folder.
std::string dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::string configHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::string cacheHome();
// XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
std::string downloadsDir();
// XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
std::string documentsDir();
// The machine-wide folder of an application, "/etc/<name>"; read only for the application.
std::string systemConfigDir(const std::string& name);

} // namespace platform::xdg
