/*
 * Checks how folders are created below a sync root and which marks each level receives:
 * translation files, the root-folder flag, the placeholder-target flag and a folder icon. The
 * fixture tests work on real directories under a temporary home and read the results back from
 * files and extended attributes. Group and share names have to be registered in YVCommonData
 * before the folder is created, since the display-name file depends on them. The
 * YVFileOperationRules tests need no directories and check size formatting and path classification
 * on plain strings.
 */
#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVCommonData.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/foundation/LayoutFixture.h"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Adds a minimal sync root and readers for the two per-folder flags to the shared layout fixture.
class YVFileOperationTest : public yvtest::LayoutFixture
{
protected:
    // A sync root of which only the folder itself exists.
    std::string bareRoot()
    {
        const std::string bare = (home.root() / "R").string();
        fs::create_directories(bare);
        // The preference and the root passed to each call name the same directory.
        YVPreferences::setUrlFormatRootDirectory(bare);
        return bare;
    }

    // True only when the attribute can be read and holds the number 1; an absent attribute and
    // another value both count as unset. The path is given with a trailing slash.
    static bool hasTargetFlag(const std::string& folder)
    {
        nlohmann::json value;
        return platform::xattr::getArchived(folder + "/", SystemExtensionSupports::placeholderTargetKey, value) &&
               value == 1;
    }
    static bool hasRootFlag(const std::string& folder) { return YVFileExtraTool::getPlacefolderRootfolderFlag(folder); }
};

// The sync controller's example: a three-level chain below a sync root of which only the root exists.
TEST_F(YVFileOperationTest, CreatesAFolderChainWithItsBookkeeping)
{
    const std::string r = bareRoot();
    // Registered before the creation call, because the folder name "Team42" is the group's name
    // "Team" followed by its id "42", and the display name is expected to come from this entry.
    YVCommonData::sharedInstance().addGroupDataWithDic({{"groupId", "42"}, {"groupFolderName", "Team"}});
    const std::string group = r + "/Group Folder.localized";
    const std::string team = group + "/Team42.localized";
    const std::string docs = team + "/Docs";

    // A single call has to create three levels, Group Folder, Team42 and Docs, as only the root
    // exists so far.
    ASSERT_TRUE(YVFileOperation::createDirectoryAndIcon(docs, r));

    // The root folder: translated names of the sync root's folders and the root-folder flag.
    const std::string english = yvtest::readFile(group + "/.localized/en.strings");
    EXPECT_NE(english.find("\"Group Folder\" = \"Group Folder\";\n"), std::string::npos);
    for (const char* name : {"zh_CN.strings", "zh_TW.strings", "ko.strings", "ja.strings"})
        EXPECT_TRUE(fs::exists(group + "/.localized/" + name)) << name;
    // The file lies in Group Folder yet holds the My Drive entry: the translation files cover
    // other root folders too, so the checks search for a line instead of comparing the whole text.
    EXPECT_NE(yvtest::readFile(group + "/.localized/ja.strings").find("\"My Drive\" = \"マイドライブ\";"),
              std::string::npos);
    EXPECT_TRUE(hasRootFlag(group));
    // The group folder: its display-name strings file, byte for byte, and the root-folder flag.
    EXPECT_EQ(yvtest::readFile(team + "/.localized/en.strings"), "\"Team42\"=\"Team\";");
    EXPECT_TRUE(hasRootFlag(team));
    // The deeper folder: neither.
    EXPECT_FALSE(fs::exists(docs + "/.localized"));
    // The root-folder flag stops at the second level below the sync root; Docs is on the third.
    EXPECT_FALSE(hasRootFlag(docs));
    // All three created folders are placeholder targets; the existing sync root is not touched.
    EXPECT_TRUE(hasTargetFlag(group));
    EXPECT_TRUE(hasTargetFlag(team));
    EXPECT_TRUE(hasTargetFlag(docs));
    // The target flag marks folders the call created, and the root was there before it.
    EXPECT_FALSE(hasTargetFlag(r));
    EXPECT_FALSE(fs::exists(r + "/.localized"));
}

