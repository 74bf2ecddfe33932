/*
 * Checks the lists the preferences keep on the side: resumable downloads, upload addresses per
 * local file, notices already read and recent user names. Downloads and user names sit in the user
 * defaults, shared by the whole application, while upload addresses sit in a file per user that
 * needs a user id and that user's folder first. The tests store through the preferences and then
 * read the raw user defaults or the file's inode and time, so they pin the stored form and the
 * number of writes as well as the answers.
 */
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVUserDefaults.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace Key = YVPreferencesKey;

namespace {

class BookkeepingTest : public ::testing::Test
{
protected:
    // The id has to be set first, because the folder created next is named after it.
    void logIn()
    {
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
    }
    yvtest::TestHome home;
};

TEST_F(BookkeepingTest, ResumeListKeepsOneEntryPerKey)
{
    // The second path for "key-a" is dropped and the first one stays, so an entry has to be
    // removed before its path can change.
    YVPreferences::addResumeInfo("/tmp/a1", "key-a");
    YVPreferences::addResumeInfo("/tmp/a2", "key-a");
    YVPreferences::addResumeInfo("/tmp/b", "key-b");
    // json::array keeps each pair as a two-element array, so the stored list is [["key-a",
    // "/tmp/a1"], ["key-b", "/tmp/b"]]. Without it the same braces would build an object.
    EXPECT_EQ(YVUserDefaults::objectForKey(Key::DownloadInfoKey),
              nlohmann::json::array({{"key-a", "/tmp/a1"}, {"key-b", "/tmp/b"}}));
    EXPECT_EQ(YVPreferences::getTempPath("key-a"), "/tmp/a1");
    EXPECT_EQ(YVPreferences::getTempPath("unknown"), "");
    EXPECT_TRUE(YVPreferences::isResourceKeyExist("key-b"));
    YVPreferences::removeResumeInfo("key-a");
    YVPreferences::removeResumeInfo("unknown");
    EXPECT_FALSE(YVPreferences::isResourceKeyExist("key-a"));
    EXPECT_EQ(YVUserDefaults::objectForKey(Key::DownloadInfoKey), nlohmann::json::array({{"key-b", "/tmp/b"}}));
}

// The user-defaults file is replaced whole on every write, so a write shows as a new inode.
TEST_F(BookkeepingTest, RemovingAnUnlistedKeyWritesNothing)
{
    // Gives 0 when the file cannot be read, so two calls without a file would compare equal. The
    // ASSERT on the write below rules that out.
    const auto inode = [] {
        struct stat info
        {
        };
        return ::stat(YVUserDefaults::path().c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    ASSERT_TRUE(YVUserDefaults::setObject("Other", "kept"));
    const ino_t withoutList = inode();
    YVPreferences::removeResumeInfo("key-a");
    EXPECT_EQ(inode(), withoutList);
    // Removing from a list that was never stored must not leave an empty list behind.
    EXPECT_FALSE(YVUserDefaults::hasKey(Key::DownloadInfoKey));

    YVPreferences::addResumeInfo("/tmp/a", "key-a");
    const ino_t withList = inode();
    YVPreferences::removeResumeInfo("unknown");
    EXPECT_EQ(inode(), withList);

    YVPreferences::removeResumeInfo("key-a");
    // Here an entry really goes, so the file is written again. The key stays with an empty array
    // instead of being removed.
    EXPECT_NE(inode(), withList);
    EXPECT_EQ(YVUserDefaults::objectForKey(Key::DownloadInfoKey), nlohmann::json::array());
}

TEST_F(BookkeepingTest, ResetDeletesOnlyDownloadTempFiles)
{
    // Six entries cover the cases: a plain file in the temp folder, a plain file outside it, a
    // link and a folder inside it, a path that climbs out of it, and a path where nothing exists.
    // Only the first may be deleted.
    const fs::path temp = home.tmp() / "3F2A-download";
    const fs::path userFile = home.home() / "Documents/report.txt";
    const fs::path linkInTemp = home.tmp() / "link";
    const fs::path folderInTemp = home.tmp() / "folder";
    yvtest::writeFile(temp, "partial");
    yvtest::writeFile(userFile, "precious");
    fs::create_symlink(userFile, linkInTemp);
    fs::create_directories(folderInTemp);
    YVPreferences::addResumeInfo(temp.string(), "k1");
    YVPreferences::addResumeInfo(userFile.string(), "k2");
    YVPreferences::addResumeInfo(linkInTemp.string(), "k3");
    YVPreferences::addResumeInfo(folderInTemp.string(), "k4");
    // This path begins with the temp folder but leads through ".." to the user's document, so
    // comparing the start of the text would not be enough to protect it.
    YVPreferences::addResumeInfo((home.tmp() / "../home/Documents/report.txt").string(), "k5");
    YVPreferences::addResumeInfo((home.tmp() / "gone").string(), "k6");

    YVPreferences::resetResumeInfo();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(yvtest::readFile(userFile), "precious");
    EXPECT_TRUE(fs::is_symlink(linkInTemp));
    EXPECT_TRUE(fs::is_directory(folderInTemp));
    // Entries leave the list whether or not their file was deleted.
    EXPECT_EQ(YVUserDefaults::objectForKey(Key::DownloadInfoKey), nlohmann::json::array());
}

TEST_F(BookkeepingTest, UploadAddressesByLocalPath)
{
    logIn();
    const fs::path kept = home.home() / "kept.bin";
    yvtest::writeFile(kept, "x");
    EXPECT_EQ(YVPreferences::uploadUrlForFile(""), std::nullopt);
    YVPreferences::saveUploadUrl("", kept.string());
    YVPreferences::saveUploadUrl("https://up.example/1", "");
    // Null, not an empty object: a save with an empty address or an empty path does not even
    // create the map.
    EXPECT_TRUE(YVPreferences::uploadingInformations().is_null());

    YVPreferences::saveUploadUrl("https://up.example/1", kept.string());
    YVPreferences::saveUploadUrl("https://up.example/2", "/gone/file");
    EXPECT_EQ(YVPreferences::uploadUrlForFile(kept.string()), "https://up.example/1");
    // Drops the entries whose local file no longer exists: "/gone/file" goes and kept.bin stays.
    YVPreferences::clearDirtyUploadUrls();
    EXPECT_EQ(YVPreferences::uploadingInformations(), nlohmann::json({{kept.string(), "https://up.example/1"}}));
    YVPreferences::deleteUploadUrlForFile(kept.string());
    // Deleting the last entry leaves an empty object, unlike the null before the first save.
    EXPECT_EQ(YVPreferences::uploadingInformations(), nlohmann::json::object());
    EXPECT_EQ(YVPreferences::uploadUrlForFile(kept.string()), std::nullopt);
}

TEST_F(BookkeepingTest, ClearingUploadAddressesRewritesTheFileEvenWhenNothingWent)
{
    logIn();
    const fs::path a = home.home() / "a";
    const fs::path b = home.home() / "b";
    yvtest::writeFile(a, "");
    yvtest::writeFile(b, "");
    YVPreferences::saveUploadUrl("u-a", a.string());
    YVPreferences::saveUploadUrl("u-b", b.string());
    const auto written = fs::last_write_time(YVPreferences::userConfigPath());
    // Moves the file's time back an hour, so a rewrite shows even if it falls within the same
    // clock tick as the saves above.
    fs::last_write_time(YVPreferences::userConfigPath(), written - std::chrono::hours(1));
    YVPreferences::clearDirtyUploadUrls();
    EXPECT_EQ(YVPreferences::uploadingInformations(), nlohmann::json({{a.string(), "u-a"}, {b.string(), "u-b"}}));
    EXPECT_GT(fs::last_write_time(YVPreferences::userConfigPath()), written - std::chrono::hours(1));
}

TEST_F(BookkeepingTest, NoticeListsBeforeAndAfterTheUserHasAFile)
{
    YVPreferences::saveCommonNoticeList("c1");
    EXPECT_EQ(YVPreferences::getCommonNoticeList(), "c1");
    // No user name has been stored yet, and the key has nothing in front of its dash.
    EXPECT_EQ(YVUserDefaults::stringForKey("-ReadNoticeListKey"), "c1");

    YVUserDefaults::setObject(Key::LastUsername, "ann");
    YVPreferences::setUserIDNum("1001");
    YVPreferences::saveUserNoticeList("u1<>u2");
    // The user has an id but no folder yet, so the list goes to the user defaults under the user's
    // name. The getter does not look there and still reports nothing.
    EXPECT_EQ(YVUserDefaults::stringForKey("ann-ReadNoticeListKey"), "u1<>u2");
    EXPECT_EQ(YVPreferences::getUserNoticeList(), std::nullopt);

    fs::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::migrateUserConfig();
    // Migration moves the list into the per-user file, and from then on saves go there and do not
    // bring the old key back.
    EXPECT_EQ(YVPreferences::getUserNoticeList(), "u1<>u2");
    YVPreferences::saveUserNoticeList("u3");
    EXPECT_EQ(YVPreferences::getUserNoticeList(), "u3");
    EXPECT_FALSE(YVUserDefaults::hasKey("ann-ReadNoticeListKey"));
}

TEST_F(BookkeepingTest, RecentNamesKeepThreeSortedAndDropTheSortedFirst)
{
    YVPreferences::setUserIDNum("1001");
    EXPECT_EQ(YVPreferences::lastUsername(), "");
    YVPreferences::addUsername("");
    // An empty name is ignored and creates no list.
    EXPECT_FALSE(YVUserDefaults::hasKey(Key::RecentUsernames));

    for (const char* name : {"d", "b", "c"})
        YVPreferences::addUsername(name);
    EXPECT_EQ(YVPreferences::recentUsernames(), (std::vector<std::string>{"b", "c", "d"}));
    // A name already listed drops nobody.
    YVPreferences::addUsername("c");
    EXPECT_EQ(YVPreferences::recentUsernames(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(YVPreferences::lastUsername(), "c");
    // The new name "a" pushes out "b", the first of the sorted older names, not the oldest one.
    YVPreferences::addUsername("a");
    // The stored order differs from the order returned: the older names b, c, d are sorted, "b" is
    // dropped and "a" is appended, giving c, d, a. The getter then sorts them to a, c, d.
    EXPECT_EQ(YVUserDefaults::objectForKey(Key::RecentUsernames), nlohmann::json({"c", "d", "a"}));
    EXPECT_EQ(YVPreferences::recentUsernames(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(YVPreferences::lastUsername(), "a");
}

} // namespace
