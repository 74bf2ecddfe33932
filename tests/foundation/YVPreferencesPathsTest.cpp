/*
 * Checks where the preferences place their folders and files, and the file helpers they rest on.
 * The paths come from the home folder, the user id, the last user name and the stored sync root,
 * so the tests change one of these and compare the resulting text. The rest covers the developer
 * file with its alpha switch, and the creation of missing files and folders. The fixture logs a
 * user in before each test, because the per-user paths need an id.
 */
#include "app/foundation/FileUtil.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/files/PropertyList.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;
namespace Key = YVPreferencesKey;

namespace {

class PreferencesPathsTest : public ::testing::Test
{
protected:
    // The id goes first, since the per-user folder is named after it.
    void SetUp() override
    {
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
    }
    yvtest::TestHome home;
};

TEST_F(PreferencesPathsTest, PerUserFoldersFollowTheDataHome)
{
    const fs::path logRoot = home.home() / ".local/share/Zunder/PemraDrive_Log.localized";
    EXPECT_EQ(YVPreferences::newLogDirectory(), logRoot.string());
    EXPECT_EQ(YVPreferences::newPersonalLogDirectory(), (logRoot / "1001").string());
    EXPECT_EQ(YVPreferences::userConfigPath(), (logRoot / "1001/config.plist").string());
    // The database folder follows the database user id while one is set, else the user id number.
    EXPECT_EQ(YVPreferences::getDataBaseDirectory(), (logRoot / "1001").string());
    YVPreferences::setDataBaseUserId("2002");
    EXPECT_EQ(YVPreferences::getDataBaseDirectory(), (logRoot / "2002").string());
    // An empty database user id counts as none, so the lookup falls back to the user id number.
    // With that removed too, there is no folder to name.
    YVPreferences::setDataBaseUserId("");
    YVUserDefaults::removeObjectForKey(Key::UserIDNum);
    EXPECT_EQ(YVPreferences::getDataBaseDirectory(), std::nullopt);

    // The old personal folder is named after the last user name, not after the id number as the
    // new one is.
    YVUserDefaults::setObject(Key::LastUsername, "ann");
    EXPECT_EQ(YVPreferences::oldLogDirectory(), (home.home() / "Documents/PemraDrive_Log.localized/Sync Log").string());
    EXPECT_EQ(YVPreferences::oldPersonalLogDirectory(),
              (home.home() / "Documents/PemraDrive_Log.localized/Sync Log/ann").string());
}

TEST_F(PreferencesPathsTest, SyncRootAndItsRootFolders)
{
    struct Case
    {
        // Empty means that no sync root is stored.
        std::optional<std::string> stored;
        std::string rootName, share, group, publicRoot;
    };
    // The root name is the last folder of the stored path if it is one of the two known names,
    // with case respected: "pemradrive" falls back to the fixed name. The shared folder is the
    // root text followed by "/Shared folder.localized", so an absent root leaves a leading slash
    // and a trailing slash is doubled. The group and public folders are joined as path components
    // and show neither effect.
    const Case cases[] = {
        {std::nullopt, "Kalto Pemra Drive", "/Shared folder.localized", "Group Folder.localized",
         "Shared Drive.localized"},
        {"/home/ann/Kalto Pemra Drive", "Kalto Pemra Drive", "/home/ann/Kalto Pemra Drive/Shared folder.localized",
         "/home/ann/Kalto Pemra Drive/Group Folder.localized", "/home/ann/Kalto Pemra Drive/Shared Drive.localized"},
        {"/home/ann/PemraDrive/", "PemraDrive", "/home/ann/PemraDrive//Shared folder.localized",
         "/home/ann/PemraDrive/Group Folder.localized", "/home/ann/PemraDrive/Shared Drive.localized"},
        {"/home/ann/pemradrive", "Kalto Pemra Drive", "/home/ann/pemradrive/Shared folder.localized",
         "/home/ann/pemradrive/Group Folder.localized", "/home/ann/pemradrive/Shared Drive.localized"},
    };
    for (const Case& c : cases) {
        if (c.stored)
            YVPreferences::setUrlFormatRootDirectory(*c.stored);
        else
            YVPreferences::removeUrlFormatRootDirectory();
        const std::string label = c.stored.value_or("<none>");
        // The path comes back exactly as stored, trailing slash included.
        EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), c.stored) << label;
        EXPECT_EQ(YVPreferences::getLocationRootName(), c.rootName) << label;
        EXPECT_EQ(YVPreferences::getShareFolderRootDirectory(), c.share) << label;
        EXPECT_EQ(YVPreferences::getGroupFolderRootDirectory(), c.group) << label;
        EXPECT_EQ(YVPreferences::getPublicFolderRootDirectory(), c.publicRoot) << label;
    }
    // An empty path is ignored; removal leaves the other keys.
    YVPreferences::setAutoLoginEnabled(true);
    YVPreferences::setUrlFormatRootDirectory("");
    YVPreferences::removeUrlFormatRootDirectory();
    // Comparing the whole configuration shows both that the root is gone and that nothing else was
    // touched.
    EXPECT_EQ(YVPreferences::getCurrentUserConfig(), nlohmann::json({{Key::AutoLoginEnabled, true}}));
    EXPECT_EQ(YVPreferences::fixedLocationRootName(), "Kalto Pemra Drive");
    EXPECT_EQ(YVPreferences::getOldLocationRootName(), "PemraDrive");
}

