/*
 * Exercises file operations on real files below a temporary home: naming and making copies,
 * trashing, removing, moving, reading path facts and storing extended attributes. The tests build
 * their files with the fixture's helpers, call the static functions under test, then look at the
 * disk as well as at the returned value. Failures are checked through the error's code where the
 * caller passes one. The trash test for a second volume also needs a mountable file system and is
 * skipped without it.
 */
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPathFacts.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/LoopMount.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class FileManagerTest : public ::testing::Test
{
protected:
    // The folder is not created here; it appears with the first touch, so a test has to write
    // something before it expects the folder to exist.
    fs::path dir() const { return home.root() / "d"; }
    std::string at(const std::string& name) const { return (dir() / name).string(); }
    // The content is the name as passed in, so a later read tells which source a copied or moved
    // file came from. Names may hold subfolders, as in "f/g/h.txt".
    void touch(const std::string& name) const { yvtest::writeFile(dir() / name, name); }

    // GoogleTest builds a new fixture for each test, so files left by one test cannot take names
    // that another expects to be free.
    yvtest::TestHome home;
};

TEST_F(FileManagerTest, ConflictCopyNamesCountUp)
{
    // The copy word brings its own leading blank, which is why "a" becomes "a copy".
    const YVCopyNaming english{" copy", "en_US"};
    touch("a.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a.txt"), english), at("a copy.txt"));
    touch("a copy.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a.txt"), english), at("a copy 2.txt"));
    // A copy continues its own count.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a copy.txt"), english), at("a copy 2.txt"));
    touch("a copy 3.txt");
    // Counting goes up from the number in the name: 3 gives 4, although "a copy 2.txt" is still
    // free. Gaps below are not filled.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a copy 3.txt"), english), at("a copy 4.txt"));
    touch("README");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("README"), english), at("README copy"));
    // The source has to exist, even though only a name is asked for.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("missing.txt"), english), std::nullopt);

    // At this point "a copy.txt" and "a copy 3.txt" are taken, so the first free name is "a copy
    // 2.txt". Its content "a.txt" proves that the original was copied.
    ASSERT_TRUE(YVFileManager::duplicateFileAtPath(at("a.txt"), english, nullptr));
    EXPECT_EQ(yvtest::readFile(dir() / "a copy 2.txt"), "a.txt");
}

TEST_F(FileManagerTest, JapaneseCopyWordHasNoBlankBeforeTheNumber)
{
    const YVCopyNaming japanese{"のコピー", "ja_JP"};
    touch("a.txt");
    // The word is put straight after the stem, and the first number used is again 2, since the
    // copy without a number counts as the first.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a.txt"), japanese), at("aのコピー.txt"));
    touch("aのコピー.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a.txt"), japanese), at("aのコピー2.txt"));
    touch("aのコピー2.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("aのコピー2.txt"), japanese), at("aのコピー3.txt"));
}

TEST_F(FileManagerTest, CopyWordWithPatternCharactersIsTakenLiterally)
{
    // As a pattern, " (copy)" would match " copy" and "." any character; quoted it matches itself only.
    const YVCopyNaming parenthesised{" (copy)", "en_US"};
    touch("a copy.txt");
    // The stem "a copy" does not end in the literal " (copy)", so it counts as an original and
    // gets the whole word appended instead of a number.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("a copy.txt"), parenthesised), at("a copy (copy).txt"));
    touch("b (copy) 4.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("b (copy) 4.txt"), parenthesised), at("b (copy) 5.txt"));

    const YVCopyNaming dotted{".*", "en_US"};
    touch("c.txt");
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("c.txt"), dotted), at("c.*.txt"));
    const YVCopyNaming bracket{" [1", "en_US"};
    // An unclosed bracket is not a valid regular expression, so this name can only come out if the
    // word is quoted before any matching.
    EXPECT_EQ(YVFileManager::getDuplicateFileAtPath(at("c.txt"), bracket), at("c [1.txt"));
}

