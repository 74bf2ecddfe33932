#pragma once

#include <optional>
#include <string>

// The log library's folders: a base folder "<data home>/<application id>/com.calvero.vantor" holding "dataBase"
// (the record database "log.plist"), "crash" (text crash reports) and "file" (upload bodies). Each folder is made
// on first use, private to the user (0700); a folder that cannot be made gives no path, with a diagnostic line.
class VantorStorageFolders
{
public:
    static constexpr const char* kDataBaseFolder = "dataBase";
    static constexpr const char* kCrashFolder = "crash";
    static constexpr const char* kFileFolder = "file";
    static constexpr const char* kDataBaseFile = "log.plist";

    explicit VantorStorageFolders(std::string baseFolder);
    // The folders of an application under $XDG_DATA_HOME (the user's Application Support folder).
    static VantorStorageFolders forApplication(const std::string& applicationId);

    const std::string& baseFolder() const { return baseFolder_; }
    std::optional<std::string> dataBaseFolder() const;
    std::optional<std::string> crashFolder() const;
    std::optional<std::string> fileFolder() const;
    // "dataBase/log.plist"; nothing when the folder cannot be made.
    std::optional<std::string> dataBaseFilePath() const;

private:
    std::optional<std::string> folder(const char* name) const;

    std::string baseFolder_;
};