TEST_F(YVFileOperationTest, RootFoldersAndTheirChildren)
{
    const std::string r = bareRoot();
    // Here the id carries its own "@", so name and id join to "Plans@k1", the folder name used
    // below.
    YVCommonData::sharedInstance().addShareDataWithDic({{"remoteName", "Plans"}, {"shareId", "@k1"}});

    // Below My Drive, even the second level is an ordinary folder: it gets the target flag but no
    // strings file and no root-folder flag, unlike a group or share at the same depth.
    const std::string mine = r + "/My Drive.localized/a";
    ASSERT_TRUE(YVFileOperation::createDirectoryAndIcon(mine, r));
    EXPECT_TRUE(hasRootFlag(r + "/My Drive.localized"));
    EXPECT_FALSE(fs::exists(mine + "/.localized"));
    EXPECT_FALSE(hasRootFlag(mine));
    EXPECT_TRUE(hasTargetFlag(mine));

    const std::string share = r + "/Shared folder.localized/Plans@k1.localized";
    ASSERT_TRUE(YVFileOperation::createDirectoryAndIcon(share, r));
    EXPECT_TRUE(hasRootFlag(r + "/Shared folder.localized"));
    // The key is the folder name without ".localized", the value the registered name without the
    // id.
    EXPECT_EQ(yvtest::readFile(share + "/.localized/en.strings"), "\"Plans@k1\"=\"Plans\";");
    EXPECT_TRUE(hasRootFlag(share));
    // The shared root folder shows the shared-folder image, written into the application's resources;
    // its children do not.
    const std::string image =
        (home.home() / ".local/share/com.pemramobile.pemradrive/Resources/mac_shared.svg").string();
    EXPECT_NE(yvtest::readFile(image).find("<svg"), std::string::npos);
    // Compared as a whole, so the entry must hold the absolute image path and nothing else.
    EXPECT_EQ(yvtest::readFile(r + "/Shared folder.localized/.directory"), "[Desktop Entry]\nIcon=" + image + "\n");
    EXPECT_FALSE(fs::exists(share + "/.directory"));

    // A child the maps do not know gets no strings file and no root-folder flag.
    const std::string unknown = r + "/Shared Drive.localized/Unknown9.localized";
    ASSERT_TRUE(YVFileOperation::createDirectoryAndIcon(unknown, r));
    EXPECT_FALSE(fs::exists(unknown + "/.localized/en.strings"));
    EXPECT_FALSE(hasRootFlag(unknown));
    // The target flag does not depend on the maps: a folder with an unknown name is still marked
    // because it was created.
    EXPECT_TRUE(hasTargetFlag(unknown));
}

TEST_F(YVFileOperationTest, ExistingFoldersAndRefusedPaths)
{
    const std::string r = bareRoot();
    const std::string existing = r + "/My Drive.localized";
    fs::create_directories(existing);
    // An existing folder counts as success but is left as it was, with neither flag nor
    // translations added afterwards.
    EXPECT_TRUE(YVFileOperation::createDirectoryAndIcon(existing, r));
    EXPECT_FALSE(hasTargetFlag(existing));
    EXPECT_FALSE(fs::exists(existing + "/.localized"));

    // An empty path and an empty root are both refused, the latter even though the path itself
    // lies in the sync root.
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon("", r));
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon(existing + "/x", ""));
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon((home.root() / "elsewhere/x").string(), r));
    // "RX/a" begins with the same characters as root "R" but is a sibling, so containment has to
    // be decided on whole path components.
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon(r + "X/a", r));
    // The two ".." steps lead from My Drive to the root and then to its parent, so the target is
    // outside although the text starts with the root.
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon(r + "/My Drive.localized/../../escape", r));
    // Refusal has to come before any directory is made; a partly created chain would show up here.
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
    EXPECT_FALSE(fs::exists(home.root() / "escape"));
    EXPECT_FALSE(fs::exists(r + "X"));

    // A file where a folder should be: creation fails and says so.
    yvtest::writeFile(r + "/My Drive.localized/file", "x");
    EXPECT_FALSE(YVFileOperation::createDirectoryAndIcon(r + "/My Drive.localized/file/sub", r));
}

TEST_F(YVFileOperationTest, TranslatedNamesKeepExistingFiles)
{
    const std::string folder = (home.root() / "F").string();
    // Existing files are respected one by one: the Korean text stays, while the missing zh_TW file
    // beside it is still added.
    yvtest::writeFile(folder + "/.localized/ko.strings", "mine");
    YVFileOperation::copyFolderLocalized(folder);
    EXPECT_EQ(yvtest::readFile(folder + "/.localized/ko.strings"), "mine");
    EXPECT_TRUE(fs::exists(folder + "/.localized/zh_TW.strings"));

    // A file standing where the sub-folder belongs is left alone.
    const std::string blocked = (home.root() / "G").string();
    yvtest::writeFile(blocked + "/.localized", "file");
    YVFileOperation::copyFolderLocalized(blocked);
    EXPECT_EQ(yvtest::readFile(blocked + "/.localized"), "file");
}

