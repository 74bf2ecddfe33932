/*
 * Checks that preferences survive being stored, shared, damaged and migrated. Settings live in two
 * property lists: the user defaults for the whole application, and a configuration file in a
 * folder named after the user id. The tests set values through the preferences and read them back
 * from the file, from another process, or after the file was spoiled. Migration ties the two
 * together: it moves keys named after the last user name out of the user defaults into the
 * per-user file, and only while that file does not exist yet.
 */
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/files/PropertyList.h"
#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
namespace Key = YVPreferencesKey;

namespace {

class PreferencesTest : public ::testing::Test
{
protected:
    // A logged-in user whose per-user folder exists, as after the database was opened.
    void logIn(const std::string& userId = "1001")
    {
        // The id must be stored before the folder is asked for, because the folder's path ends in
        // it.
        YVPreferences::setUserIDNum(userId);
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
    }

    // Reads the property list directly, past the getters, so a test sees which keys are really
    // stored. A getter's default would hide a missing key.
    nlohmann::json userConfigOnDisk()
    {
        nlohmann::json value;
        platform::plist::readFile(YVPreferences::userConfigPath(), value);
        return value;
    }

    yvtest::TestHome home;
};

// One on/off setting with its getter and setter, so that the same checks can run over all of them
// in a loop.
struct BoolSetting
{
    // Only labels failure messages; nothing is looked up by it.
    const char* name;
    std::function<bool()> get;
    std::function<void(bool)> set;
    // What the getter answers while nothing is stored.
    bool absentValue;
};

// The order matters: the test of the notification switches picks entries 3, 4 and 5 by index. A
// new setting belongs at the end, or those indexes have to move with it.
std::vector<BoolSetting> boolSettings()
{
    using P = YVPreferences;
    return {
        {"UploadNotiEnable", P::isShareFolderUploadNotiEnabled, P::setShareFolderUploadNotiEnable, false},
        {"AutoKickOutEnabled", P::isAutoKickOutEnabled, P::setAutoKickOutEnabled, false},
        {"DockHideEnabled", P::isDockHideEnabled, P::setDockHideEnabled, false},
        {"LockNotificationEnable", P::isLockNotificationEnable, P::setLockNotificationEnable, true},
        {"kUpdateSyncNotificationEnable", P::isUpdateSyncNotificationEnable, P::setUpdateSyncNotificationEnable, true},
        {"kDeleteAlertEnable", P::isDeleteAlertEnable, P::setDeleteAlertEnable, true},
        {"AutoLoginEnabled", P::isAutoLoginEnabled, P::setAutoLoginEnabled, false},
        {"AutoRelaunchEnable", P::isAutoRelaunchEnabled, P::setAutoRelaunchEnabled, false},
        {"isShowAutoLogin", P::isSupportAutoLogin, P::setIsSupportAutoLogin, true},
        {"YorviIsFirstUsedKey", P::isUsedDrive, P::setUsedDrive, false},
        {"YVHybridDriveIsFirstUsedKey", P::isUsedHybrid, P::setUsedHybrid, false},
        {"YVHybridDrivePersonalFolderMigrationKey", P::isAlreadyMigrationPersonalFiles,
         P::setMigrationPersonalFilesFlag, false},
    };
}

TEST_F(PreferencesTest, EveryKeyReadsItsDefaultThenPersistsAcrossProcesses)
{
    logIn();
    // Defaults on a fresh home.
    for (const auto& setting : boolSettings())
        EXPECT_EQ(setting.get(), setting.absentValue) << setting.name;
    EXPECT_FALSE(YVPreferences::isAutoRunEnabled());
    EXPECT_EQ(YVPreferences::getDomainID(), std::nullopt);
    EXPECT_EQ(YVPreferences::getCallStatsAPITime(), 0.0);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 0);
    EXPECT_TRUE(YVPreferences::getBaseTimeIsNeedClear());
    EXPECT_EQ(YVPreferences::getUrlFormatRootDirectory(), std::nullopt);
    EXPECT_EQ(YVPreferences::getLocationSyncRootPath(), "");
    EXPECT_EQ(YVPreferences::lastUsername(), "");
    EXPECT_TRUE(YVPreferences::recentUsernames().empty());
    EXPECT_TRUE(YVPreferences::uploadingInformations().is_null());
    EXPECT_EQ(YVPreferences::getUserNoticeList(), std::nullopt);
    EXPECT_EQ(YVPreferences::getCommonNoticeList(), std::nullopt);
    EXPECT_EQ(YVPreferences::getTempPath("k"), "");

