#pragma once

#include <optional>
#include <string>

// Where the user's database files lie, and the key they are enciphered with.
class YVAccessDBSource
{
public:
    // The key used unless the machine-wide developer configuration names another.
    static constexpr const char* kDefaultCipherKey = "Trumo!846";

    // The user's database folder + "/DriveSync.db"; creates the folder. Nothing when no user id is known.
    static std::optional<std::string> dbSetupPath();
    // The old per-user log folder + "/Sync.db" (looked at only by the one-time upgrade).
    static std::string oldDbSetupPath();
    // The cipher key: section "YORVI_COMMON", key "DB_CIPHER_KEY" of the machine-wide developer
    // configuration file, else the built-in default.
    static std::string dbCipherKey();
};