TEST_F(PreferencesPathsTest, SuggestedSyncRootIsInTheDownloadsFolder)
{
    EXPECT_EQ(YVPreferences::defaultYorviRootDirectory(), (home.home() / "Downloads/Kalto Pemra Drive").string());
    // The user's XDG folder file overrides the default name, with $HOME in it expanded.
    yvtest::writeFile(home.home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    EXPECT_EQ(YVPreferences::defaultYorviRootDirectory(), (home.home() / "Telechargements/Kalto Pemra Drive").string());
    // The configuration folder now points to a place without such a file, so the result falls back
    // to Downloads under the new HOME.
    home.setText("HOME", "/root");
    home.setText("XDG_CONFIG_HOME", (home.root() / "empty-config").string());
    EXPECT_EQ(YVPreferences::defaultYorviRootDirectory(), "/root/Downloads/Kalto Pemra Drive");
}

TEST_F(PreferencesPathsTest, AlphaSwitchComesFromTheDeveloperFile)
{
    const fs::path file = home.home() / ".local/share/Zunder/ZunderConfig.plist";
    // With the folder gone as well, asking for the switch has to create both the folder and an
    // empty file, and still answer false.
    fs::remove_all(home.home() / ".local/share/Zunder");
    EXPECT_FALSE(YVPreferences::isAlphaVersion());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(FileUtil::GetConfigFilePath(), file.string());
    EXPECT_EQ(FileUtil::GetMachineConfigFilePath(), "/etc/Zunder/ZunderConfig.plist");

    // The switch counts only inside the YORVI_COMMON dictionary, so at the top level it is
    // ignored. Inside it, the text "YES" works as well as a boolean.
    platform::plist::writeFile(file.string(), {{"IS_ALPHA_VERSION", true}});
    EXPECT_FALSE(YVPreferences::isAlphaVersion());
    platform::plist::writeFile(file.string(), {{"YORVI_COMMON", {{"IS_ALPHA_VERSION", true}}}});
    EXPECT_TRUE(YVPreferences::isAlphaVersion());
    platform::plist::writeFile(file.string(), {{"YORVI_COMMON", {{"IS_ALPHA_VERSION", "YES"}}}});
    EXPECT_TRUE(YVPreferences::isAlphaVersion());
    // A file cut off in the middle reads as if the switch were absent.
    yvtest::writeFile(file, "<plist><dict><key>YORVI_COMMON</key>");
    EXPECT_FALSE(YVPreferences::isAlphaVersion());

    // The file is still broken here. GetValue then gives null and GetBool hands back the caller's
    // default. That default is true, so the result cannot be mistaken for a value read as false.
    CIni ini;
    EXPECT_TRUE(ini.GetValue("YORVI_COMMON", "IS_ALPHA_VERSION").is_null());
    EXPECT_TRUE(ini.GetBool("YORVI_COMMON", "IS_ALPHA_VERSION", true));
}

TEST_F(PreferencesPathsTest, ForceFileAndDirectoryCreateOnlyWhatIsMissing)
{
    const fs::path dir = home.root() / "a/b/c";
    FileUtil::ForceDirectory(dir.string());
    EXPECT_TRUE(fs::is_directory(dir));
    // Existing content has to survive, since ForceFile may create a file but not truncate one.
    yvtest::writeFile(dir / "f", "keep");
    FileUtil::ForceFile((dir / "f").string());
    EXPECT_EQ(yvtest::readFile(dir / "f"), "keep");
    FileUtil::ForceFile((dir / "g").string());
    EXPECT_TRUE(fs::is_regular_file(dir / "g"));
    // An empty path must pass quietly, as an exception would fail the test.
    FileUtil::ForceFile("");
    // The byte 0xFF cannot occur in UTF-8. Such a name gets no folder, and the call does not
    // throw.
    FileUtil::ForceDirectory((home.root() / "bad\xff").string());
    EXPECT_FALSE(fs::exists(home.root() / "bad\xff"));
    EXPECT_FALSE(FileUtil::IsFileExist(""));
}

} // namespace