// A refresh removes the translation folder first: copying again alone keeps the old texts.
TEST_F(YVFileOperationTest, TranslatedNamesAreRefreshedAfterARemoval)
{
    const std::string folder = path("Group Folder.localized");
    YVFileOperation::copyFolderLocalized(folder);
    // The marker text "old" shows whether a copy overwrites: it survives the second copy and is
    // replaced only after the removal below.
    yvtest::writeFile(folder + "/.localized/en.strings", "old");
    YVFileOperation::copyFolderLocalized(folder);
    EXPECT_EQ(yvtest::readFile(folder + "/.localized/en.strings"), "old");

    YVFileOperation::removeFolderLocalized(folder);
    EXPECT_FALSE(fs::exists(folder + "/.localized"));
    // Removal takes the translation sub-folder alone and keeps the folder around it.
    EXPECT_TRUE(fs::is_directory(folder));
    YVFileOperation::copyFolderLocalized(folder);
    EXPECT_NE(yvtest::readFile(folder + "/.localized/en.strings").find("\"Group Folder\" = \"Group Folder\";"),
              std::string::npos);
    // Nothing to remove is no error.
    YVFileOperation::removeFolderLocalized(path("My Drive.localized"));
    YVFileOperation::removeFolderLocalized((home.root() / "missing").string());
}

TEST(YVFileOperationRules, ByteCountsForDisplay)
{
    // Units step by 1024, and the unit is chosen before rounding: 1048575 is still below 1 MB, so
    // 1023.999 KB prints as "1024.00KB". Plain bytes have no decimals. GB is the largest unit, so
    // the 64-bit maximum prints as 17179869184.00GB, which also guards against overflow.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {5368709120, "5.00GB"},
        {18446744073709551615ULL, "17179869184.00GB"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(YVFileOperation::formatFileSize(size), text) << size;
}

TEST(YVFileOperationRules, RootFolderKindsByName)
{
    struct Case
    {
        const char* path;
        bool personal, shared, group, drive;
    };
    // At most one kind applies per path. "Old Shared folder.localized" still counts as shared, so
    // that test looks at the end of the path. A trailing slash or a missing ".localized" gives no
    // kind at all.
    for (const Case& c : std::vector<Case>{
             {"/S/My Drive.localized", true, false, false, false},
             {"/S/Shared folder.localized", false, true, false, false},
             {"/S/Old Shared folder.localized", false, true, false, false},
             {"/S/Group Folder.localized", false, false, true, false},
             {"/S/Shared Drive.localized", false, false, false, true},
             {"/S/Shared Drive.localized/", false, false, false, false},
             {"/S/My Drive", false, false, false, false},
             {"", false, false, false, false},
         }) {
        // Names the path in the failure message, since four checks share each loop step.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(YVFileOperation::isPersonalFolder(c.path), c.personal);
        EXPECT_EQ(YVFileOperation::isShareFolder(c.path), c.shared);
        EXPECT_EQ(YVFileOperation::isGroupFolder(c.path), c.group);
        EXPECT_EQ(YVFileOperation::isPublicFolder(c.path), c.drive);
    }
}

TEST(YVFileOperationRules, LevelsAndNames)
{
    // The root itself and paths one level below it qualify; "/S/a/b" is two levels down and does
    // not.
    EXPECT_TRUE(YVFileOperation::isMyDriveSpecialRootfolder("/S", "/S"));
    EXPECT_TRUE(YVFileOperation::isMyDriveSpecialRootfolder("/s", "/S"));
    EXPECT_TRUE(YVFileOperation::isMyDriveSpecialRootfolder("/S/Group Folder.localized", "/S"));
    EXPECT_TRUE(YVFileOperation::isMyDriveSpecialRootfolder("/T/x", "/S")); // levels only, not containment
    EXPECT_FALSE(YVFileOperation::isMyDriveSpecialRootfolder("/S/a/b", "/S"));

    // Needs exactly two levels below the root and a parent of a suitable kind: a child of Group
    // Folder passes, one of My Drive does not, and one or three levels fail even under Group
    // Folder.
    EXPECT_TRUE(YVFileOperation::isMyDriveSpecialSubRootfolder("/S/Group Folder.localized/T1.localized", "/S"));
    EXPECT_FALSE(YVFileOperation::isMyDriveSpecialSubRootfolder("/S/My Drive.localized/a", "/S"));
    EXPECT_FALSE(YVFileOperation::isMyDriveSpecialSubRootfolder("/S/Group Folder.localized", "/S"));
    EXPECT_FALSE(YVFileOperation::isMyDriveSpecialSubRootfolder("/S/Group Folder.localized/T/x", "/S"));

    EXPECT_TRUE(YVFileOperation::isShareFolder("/S/Shared folder.localized"));
    EXPECT_FALSE(YVFileOperation::isShareFolder("/S/Shared folder.localized/"));
    // The lower-level creation call refuses an empty path as well, independent of any root check.
    EXPECT_FALSE(YVFileOperation::createDirectory(""));
}

} // namespace