    // Every setting flipped away from its default, and the values of the other types.
    for (const auto& setting : boolSettings())
        setting.set(!setting.absentValue);
    // False is also what was read above, so the value alone would prove little. The child process
    // therefore looks for the AutoRunInitialized key too.
    YVPreferences::setAutoRunEnabled(false);
    YVPreferences::setDomainID("dom-7");
    // The fraction .25 is exact in binary, so the value can be compared with == after its trip
    // through the file.
    YVPreferences::setCallStatsAPITime(1712345678.25);
    YVPreferences::setStorageSenseTime(30);
    YVPreferences::setBaseTimeSyncFlag();
    YVPreferences::setUrlFormatRootDirectory("/data/Kalto Pemra Drive");
    // The key is made here, before the child starts, so the child has to find this one and not
    // make its own.
    const std::string clientKey = YVPreferences::getClientKey();

    // The child hands back a single bool, since expectations that fail in another process would
    // not show up in this one's report. A failure therefore does not tell which setting was wrong.
    const bool readBack = yvtest::runInChildProcess([&] {
        bool ok = true;
        for (const auto& setting : boolSettings())
            ok = ok && setting.get() == !setting.absentValue;
        return ok && YVPreferences::getUserIDNum() == "1001" && YVPreferences::getDomainID() == "dom-7" &&
               YVPreferences::getCallStatsAPITime() == 1712345678.25 && YVPreferences::storageSenseTime() == 30 &&
               !YVPreferences::getBaseTimeIsNeedClear() &&
               YVPreferences::getLocationSyncRootPath() == "/data/Kalto Pemra Drive" &&
               YVPreferences::getClientKey() == clientKey && YVUserDefaults::hasKey(Key::AutoRunInitialized) &&
               !YVPreferences::isAutoRunEnabled();
    });
    EXPECT_TRUE(readBack);
    // The user defaults are an XML property list in the application's configuration folder.
    const fs::path defaults = home.home() / ".config/com.pemramobile.pemradrive/com.pemramobile.pemradrive.plist";
    EXPECT_EQ(YVUserDefaults::path(), defaults.string());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file begins with the XML declaration.
    EXPECT_EQ(yvtest::readFile(defaults).rfind("<?xml", 0), 0u);
}

TEST_F(PreferencesTest, NotificationSwitchesStoreYesOnFirstRead)
{
    // Pairs each stored key with its entry in the table, by position.
    const std::vector<std::pair<const char*, BoolSetting>> switches = {
        {Key::LockNotificationEnable, boolSettings()[3]},
        {Key::UpdateSyncNotificationEnable, boolSettings()[4]},
        {Key::DeleteAlertEnable, boolSettings()[5]},
    };
    for (const auto& [key, setting] : switches) {
        // This has to come before the getter, because the first read stores the default and makes
        // the key exist.
        EXPECT_FALSE(YVPreferences::existInUserDefaults(key));
        EXPECT_TRUE(setting.get()) << key;
        EXPECT_TRUE(YVPreferences::existInUserDefaults(key)) << key;
        EXPECT_EQ(YVUserDefaults::objectForKey(key), true);
        // A stored "no" must hold: the getter fills in "yes" only when the key is absent.
        setting.set(false);
        EXPECT_FALSE(setting.get()) << key;
    }
}

