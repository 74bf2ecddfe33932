#pragma once

#include <optional>
#include <string>

// The open-with attribute of placeholders ("com.apple.LaunchServices.OpenWith" in the "user."
// namespace): its bytes are the open-with property list, which names the file-launch helper. Nothing on
// Linux acts on the attribute yet; it is kept so the items carry what the other programs read.
class YVOpenWithAttribute
{
public:
    static constexpr const char* kAttributeName = "com.apple.LaunchServices.OpenWith";
    static constexpr const char* kPlistName = "openWith.plist";
    static constexpr const char* kHelperBundleIdentifier = "com.pemramobile.FileLaunchHelper-KaltoPemra";

    // Removes the attribute, then stores the property-list bytes; NO when the bytes are not available
    // or the write fails.
    static bool updateLaunchServiceXattr(const std::string& path);
    // YES when the removal succeeded.
    static bool removeLaunchServiceXattr(const std::string& path);
    // The XML property list written to "openWith.plist" in the application's data folder and read back;
    // built on first success and kept for the life of the process. Nothing while the folder is missing.
    static std::optional<std::string> plistData();
    // Where the property list is written, and the helper's path it names.
    static std::string plistPath();
    static std::string helperPath();
};
