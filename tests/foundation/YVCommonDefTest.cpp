/*
 * Checks the path comparison, the rules for folders that cannot be synced, the disk and existence
 * queries and the joining of log texts. The comparison gives 0 for equal paths, 1 when the path
 * lies inside the base, 2 when the base lies inside the path and 3 otherwise. Two tests change
 * state of the whole process, the ICU default locale and XDG_DATA_HOME, and put it back at their
 * end.
 */
#include "app/foundation/YVCommonDef.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>

namespace {

TEST(YVCommonDefTest, ComparePath)
{
    struct Case
    {
        std::optional<std::string_view> path, base;
        std::int32_t result;
    };
    // Containment is decided on whole components: "/a/bc/" does not start with "/a/b/", hence 3
    // and not 1. A missing path on either side also gives 3.
    const Case cases[] = {
        {"/A/b", "/a", 1},
        {"/a", "/a/b/", 2},
        {"/a/bc", "/a/b", 3},
        {"/a/b", "/a/bc", 3},
        {"/A", "/a/", 1}, // equality is tested before the slashes are added
        {"/A", "/a", 0},
        {"/a/", "/a/", 0},
        {"/x", "/y", 3},
        {std::nullopt, "/a", 3},
        {"/a", std::nullopt, 3},
        {"/Ünïcode/ß", "/ünïcode", 1},
        {"/Stra\u00dfe/x", "/STRASSE", 1},  // full case folding
        {"/caf\u00e9/x", "/cafe\u0301", 1}, // composed and decomposed forms
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVCommonDef::comparePath(c.path, c.base), c.result)
            << (c.path ? *c.path : "(none)") << " vs " << (c.base ? *c.base : "(none)");
}

// Lower-casing in a Turkish locale turns "I" into a dotless "ı"; folding must not depend on the locale.
TEST(YVCommonDefTest, ComparePathInTurkishLocale)
{
    // The default locale belongs to the whole process, so it is kept and set again for the tests
    // that follow.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));

    EXPECT_EQ(YVCommonDef::comparePath("/MEDIA/DIR", "/media/dir"), 0);
    EXPECT_EQ(YVCommonDef::comparePath("/Sync/INBOX/a", "/sync/inbox"), 1);
    EXPECT_EQ(YVCommonDef::comparePath("/files", "/FILES/IMAGES"), 2);

    icu::Locale::setDefault(previous, status);
}

TEST(YVCommonDefTest, SpecialFolders)
{
    // The trash folder depends on the environment, so the test asks for it instead of writing a
    // fixed path.
    const std::string trash = YVCommonDef::getTrashDirectory();
    // "/Libraryfoo" matches by a plain prefix, whereas "/usrdata/sync" shows that "/usr" counts
    // only as a whole component.
    const std::pair<std::string, bool> cases[] = {
        {"/", true},
        {"/Applications/Tools", true},
        {"/Libraryfoo", true},
        {"/System", true},
        {"/home/u/.hidden", true},
        {trash + "/files/old", true},
        {"/proc", true},
        {"/proc/1", true},
        {"/sys/class", true},
        {"/dev/shm/x", true},
        {"/run/media/u/STICK", true},
        {"/boot", true},
        {"/etc/yorvi", true},
        {"/usr/local/share", true},
        {"/bin", true},
        {"/sbin", true},
        {"/lib", true},
        {"/lib64/x", true},
        {"/libx32", true},
        {"/var/tmp/x", true},
        {"/opt/yorvi", true},
        {"/mnt/disk", true},
        {"/media/u/disk", true},
        {"/home/u/Documents", false},
        {"/home/u/Downloads/Kalto Pemra Drive", false},
        {"/srv/sync", false},
        {"/usrdata/sync", false},
        {"/home/u/.hidden/x", false}, // only the last component is looked at
    };
    for (const auto& [path, special] : cases)
        EXPECT_EQ(YVCommonDef::isSpecialFolder(path), special) << path;
}

TEST(YVCommonDefTest, TrashFollowsTheDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv() may invalidate the pointer that getenv() returned.
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(YVCommonDef::getTrashDirectory(), "/data/home/Trash");
    EXPECT_TRUE(YVCommonDef::isSpecialFolder("/data/home/Trash/files/a"));
    if (saved)
        setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(YVCommonDefTest, HomeVolumeAndExistence)
{
    EXPECT_GT(YVCommonDef::getLocalDiskSize(), 0);
    EXPECT_GE(YVCommonDef::getFreeDiskSpaceLeft(), 0);
    EXPECT_LE(YVCommonDef::getFreeDiskSpaceLeft(), YVCommonDef::getLocalDiskSize());

    yvtest::TempDir dir;
    yvtest::writeFile(dir / "a", "");
    // Files and folders both count as existing; an empty or missing path does not.
    EXPECT_TRUE(YVCommonDef::isExistSyncUrlPath((dir / "a").string()));
    EXPECT_TRUE(YVCommonDef::isExistSyncUrlPath(dir.path().string()));
    EXPECT_FALSE(YVCommonDef::isExistSyncUrlPath((dir / "b").string()));
    EXPECT_FALSE(YVCommonDef::isExistSyncUrlPath(""));
    EXPECT_FALSE(YVCommonDef::isExistSyncUrlPath(std::nullopt));
}

TEST(YVCommonDefTest, LogFormatString)
{
    // One space goes between the parts whatever they end with, so a first part ending in a space
    // gives two.
    EXPECT_EQ(YVCommonDef::getLogFormatString({"[t] <f> ", "text"}), "[t] <f>  text");
    EXPECT_EQ(YVCommonDef::getLogFormatString({"a", "b", "c"}), "a b c");
    EXPECT_EQ(YVCommonDef::getLogFormatString({"a"}), "a");
    EXPECT_EQ(YVCommonDef::getLogFormatString({}), "");
}

} // namespace