TEST_F(PreferencesTest, FirstRunDefaultsWriteOnlyAbsentKeys)
{
    // On a fresh home both settings go on, and turning on the automatic start also creates the
    // desktop entry in the autostart folder.
    YVPreferences::registerFirstRunDefaults();
    EXPECT_TRUE(YVPreferences::isShareFolderUploadNotiEnabled());
    EXPECT_TRUE(YVPreferences::isAutoRunEnabled());
    EXPECT_TRUE(fs::exists(home.home() / ".config/autostart/com.pemramobile.pemradrive.desktop"));

    // Both are now stored as off, and the desktop entry goes with its setting. The second
    // registration finds the keys present and must not turn anything on again.
    YVPreferences::setShareFolderUploadNotiEnable(false);
    YVPreferences::setAutoRunEnabled(false);
    EXPECT_FALSE(fs::exists(home.home() / ".config/autostart/com.pemramobile.pemradrive.desktop"));
    YVPreferences::registerFirstRunDefaults();
    EXPECT_FALSE(YVPreferences::isShareFolderUploadNotiEnabled());
    EXPECT_FALSE(YVPreferences::isAutoRunEnabled());
}

TEST_F(PreferencesTest, BaseTimeNeedsClearUnlessMarkerIs14)
{
    logIn();
    // Only the number 14 counts as up to date: the neighbours 13 and 15 do not, nor does the text
    // "14". Null removes the key, so the last case is the one with no marker at all.
    for (const auto& [stored, needsClear] : std::vector<std::pair<nlohmann::json, bool>>{
             {13, true}, {14, false}, {15, true}, {"14", true}, {nullptr, true}}) {
        YVPreferences::setUserConfigForKey(Key::BasetimeIsNeedClear, stored);
        EXPECT_EQ(YVPreferences::getBaseTimeIsNeedClear(), needsClear) << stored.dump();
    }
}

TEST_F(PreferencesTest, UserConfigKeyRemovalKeepsOtherKeys)
{
    logIn();
    YVPreferences::setUrlFormatRootDirectory("/r");
    YVPreferences::setAutoLoginEnabled(true);
    // Storing null removes the key instead of writing a null value, as the comparison of the whole
    // file below shows.
    YVPreferences::setUserConfigForKey(Key::AutoLoginEnabled, nullptr);
    YVPreferences::removeUrlFormatRootDirectory();
    YVPreferences::setStorageSenseTime(7);
    EXPECT_EQ(userConfigOnDisk(), nlohmann::json({{Key::StorageSenseTimeKey, 7}}));
    // A storage-saver value stored wider than 32 bits reads as its low 32 bits.
    YVPreferences::setUserConfigForKey(Key::StorageSenseTimeKey, (int64_t(1) << 32) + 5);
    // The stored number is 4294967296 + 5 = 4294967301, and cutting it to 32 bits leaves 5. The
    // cast to int64_t comes before the shift, because a 32-bit int cannot be shifted by 32.
    EXPECT_EQ(YVPreferences::storageSenseTime(), 5);
}

TEST_F(PreferencesTest, CorruptUserConfigReadsAsDefaultsAndIsReplacedWhole)
{
    logIn();
    // Both values are the opposite of their defaults, so a default read later cannot be a leftover
    // of the good file.
    YVPreferences::setAutoLoginEnabled(true);
    YVPreferences::setIsSupportAutoLogin(false);
    const std::string good = yvtest::readFile(YVPreferences::userConfigPath());
    // Four kinds of damage: a file cut in half, text that is no property list, a well-formed list
    // whose top level is an array instead of a dictionary, and an empty file.
    for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("garbage\x01\x02"),
                                   std::string("<plist><array/></plist>"), std::string()}) {
        yvtest::writeFile(YVPreferences::userConfigPath(), bad);
        EXPECT_FALSE(YVPreferences::isAutoLoginEnabled());
        EXPECT_TRUE(YVPreferences::isSupportAutoLogin());
        EXPECT_TRUE(YVPreferences::getCurrentUserConfig().empty());
        YVPreferences::setUsedHybrid(true);
        // The next write starts from an empty configuration, so the file holds the new key alone
        // and nothing from before the damage.
        EXPECT_EQ(userConfigOnDisk(), nlohmann::json({{Key::HybridDriveIsFirstUsedKey, true}}));
    }
}

