/*
 * Joins the XDG base folders with the header's names into full paths.
 */
#include "platform/files/DeveloperFolder.h"

#include "platform/files/XdgPaths.h"

namespace platform::developer {

std::string userFolder()
{
    const std::string data = xdg::dataHome();
    return data.empty() ? std::string{} : data + "/" + kFolderName;
}

std::string userConfigFile()
{
    const std::string folder = userFolder();
    // An empty folder must stay empty: joining would give /ZunderConfig.plist, a file at the root.
    return folder.empty() ? std::string{} : folder + "/" + kConfigFileName;
}

std::string machineConfigFile()
{
    return xdg::systemConfigDir(kFolderName) + "/" + kConfigFileName;
}

} // namespace platform::developer
