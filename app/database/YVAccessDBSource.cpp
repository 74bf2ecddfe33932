/*
 * Answers where the database files lie and which cipher key applies, from the preferences and the
 * machine-wide configuration. Nothing is cached, so a changed setting shows at the next call; a
 * file enciphered under the earlier key then no longer opens with the new one.
 */
#include "app/database/YVAccessDBSource.h"

#include "app/foundation/FileUtil.h"
#include "app/foundation/YVPreferences.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

constexpr const char* kDataBaseName = "DriveSync";
constexpr const char* kOldDataBaseFile = "Sync.db";
constexpr const char* kCipherSection = "YORVI_COMMON";
constexpr const char* kCipherKey = "DB_CIPHER_KEY";

} // namespace

std::optional<std::string> YVAccessDBSource::dbSetupPath()
{
    const auto folder = YVPreferences::getDataBaseDirectory();
    // An empty folder name would give "/DriveSync.db", a file in the root folder.
    if (!folder || folder->empty())
        return std::nullopt;
    std::error_code ignored; // a folder that cannot be made shows when the database cannot be opened
    std::filesystem::create_directories(*folder, ignored);
    return *folder + "/" + kDataBaseName + ".db";
}

std::string YVAccessDBSource::oldDbSetupPath()
{
    return YVPreferences::oldPersonalLogDirectory() + "/" + kOldDataBaseFile;
}

std::string YVAccessDBSource::dbCipherKey()
{
    CIni config;
    config.SetFile(FileUtil::GetMachineConfigFilePath());
    const nlohmann::json value = config.GetValue(kCipherSection, kCipherKey);
    // The type is tested first because get<std::string>() throws on other JSON types; a number, a
    // null or an empty string falls through to the default.
    if (value.is_string() && !value.get<std::string>().empty())
        return value.get<std::string>();
    return kDefaultCipherKey;
}
