#include "app/localfolder/YVTrashCleaner.h"
#include "app/logging/YVLog.h"

#include "LocalFolderTestSupport.h"
#include "platform/files/Trash.h"
#include "tests/foundation/TestHome.h"

#include <sys/wait.h>


namespace {

namespace fs = std::filesystem;
using Outcome = YVTrashCleaner::Outcome;

// A home of its own: the home Trash lies in the test's folder, on the same volume as the items.
class TrashCleanerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "root");
        fs::create_directories(dir / "elsewhere");
        // The local log is opened now, as the program opens it at launch: a cleaner's last log line may still be
        // on its way when the test ends, and opening the log from there would race the process's exit.
        YVLogSetup();
    }

    fs::path homeTrash() const { return home.home() / ".local/share/Trash"; }
    fs::path inRoot(const std::string& name) const { return dir / "root" / name; }

    static void makePlaceholder(const fs::path& path, off_t size = 4096)
    {
        fs::create_directories(path.parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        ASSERT_TRUE(platform::xattr::set(path.string(), SystemExtensionSupports::placeholderKey, std::string(4, '\0')));
    }
    static void flagFolder(const fs::path& path)
    {
        fs::create_directories(path);
        ASSERT_TRUE(platform::xattr::set(path.string(), SystemExtensionSupports::placeholderTargetKey, "1"));
    }
    // Into the Trash as a file manager puts it there: record first, then the item.
    static platform::trash::Result trash(const fs::path& path)
    {
        auto result = platform::trash::moveToTrash(path.string());
        EXPECT_TRUE(result.status) << result.status.message;
        return result;
    }

    yvtest::TestHome home;
    const fs::path dir = home.root();
};

// What each kind of item of the sync root leaves in the Trash once the watcher has reported it gone.
TEST_F(TrashCleanerTest, TrashedItemsTable)
{
    YVTrashCleaner cleaner;

    // A placeholder: gone with its record.
    makePlaceholder(inRoot("ph.docx"));
    auto trashed = trash(inRoot("ph.docx"));
    EXPECT_EQ(cleaner.cleanNow(inRoot("ph.docx").string()), Outcome::Removed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(trashed.trashedPath)));
    EXPECT_FALSE(fs::exists(trashed.infoPath));

    // A malware-marked file goes too, content or not.
    yvtest::writeFile(inRoot("bad.exe"), "payload");
    ASSERT_TRUE(platform::xattr::set(inRoot("bad.exe").string(), SystemExtensionSupports::YV_XATTR_Malware_Key, "1"));
    trashed = trash(inRoot("bad.exe"));
    EXPECT_EQ(cleaner.cleanNow(inRoot("bad.exe").string()), Outcome::Removed);
    EXPECT_FALSE(fs::exists(trashed.trashedPath));

    // A file with content, placeholder mark or not: the user's data stays restorable.
    yvtest::writeFile(inRoot("notes.txt"), "mine");
    ASSERT_TRUE(platform::xattr::set(inRoot("notes.txt").string(), SystemExtensionSupports::placeholderKey, "1"));
    trashed = trash(inRoot("notes.txt"));
    EXPECT_EQ(cleaner.cleanNow(inRoot("notes.txt").string()), Outcome::Kept);
    EXPECT_EQ(yvtest::readFile(trashed.trashedPath), "mine");
    EXPECT_TRUE(fs::exists(trashed.infoPath));

    // A flagged folder with 3 placeholders (one in a flagged sub-folder) and a real file: the placeholders go.
    flagFolder(inRoot("Project"));
    makePlaceholder(inRoot("Project/a"));
    makePlaceholder(inRoot("Project/b"));
    flagFolder(inRoot("Project/sub"));
    makePlaceholder(inRoot("Project/sub/c"));
    yvtest::writeFile(inRoot("Project/real.txt"), "kept");
    trashed = trash(inRoot("Project"));
    EXPECT_EQ(cleaner.cleanNow(inRoot("Project").string()), Outcome::PlaceholdersRemoved);
    const fs::path folder = trashed.trashedPath;
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_FALSE(fs::exists(folder / "b"));
    EXPECT_FALSE(fs::exists(folder / "sub/c"));
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_EQ(yvtest::readFile(folder / "real.txt"), "kept");
    EXPECT_TRUE(fs::exists(trashed.infoPath));

    // A folder without the flag is not searched.
    fs::create_directories(inRoot("Plain"));
    makePlaceholder(inRoot("Plain/p"));
    trashed = trash(inRoot("Plain"));
    EXPECT_EQ(cleaner.cleanNow(inRoot("Plain").string()), Outcome::Kept);
    EXPECT_TRUE(fs::exists(fs::path(trashed.trashedPath) / "p"));
}

