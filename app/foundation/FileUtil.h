#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// Helpers of the developer configuration file "ZunderConfig.plist". The user's copy lives in
// "$XDG_DATA_HOME/Zunder/"; the machine-wide copy in "/etc/Zunder/" is only ever read. Failures write
// a diagnostic line to standard error (these helpers run before the log is set up).
namespace FileUtil {

// Makes sure a file exists at the path, creating an empty one when nothing is there.
void ForceFile(const std::string& path);
// Makes sure a folder exists, creating it with all missing parent folders.
void ForceDirectory(const std::string& path);
// NO for an empty path.
bool IsFileExist(const std::string& path);
// "$XDG_DATA_HOME/Zunder/" (with the trailing "/"); empty when no home folder is known.
std::string GetConfigDir();
// GetConfigDir() + "ZunderConfig.plist"; creates the folder first when it is missing.
std::string GetConfigFilePath();
// "/etc/Zunder/ZunderConfig.plist": the machine-wide file, read only.
std::string GetMachineConfigFilePath();

} // namespace FileUtil

// A reader of one section-structured property-list file: sections are top-level keys whose values are
// dictionaries of keys.
class CIni
{
public:
    CIni() = default;
    virtual ~CIni() = default;

    void SetFile(const std::string& path) { path_ = path; }
    bool IsFileExist() const;
    // The stored value, or null when the file, the section or the key is missing or the file does
    // not parse.
    nlohmann::json GetValue(const std::string& section, const std::string& key) const;
    bool GetBool(const std::string& section, const std::string& key, bool defaultValue) const;

private:
    std::string path_;
};
