/*
 * Tests moving, copying, listing, finding and restoring trashed items on the real filesystem. The
 * fixture points XDG_DATA_HOME into a temporary folder, so the user's own Trash is not touched. A
 * trashed item consists of two parts that must appear and vanish together: the item under "files"
 * and its record under "info", which has the same name plus ".trashinfo". The tests follow both
 * parts through moves, name collisions, refusals and restores, and one test mounts a second volume
 * to check that items stay on the volume they came from.
 */
#include "platform/files/Trash.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Points the home trash into a temp folder for the test's life.
class TrashTest : public ::testing::Test
{
protected:
    // The member dir already exists when this runs, because it is built together with the fixture.
    // The old value is copied before setenv, since the pointer from getenv may not outlive the
    // change.
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    // Runs after a failed ASSERT as well, and before dir is destroyed, so the variable does not go
    // on pointing at a folder that has gone.
    void TearDown() override
    {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // The fixture does not create this folder; the first move or copy into the Trash has to.
    fs::path homeTrash() const { return dir / "data/Trash"; }

    yvtest::TempDir dir;
    std::optional<std::string> saved_;
};

// Returns the Path value as it is written, still percent-encoded, or an empty string when there is
// none. The line breaks in the pattern tie it to a whole line: "[Trash
// Info]\nPath=b.txt\nDeletionDate=..." gives "b.txt".
std::string infoPath(const std::string& info)
{
    std::smatch match;
    static const std::regex pathLine("\nPath=([^\n]*)\n");
    return std::regex_search(info, match, pathLine) ? match[1].str() : std::string();
}

TEST_F(TrashTest, HomeVolumeItemGoesToTheHomeTrashWithItsRecord)
{
    // The space and the "#" have to be encoded in the record, as %20 and %23, while the slashes
    // between folders and the name under "files" stay as they are.
    const fs::path file = dir / "docs/Q3 report #1.txt";
    yvtest::writeFile(file, "content");
    const platform::trash::Result result = platform::trash::moveToTrash(file.string());
    ASSERT_TRUE(result.status) << result.status.message;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(result.trashedPath, (homeTrash() / "files/Q3 report #1.txt").string());
    EXPECT_EQ(yvtest::readFile(result.trashedPath), "content");
    const std::string info = yvtest::readFile(homeTrash() / "info/Q3 report #1.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u);
    // canonical() resolves links in the temporary folder's own path, because the record holds the
    // real location, which can be spelled differently from dir.
    EXPECT_EQ(infoPath(info), fs::canonical(dir.path()).string() + "/docs/Q3%20report%20%231.txt");
    // The date is local time without a zone, and its line ends the file.
    EXPECT_TRUE(std::regex_search(info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")));
    struct stat info0
    {
    };
    ASSERT_EQ(::stat(homeTrash().c_str(), &info0), 0);
    // The Trash is private to its owner: 0700 gives nothing to the group or to others.
    EXPECT_EQ(info0.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, TrashedItemsAreFoundByInodeAndGoBackWithoutReplacing)
{
    const fs::path file = dir / "docs/plan.txt";
    const fs::path folder = dir / "docs/sub";
    yvtest::writeFile(file, "plan");
    yvtest::writeFile(folder / "inner.txt", "inner");
    struct stat before
    {
    };
    // The inode number is taken before the move. A rename within one volume keeps it, so it still
    // identifies the item once its path has changed.
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(platform::trash::moveToTrash(file.string()).status);
    ASSERT_TRUE(platform::trash::moveToTrash(folder.string()).status);

    const auto folders = platform::trash::trashFoldersFor(dir.path().string());
    ASSERT_FALSE(folders.empty());
    // For an item on the home volume, the home trash comes first in the list.
    EXPECT_EQ(folders.front(), homeTrash().string());
    const auto entries = platform::trash::listEntries(folders);
    // The trashed folder counts as a single entry; its inner.txt is not listed separately.
    ASSERT_EQ(entries.size(), 2u);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.fileNumber == before.st_ino; });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->path, (homeTrash() / "files/plan.txt").string());

    // A new item at the old place is never replaced: the trashed one stays with its record.
    yvtest::writeFile(file, "new");
    EXPECT_FALSE(platform::trash::restoreEntry(*found, file.string()));
    EXPECT_EQ(yvtest::readFile(file), "new");
    EXPECT_TRUE(fs::exists(found->infoPath));
    fs::remove(file);
    ASSERT_TRUE(platform::trash::restoreEntry(*found, file.string()));
    EXPECT_EQ(yvtest::readFile(file), "plan");
    // A restore uses up both parts: the item has left "files" and its record is deleted, so the
    // entry cannot be listed again.
    EXPECT_FALSE(fs::exists(found->infoPath));
    EXPECT_FALSE(fs::exists(found->path));
}

TEST_F(TrashTest, NameCollisionsGetNumberedNames)
{
    // Each round trashes a new file of the same name, with its round number as content. Round 0
    // keeps a.txt, round 1 becomes a.2.txt and round 2 becomes a.3.txt, which therefore holds "2"
    // at the end.
    for (int i = 0; i < 3; ++i) {
        yvtest::writeFile(dir / "a.txt", std::to_string(i));
        ASSERT_TRUE(platform::trash::moveToTrash((dir / "a.txt").string()).status);
    }
    yvtest::writeFile(dir / "README", "r1");
    ASSERT_TRUE(platform::trash::moveToTrash((dir / "README").string()).status);
    yvtest::writeFile(dir / "README", "r2");
    ASSERT_TRUE(platform::trash::moveToTrash((dir / "README").string()).status);
    // The number goes before the extension, or at the end when there is none, as in README.2. Item
    // and record must agree on it, because the record is matched to its item by name.
    for (const char* name : {"a.txt", "a.2.txt", "a.3.txt", "README", "README.2"}) {
        EXPECT_TRUE(fs::exists(homeTrash() / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(homeTrash() / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    EXPECT_EQ(yvtest::readFile(homeTrash() / "files/a.3.txt"), "2");
}

TEST_F(TrashTest, FoldersLinksAndRefusals)
{
    yvtest::writeFile(dir / "folder/inner.txt", "x");
    // The trailing slash must not leave an empty name; the folder arrives as "folder" with its
    // content.
    ASSERT_TRUE(platform::trash::moveToTrash((dir / "folder/").string()).status);
    EXPECT_TRUE(fs::exists(homeTrash() / "files/folder/inner.txt"));

    // A symbolic link goes to the Trash itself; its target stays.
    yvtest::writeFile(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_TRUE(platform::trash::moveToTrash((dir / "link").string()).status);
    EXPECT_TRUE(fs::is_symlink(homeTrash() / "files/link"));
    EXPECT_TRUE(fs::exists(dir / "target"));

    EXPECT_EQ(platform::trash::moveToTrash((dir / "missing").string()).status.error, ENOENT);
    EXPECT_EQ(platform::trash::moveToTrash("").status.error, EINVAL);
    // The link's target was never trashed, so this path does not exist and the answer is ENOENT.
    // The link on the next line does exist, but it already lies in the Trash, and that is refused
    // with EINVAL.
    EXPECT_EQ(platform::trash::moveToTrash((homeTrash() / "files/target").string()).status.error, ENOENT);
    EXPECT_EQ(platform::trash::moveToTrash((homeTrash() / "files/link").string()).status.error, EINVAL);
    // A failed move leaves no record behind.
    EXPECT_FALSE(fs::exists(homeTrash() / "info/missing.trashinfo"));
}

// A copy goes in with the file's record; the file itself stays as it was. Only regular files are copied.
TEST_F(TrashTest, CopyLeavesTheFileAndRecordsItsPath)
{
    const fs::path file = dir / "docs/c.txt";
    yvtest::writeFile(file, std::string(200000, 'c'));
    ::chmod(file.c_str(), 0640);
    // Taken before the copy, so it can be compared with the copy's own time: modification time and
    // permissions are carried over, not set anew.
    const auto before = fs::last_write_time(file);
    const platform::trash::Result result = platform::trash::copyToTrash(file.string());
    ASSERT_TRUE(result.status) << result.status.message;
    EXPECT_EQ(yvtest::readFile(file), std::string(200000, 'c'));
    EXPECT_EQ(result.trashedPath, (homeTrash() / "files/c.txt").string());
    EXPECT_EQ(yvtest::readFile(result.trashedPath), std::string(200000, 'c'));
    EXPECT_EQ(fs::last_write_time(result.trashedPath), before);
    EXPECT_EQ(fs::status(result.trashedPath).permissions(), fs::perms(0640));
    EXPECT_EQ(infoPath(yvtest::readFile(result.infoPath)), fs::canonical(dir.path()).string() + "/docs/c.txt");

    // Copying again follows the same numbering as moving does; the first copy is not overwritten.
    ASSERT_TRUE(platform::trash::copyToTrash(file.string()).status);
    EXPECT_TRUE(fs::exists(homeTrash() / "files/c.2.txt"));

    fs::create_directories(dir / "folder");
    EXPECT_EQ(platform::trash::copyToTrash((dir / "folder").string()).status.error, EINVAL);
    EXPECT_EQ(platform::trash::copyToTrash((dir / "missing").string()).status.error, ENOENT);
    // The refused folder must not leave a record without an item.
    EXPECT_FALSE(fs::exists(homeTrash() / "info/folder.trashinfo"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(TrashTest, LongNamesStillFitTheirRecord)
{
    // The name has 254 bytes, which a filesystem with a limit of 255 still accepts. Its record
    // would need 10 more for ".trashinfo", 264 in all, so the name has to be shortened in the
    // Trash.
    std::string name(250, 'n');
    name.append(".txt");
    yvtest::writeFile(dir / name, "x");
    const platform::trash::Result result = platform::trash::moveToTrash((dir / name).string());
    ASSERT_TRUE(result.status) << result.status.message;
    EXPECT_LE(fs::path(result.infoPath).filename().string().size(), 255u);
    EXPECT_TRUE(fs::exists(result.trashedPath));
}

TEST_F(TrashTest, ItemOfAnotherVolumeStaysOnThatVolume)
{
    yvtest::LoopMount volume(dir.path());
    // Mounting a volume needs rights and tools that a machine may lack, so the test is skipped
    // there and does not fail.
    if (!volume.mounted())
        GTEST_SKIP() << "second ext4 volume not available: " << volume.why();
    const std::string uid = std::to_string(::getuid());

    // Without a shared ".Trash" the volume gets a private ".Trash-<uid>"; the record's path is relative.
    const fs::path file = volume.path() / "work/plan.txt";
    yvtest::writeFile(file, "plan");
    // The attribute stands for metadata that has to travel with the item; it is looked up again on
    // the trashed file below.
    platform::xattr::set(file.string(), "calvero.drive.read.only.kaltopemra", std::string("\x01\0\0\0", 4));
    platform::trash::Result result = platform::trash::moveToTrash(file.string());
    ASSERT_TRUE(result.status) << result.status.message;
    const fs::path own = volume.path() / (".Trash-" + uid);
    EXPECT_EQ(result.trashedPath, (own / "files/plan.txt").string());
    // The path is relative to the top of the volume, so the record still holds when the volume is
    // mounted somewhere else.
    EXPECT_EQ(infoPath(yvtest::readFile(own / "info/plan.txt.trashinfo")), "work/plan.txt");
    EXPECT_FALSE(fs::exists(homeTrash() / "files/plan.txt"));
    std::string mark;
    EXPECT_TRUE(platform::xattr::get(result.trashedPath, "calvero.drive.read.only.kaltopemra", mark));

    // An administrator's sticky ".Trash" takes precedence, with a folder per user.
    fs::create_directories(volume.path() / ".Trash");
    ::chmod((volume.path() / ".Trash").c_str(), 01777);
    // The sticky bit keeps users from removing each other's folders in the shared ".Trash". It was
    // set with chmod because create_directories does not set it and is subject to the umask.
    yvtest::writeFile(volume.path() / "b.txt", "b");
    result = platform::trash::moveToTrash((volume.path() / "b.txt").string());
    ASSERT_TRUE(result.status) << result.status.message;
    // The shared form is a subfolder named after the user id, ".Trash/<uid>", unlike the private
    // ".Trash-<uid>" used before.
    EXPECT_EQ(result.trashedPath, (volume.path() / ".Trash" / uid / "files/b.txt").string());
    EXPECT_EQ(infoPath(yvtest::readFile(volume.path() / ".Trash" / uid / "info/b.txt.trashinfo")), "b.txt");

    // Both records are found again by the items' original paths, relative as they are.
    auto records = platform::trash::findRecords(file.string());
    // This item went to the private folder before the shared one existed, so the search has to
    // look in both, not just in the one that new items go to.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trashRoot, own.string());
    EXPECT_EQ(records[0].name, "plan.txt");
    records = platform::trash::findRecords((volume.path() / "b.txt").string());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trashRoot, (volume.path() / ".Trash" / uid).string());
    // A longer path that merely begins with a recorded one is no match.
    EXPECT_TRUE(platform::trash::findRecords((volume.path() / "work/plan.txt.old").string()).empty());
}

// Records are found by the decoded original path; a name that only resembles it is no match.
TEST_F(TrashTest, RecordsAreFoundByTheirOriginalPath)
{
    const fs::path file = dir / "docs/Q3 report #1.txt";
    yvtest::writeFile(file, "content");
    // The second name contains the first one whole, so a search by prefix would return two records
    // where one is expected.
    yvtest::writeFile(dir / "docs/Q3 report #1.txt.bak", "other");
    ASSERT_TRUE(platform::trash::moveToTrash(file.string()).status);
    ASSERT_TRUE(platform::trash::moveToTrash((dir / "docs/Q3 report #1.txt.bak").string()).status);
    // The record holds %20 and %23 where the argument has a space and "#", so it is found only if
    // the stored path is decoded before comparing.
    const auto records = platform::trash::findRecords(file.string());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trashRoot, homeTrash().string());
    EXPECT_EQ(records[0].name, "Q3 report #1.txt");
    // The opposite case: the beginning of a recorded path finds nothing, and neither does a
    // relative path.
    EXPECT_TRUE(platform::trash::findRecords((dir / "docs/Q3 report").string()).empty());
    EXPECT_TRUE(platform::trash::findRecords("relative/path").empty());
}

} // namespace