// Folders that only look like a Trash are no Trash: nothing there is touched.
TEST_F(TrashCleanerTest, APlaceholderMovedIntoAFolderNamedLikeATrashIsKept)
{
    YVTrashCleaner cleaner;
    for (const char* folder : {"notes.Trash", ".Trash", ".Trash-0", "Trash/files"}) {
        SCOPED_TRACE(folder);
        makePlaceholder(inRoot("p"));
        const fs::path target = dir / "elsewhere" / folder / "p";
        fs::create_directories(target.parent_path());
        fs::rename(inRoot("p"), target);
        EXPECT_EQ(cleaner.cleanNow(inRoot("p").string()), Outcome::NotInTrash);
        EXPECT_TRUE(fs::exists(target));
    }
    // A file the user called "x.Trash" stays too.
    makePlaceholder(dir / "elsewhere/x.Trash");
    EXPECT_EQ(cleaner.cleanNow((dir / "elsewhere/x.Trash").string()), Outcome::NotInTrash);
    EXPECT_TRUE(fs::exists(dir / "elsewhere/x.Trash"));
}

// The Trash entry swapped for a link (to another placeholder) before the clean-up: the link is not
// followed and nothing is removed, neither the link, its target nor the record.
TEST_F(TrashCleanerTest, ATrashEntrySwappedForALinkIsLeftAlone)
{
    YVTrashCleaner cleaner;
    makePlaceholder(inRoot("ph"));
    const auto trashed = trash(inRoot("ph"));
    makePlaceholder(dir / "elsewhere/victim");
    fs::remove(trashed.trashedPath);
    fs::create_symlink(dir / "elsewhere/victim", trashed.trashedPath);
    EXPECT_EQ(cleaner.cleanNow(inRoot("ph").string()), Outcome::Kept);
    EXPECT_TRUE(fs::is_symlink(trashed.trashedPath));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/victim"));
    EXPECT_TRUE(fs::exists(trashed.infoPath));

    // The same with the whole trash folder a link: nothing is read through it.
    makePlaceholder(inRoot("ph2"));
    const auto second = trash(inRoot("ph2"));
    fs::rename(homeTrash(), dir / "moved-trash");
    fs::create_symlink(dir / "moved-trash", homeTrash());
    EXPECT_EQ(cleaner.cleanNow(inRoot("ph2").string()), Outcome::NotInTrash);
    EXPECT_TRUE(fs::exists(dir / "moved-trash/files/ph2"));
}

// The real desktop tool trashes a placeholder; the report of the watcher clears it within a second.
TEST_F(TrashCleanerTest, APlaceholderTrashedByGioIsGoneWithinASecond)
{
    if (::access("/usr/bin/gio", X_OK) != 0)
        GTEST_SKIP() << "gio is not installed";
    makePlaceholder(inRoot("report.pdf"));
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/usr/bin/gio", "gio", "trash", inRoot("report.pdf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(platform::trash::findRecords(inRoot("report.pdf").string()).size(), 1u);

    // A cleaner of the test's own: its end waits for the look-up, which must not run while the test exits.
    YVTrashCleaner cleaner;
    const auto started = std::chrono::steady_clock::now();
    cleaner.itemMovedOut(inRoot("report.pdf").string());
    EXPECT_TRUE(
        yvtest::waitFor([&] { return fs::is_empty(homeTrash() / "files") && fs::is_empty(homeTrash() / "info"); },
                        std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A move out whose Trash record is not there yet is looked up again a while later. The looks span far more than
// the moment the test waits before trashing, so a loaded machine that stalls the test cannot outrun them.
TEST_F(TrashCleanerTest, ARecordThatComesLateIsStillFound)
{
    YVTrashCleaner cleaner({std::chrono::milliseconds(10), std::chrono::milliseconds(400), 6});
    makePlaceholder(inRoot("late"));
    cleaner.itemMovedOut(inRoot("late").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto trashed = trash(inRoot("late"));
    EXPECT_TRUE(yvtest::waitFor([&] { return !fs::exists(trashed.trashedPath); }, std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(trashed.infoPath));
}

} // namespace
