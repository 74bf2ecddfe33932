#pragma once

#include <string>

// The application's developer folder under the user's data folder: it holds the developer configuration
// file and the logs. The administrator's machine-wide copy of the configuration file sits in the
// application's folder under /etc and is only ever read. Every part that reaches these files takes the
// names from here.
namespace platform::developer {

inline constexpr const char* kFolderName = "Zunder";
inline constexpr const char* kConfigFileName = "ZunderConfig.plist";

// "$XDG_DATA_HOME/Zunder"; empty when no home folder is known.
std::string userFolder();
// userFolder() + "/ZunderConfig.plist"; empty when no home folder is known. Creates nothing.
std::string userConfigFile();
// "/etc/Zunder/ZunderConfig.plist".
std::string machineConfigFile();

} // namespace platform::developer