TEST_F(PreferencesTest, WithoutUserIdThereIsNoPerUserFolder)
{
    EXPECT_EQ(YVPreferences::newPersonalLogDirectory(), "");
    EXPECT_EQ(YVPreferences::userConfigPath(), "");
    // Without an id there is no file to write to, so the value is dropped without an error and the
    // getter keeps giving its default.
    YVPreferences::setAutoLoginEnabled(true);
    EXPECT_FALSE(YVPreferences::isAutoLoginEnabled());
    // An id that is not one plain folder name never becomes a path.
    for (const char* id : {"../escape", ".", "..", "a/b"}) {
        YVPreferences::setUserIDNum(id);
        EXPECT_EQ(YVPreferences::newPersonalLogDirectory(), "") << id;
        // The database folder is named after the same id, so it must refuse these too. It reports
        // that with no value, not with an empty path.
        EXPECT_EQ(YVPreferences::getDataBaseDirectory(), std::nullopt) << id;
    }
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNoUpdates)
{
    logIn();
    // Four threads and one process write 15 keys each, which makes 75 keys in the per-user file
    // and 75 in the user defaults.
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 15;
    // Every writer has its own prefix, so no key is written twice. A key missing at the end means
    // that one writer put back an older copy of the file over another's change.
    auto writeKeys = [](const std::string& prefix) {
        for (int i = 0; i < kKeysEach; ++i) {
            YVPreferences::setUserConfigForKey(prefix + std::to_string(i), i);
            YVUserDefaults::setObject(prefix + std::to_string(i), i);
        }
    };
    // Another process writes at the same time as the threads.
    const pid_t child = yvtest::startChildProcess([&] {
        writeKeys("process-");
        return true;
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back(writeKeys, "thread" + std::to_string(w) + "-");
    for (auto& thread : threads)
        thread.join();
    // The files may be read only after the child is done, or its last keys could still be missing.
    ASSERT_TRUE(yvtest::waitChildProcess(child));
    const nlohmann::json config = userConfigOnDisk();
    // The thread prefixes are written out by hand and have to follow kWriters if that changes.
    for (const std::string prefix : {"thread0-", "thread1-", "thread2-", "thread3-", "process-"}) {
        for (int i = 0; i < kKeysEach; ++i) {
            // The fallback is -1 because 0 is a real value here, the one stored under each
            // writer's first key.
            EXPECT_EQ(config.value(prefix + std::to_string(i), -1), i) << prefix << i;
            EXPECT_EQ(YVUserDefaults::integerForKey(prefix + std::to_string(i)), i) << prefix << i;
        }
    }
}

TEST_F(PreferencesTest, MigrationMovesLegacyKeysOnceAndOnlyAfterTheWrite)
{
    // The old keys carry the user name, some in front ("ann_URLFormat") and one at the end
    // ("isShowAutoLogin-ann"). The name comes from the last user name, while the target folder
    // comes from the id, 42.
    YVUserDefaults::setObject(Key::LastUsername, "ann");
    YVUserDefaults::setObject("ann_URLFormat", "/Users/ann/Kalto Pemra Drive");
    YVUserDefaults::setObject("isShowAutoLogin-ann", false);
    YVUserDefaults::setObject("ann-ReadNoticeListKey", "n1<>n2");
    YVPreferences::setUserIDNum("42");

    // The per-user folder cannot be made (a file stands in its place; without it the local log would
    // create the folder with its first line): the write fails and the legacy keys stay.
    const fs::path personal = YVPreferences::newPersonalLogDirectory();
    // Only the parent is made as a folder; a plain file then takes the place of the folder itself.
    fs::create_directories(personal.parent_path());
    std::ofstream(personal).close();
    YVPreferences::migrateUserConfig();
    EXPECT_FALSE(fs::exists(YVPreferences::userConfigPath()));
    // Had the old keys been removed before the write succeeded, the failed attempt would have lost
    // the user's settings.
    EXPECT_TRUE(YVUserDefaults::hasKey("ann_URLFormat"));
    EXPECT_TRUE(YVUserDefaults::hasKey("isShowAutoLogin-ann"));

    // The file has to go first, as a folder cannot be created over it.
    fs::remove(personal);
    fs::create_directories(personal);
    YVPreferences::migrateUserConfig();
    // In the new file the keys no longer carry the user name, since the file belongs to one user.
    EXPECT_EQ(userConfigOnDisk(), nlohmann::json({{Key::URLFormat, "/Users/ann/Kalto Pemra Drive"},
                                                  {Key::IsShowAutoLogin, false},
                                                  {Key::ReadNoticeListKey, "n1<>n2"}}));
    EXPECT_FALSE(YVUserDefaults::hasKey("ann_URLFormat"));
    EXPECT_FALSE(YVUserDefaults::hasKey("isShowAutoLogin-ann"));
    EXPECT_FALSE(YVUserDefaults::hasKey("ann-ReadNoticeListKey"));
    EXPECT_EQ(YVPreferences::getUserNoticeList(), "n1<>n2");
    EXPECT_FALSE(YVPreferences::isSupportAutoLogin());

    // Once the file exists, nothing is migrated again.
    YVUserDefaults::setObject("ann_URLFormat", "/elsewhere");
    // The existing file is what stops a second migration: its value stays, and the old key put
    // back above is neither read nor removed.
    YVPreferences::migrateUserConfig();
    EXPECT_EQ(YVPreferences::getLocationSyncRootPath(), "/Users/ann/Kalto Pemra Drive");
    EXPECT_TRUE(YVUserDefaults::hasKey("ann_URLFormat"));
}

TEST_F(PreferencesTest, MigrationCarriesATextThatIsNotUTF8Whole)
{
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. The path must still arrive byte for byte,
    // neither refused nor repaired, before the old key is removed.
    const std::string bytes = "/Users/ann/Drive \xFF\xFE";
    YVUserDefaults::setObject(Key::LastUsername, "ann");
    YVUserDefaults::setObject("ann_URLFormat", bytes);
    logIn("42");
    YVPreferences::migrateUserConfig();
    EXPECT_EQ(userConfigOnDisk(), nlohmann::json({{Key::URLFormat, bytes}}));
    EXPECT_FALSE(YVUserDefaults::hasKey("ann_URLFormat"));
}

TEST_F(PreferencesTest, MigrationWithoutLegacyKeysStillCreatesTheFile)
{
    YVUserDefaults::setObject(Key::LastUsername, "bob");
    logIn("7");
    // With nothing to move, an empty dictionary is still written. Since migration is skipped once
    // the file exists, this marks it as done for the user.
    YVPreferences::migrateUserConfig();
    EXPECT_TRUE(fs::exists(YVPreferences::userConfigPath()));
    EXPECT_EQ(userConfigOnDisk(), nlohmann::json::object());
}

TEST_F(PreferencesTest, ClientKeyIsMadeOnceAndKept)
{
    const std::string key = YVPreferences::getClientKey();
    EXPECT_FALSE(key.empty());
    // No character outside 0 to 9 is found, so the key is made of digits alone.
    EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(YVPreferences::getClientKey(), key);
}

TEST_F(PreferencesTest, LocalizedFolderNamesHashChangesWithTheStrings)
{
    const fs::path strings = home.root() / "en.strings";
    // Writes the text as UTF-16 with the low byte first, led by the byte order mark FF FE. The
    // letter "M", for example, becomes 4D 00.
    auto writeUtf16Le = [&](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char16_t unit : text) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        yvtest::writeFile(strings, bytes);
    };
    writeUtf16Le(u"\"My Drive\" = \"My Drive\";");
    // The question also stores the answer: the first call finds no hash, reports a change and
    // keeps the new hash, so the same question right after it gets "no".
    EXPECT_TRUE(YVPreferences::isFolderLocalizedUpdateNeeded(strings.string()));
    EXPECT_FALSE(YVPreferences::isFolderLocalizedUpdateNeeded(strings.string()));
    // The hash is of the decoded text: SHA-256 of its UTF-8 bytes.
    EXPECT_EQ(YVUserDefaults::stringForKey(Key::LocalizedHash)->size(), 64u);
    writeUtf16Le(u"\"My Drive\" = \"Mein Laufwerk\";");
    // One changed translation is enough to report a change, and again only once.
    EXPECT_TRUE(YVPreferences::isFolderLocalizedUpdateNeeded(strings.string()));
    EXPECT_FALSE(YVPreferences::isFolderLocalizedUpdateNeeded(strings.string()));
    // A strings file that does not exist asks for no update.
    EXPECT_FALSE(YVPreferences::isFolderLocalizedUpdateNeeded((home.root() / "missing.strings").string()));
}

} // namespace
