#pragma once

// Where the file-launch helper is installed, shared with the open-with bridge that installs and starts
// it. The folder is relative to the home directory; on Linux it stands for the application's folder
// under $XDG_DATA_HOME ("KaltoPemraDrive").
struct YVAgentGlobalInfo
{
    static constexpr const char* relativePackagePath = "Library/Application Support/KaltoPemraDrive/";
    // The file-launch helper's application name.
    static constexpr const char* openWithName = "Kalto Pemra Drive FileLauncher";
    // The name of the application folder under $XDG_DATA_HOME, the last component of relativePackagePath.
    static constexpr const char* dataFolderName = "KaltoPemraDrive";
};