TEST_F(FileManagerTest, TrashTakesAReadOnlyMarkedFileAndClearsTheMarkFirst)
{
    touch("locked.txt");
    // Despite its name, setPath puts the read-only mark on the file, as the next check confirms.
    YVFileTypeManager::setPath(at("locked.txt"), true);
    ASSERT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(at("locked.txt")));
    std::string trashed;
    ASSERT_TRUE(YVFileManager::newTrashItemAtURL(at("locked.txt"), &trashed, nullptr));
    EXPECT_FALSE(fs::exists(dir() / "locked.txt"));
    EXPECT_EQ(trashed, (home.home() / ".local/share/Trash/files/locked.txt").string());
    // The mark must not travel into the trash with the file.
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(trashed));

    touch("plain.txt");
    EXPECT_TRUE(YVFileManager::trashFileAtPath(at("plain.txt")));
    // The first call moved the file away, so the same path now fails. The name in the next call
    // holds a byte that is not UTF-8 and must give false as well.
    EXPECT_FALSE(YVFileManager::trashFileAtPath(at("plain.txt")));
    EXPECT_FALSE(YVFileManager::trashFileAtPath(at("bad\xff name")));
    YVError error;
    EXPECT_FALSE(YVFileManager::newTrashItemAtURL(at("missing"), nullptr, &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, TrashOnASecondVolumeTakesAReadOnlyMarkedFile)
{
    yvtest::LoopMount volume(home.root());
    // Mounting depends on the machine's rights and tools, so a missing volume skips the test and
    // does not fail it.
    if (!volume.mounted())
        GTEST_SKIP() << "second ext4 volume not available: " << volume.why();
    const fs::path file = volume.path() / "shared/ro.txt";
    yvtest::writeFile(file, "x");
    YVFileTypeManager::setPath(file.string(), true);
    std::string trashed;
    ASSERT_TRUE(YVFileManager::newTrashItemAtURL(file.string(), &trashed, nullptr));
    // A rename cannot cross file systems, so the file goes to a trash folder at the top of its own
    // volume, named after the user id, and not to the one in the home folder.
    EXPECT_EQ(trashed, (volume.path() / (".Trash-" + std::to_string(::getuid())) / "files/ro.txt").string());
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(trashed));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileManagerTest, RemovalTakesFoldersWithTheirContent)
{
    touch("f/g/h.txt");
    EXPECT_TRUE(YVFileManager::newRemoveItemAtPath(at("f"), nullptr));
    EXPECT_FALSE(fs::exists(dir() / "f"));
    YVError error;
    // Removing something already gone is reported as an error, not taken as success.
    EXPECT_FALSE(YVFileManager::newRemoveItemAtPath(at("f"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, MoveNeverReplacesATakenDestination)
{
    touch("a.txt");
    touch("b.txt");
    fs::create_directories(dir() / "F");
    touch("F/inner.txt");
    fs::create_directories(dir() / "G");
    YVError error;
    EXPECT_FALSE(YVFileManager::moveItemAtPath(at("a.txt"), at("b.txt"), &error));
    EXPECT_EQ(error.code, EEXIST);
    // POSIX rename replaces an empty folder without complaint, so a plain rename would wrongly
    // succeed here.
    EXPECT_FALSE(YVFileManager::moveItemAtPath(at("F"), at("G"), &error)) << "an empty folder is taken too";
    // After both refusals the sources and the taken file still hold their own content.
    EXPECT_EQ(yvtest::readFile(dir() / "a.txt"), "a.txt");
    EXPECT_EQ(yvtest::readFile(dir() / "b.txt"), "b.txt");
    EXPECT_EQ(yvtest::readFile(dir() / "F" / "inner.txt"), "F/inner.txt");

    EXPECT_TRUE(YVFileManager::moveItemAtPath(at("F"), at("H"), nullptr));
    EXPECT_EQ(yvtest::readFile(dir() / "H" / "inner.txt"), "F/inner.txt");
    EXPECT_FALSE(fs::exists(dir() / "F"));
    EXPECT_FALSE(YVFileManager::moveItemAtPath(at("missing"), at("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, PathFacts)
{
    touch("x/a.tar.gz");
    struct SuffixCase
    {
        const char* path;
        const char* suffix;
    };
    // The suffix is what follows the last dot: "gz" for "a.tar.gz" and nothing for "a.". A name
    // without a dot is returned whole, so "README" is its own suffix.
    for (const SuffixCase& c : {SuffixCase{"/x/a.tar.gz", "gz"}, SuffixCase{"/x/README", "README"},
                                SuffixCase{"/x/.bashrc", "bashrc"}, SuffixCase{"/x/a.", ""}})
        EXPECT_EQ(YVPathFacts::getSuffixName(c.path), c.suffix) << c.path;
    const std::string file = at("x/a.tar.gz");
    EXPECT_EQ(YVPathFacts::parent(file), at("x"));
    EXPECT_TRUE(YVPathFacts::isFileExist(file));
    EXPECT_FALSE(YVPathFacts::isDirectory(file));
    EXPECT_TRUE(YVPathFacts::isDirectory(at("x")));
    // The content is the name given to touch, "x/a.tar.gz", which is 10 bytes long.
    EXPECT_EQ(YVPathFacts::fileSize(file), 10u);
    EXPECT_GT(YVPathFacts::fileSystemFileNumber(file), 0);
    EXPECT_GT(YVPathFacts::creationTime(file), 1.6e9);
    ASSERT_TRUE(YVPathFacts::setFileAttributes(file, {0600, 1700000000.5}));
    // Half a second has an exact binary form, so the fraction survives the way through the file
    // system and back.
    EXPECT_DOUBLE_EQ(YVPathFacts::modifyTime(file), 1700000000.5);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The call lists the folder that holds the path, one name per line, each ended by a line
    // break.
    EXPECT_EQ(YVPathFacts::getParentSubInfos(file), "a.tar.gz\n");

    const std::string missing = at("nothing");
    // Missing files give zeros, not errors, so a size of 0 alone does not tell an empty file from
    // an absent one.
    EXPECT_EQ(YVPathFacts::fileSize(missing), 0u);
    EXPECT_EQ(YVPathFacts::modifyTime(missing), 0.0);
    EXPECT_EQ(YVPathFacts::creationTime(missing), 0.0);
    EXPECT_EQ(YVPathFacts::fileSystemFileNumber(missing), 0);
    EXPECT_EQ(YVPathFacts::getParentSubInfos(at("none/x")), std::nullopt);

    EXPECT_TRUE(YVPathFacts::createFolder(at("new/deep"), nullptr));
    YVError error;
    // A regular file stands where a parent folder is needed. The exact code is left open; it only
    // has to be set.
    EXPECT_FALSE(YVPathFacts::createFolder(file + "/sub", &error));
    EXPECT_NE(error.code, 0);
}

TEST_F(FileManagerTest, ExtendedAttributesRawAndArchived)
{
    touch("f");
    const std::string file = at("f");
    const std::string big(3000, 'v');
    EXPECT_TRUE(YVPathFacts::pendingExtraProperty(file, big, "raw"));
    EXPECT_EQ(YVPathFacts::getExtraPropertyWithKey(file, "raw"), big);
    // Passing no value is refused and does not delete: the attribute is still there for the next
    // line to remove.
    EXPECT_FALSE(YVPathFacts::pendingExtraProperty(file, std::nullopt, "raw"));
    EXPECT_TRUE(YVPathFacts::deleteExtraPropertyWithKey(file, "raw"));
    EXPECT_EQ(YVPathFacts::getExtraPropertyWithKey(file, "raw"), std::nullopt);
    // Too large for what ext4 keeps beside a file: a clear failure, nothing half-written.
    EXPECT_FALSE(YVPathFacts::pendingExtraProperty(file, std::string(70000, 'x'), "huge"));
    EXPECT_EQ(YVPathFacts::getExtraPropertyWithKey(file, "huge"), std::nullopt);

    const nlohmann::json record = {{"shareNo", 12}, {"ownership", "R"}, {"isRoot", true}};
    EXPECT_TRUE(YVFileExtraPropertyHelper::pendingExraAttribute(file, record, "yorvi_share_property"));
    EXPECT_EQ(YVFileExtraPropertyHelper::getExtraProperty(file, "yorvi_share_property"), record);
    EXPECT_FALSE(YVFileExtraPropertyHelper::pendingExraAttribute(file, nullptr, "nothing"));
    EXPECT_TRUE(YVFileExtraPropertyHelper::getExtraProperty(file, "nothing").is_null());
    // These four bytes are stored raw and are not an archive, so the helper reads them as null.
    YVPathFacts::pendingExtraProperty(file, std::string("\x01\x00\x00\x00", 4), "mark");
    EXPECT_TRUE(YVFileExtraPropertyHelper::getExtraProperty(file, "mark").is_null());
    EXPECT_TRUE(YVFileExtraPropertyHelper::removeExtrAttribute(file, "yorvi_share_property"));
    // The second removal fails because the attribute is already gone.
    EXPECT_FALSE(YVFileExtraPropertyHelper::removeExtrAttribute(file, "yorvi_share_property"));
}

TEST_F(FileManagerTest, UserFoldersAndNoFileIsInUse)
{
    EXPECT_EQ(YVFileManager::documentPath(std::nullopt), (home.home() / "Documents").string());
    EXPECT_EQ(YVFileManager::documentPath("a/b"), (home.home() / "Documents/a/b").string());
    EXPECT_EQ(YVFileManager::libPath("Zunder"), (home.home() / ".local/share/Zunder").string());
    EXPECT_FALSE(YVFileManager::isOccupiedFile("/etc/passwd"));
}

} // namespace
