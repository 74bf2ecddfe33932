// The temporary files of downloads: one stable name per version of an item, named in the resume list while
// a download of it is unfinished, and the files of an older version gone once a newer one begins.
#include "app/engine/seam/YVUnfinishedDownloads.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Version = YVUnfinishedDownloads::Version;

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class UnfinishedDownloads : public ::testing::Test
{
protected:
    UnfinishedDownloads() { fs::create_directories(syncRoot_); }

    yvtest::TestHome home_;
    const fs::path syncRoot_ = fs::path(std::getenv("HOME")) / "Sync root";
};

TEST_F(UnfinishedDownloads, AVersionKeepsItsNameAndANewerOneTakesThePlaceOfItsFiles)
{
    const auto date = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    constexpr std::int64_t kLarge = YVPreferences::kResumableDownloadSize;
    const Version first{"key-1", kLarge, date};
    const auto path = YVUnfinishedDownloads::temporaryPathFor(syncRoot_, first);
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), syncRoot_ / YVUnfinishedDownloads::kFolderName);
    EXPECT_EQ(YVPreferences::getTempPath("key-1"), *path);
    // The same version in a later try (or run): the same name. Any other fact of it: another name.
    EXPECT_EQ(YVUnfinishedDownloads::temporaryPathFor(syncRoot_, first), path);
    for (const Version& other :
         {Version{"key-2", kLarge, date}, Version{"key-1", kLarge + 1, date},
          Version{"key-1", kLarge, date + std::chrono::milliseconds(1)}, Version{"key-1", kLarge, std::nullopt}}) {
        const auto otherPath = YVUnfinishedDownloads::temporaryPathFor(syncRoot_, other);
        ASSERT_TRUE(otherPath);
        EXPECT_NE(*otherPath, *path);
    }

    // A newer version of key-1 begins: what the older one left goes, and the list names the newer.
    const auto older = *YVUnfinishedDownloads::temporaryPathFor(syncRoot_, first);
    EXPECT_EQ(YVPreferences::getTempPath("key-1"), older);
    writeFile(older + ".yvpart", "partial");
    const auto newer = YVUnfinishedDownloads::temporaryPathFor(syncRoot_, {"key-1", kLarge * 2, date});
    ASSERT_TRUE(newer);
    EXPECT_FALSE(fs::exists(older + ".yvpart"));
    EXPECT_EQ(YVPreferences::getTempPath("key-1"), *newer);

    // A failed try stays listed while its files are there; a finished one leaves the list.
    writeFile(*newer + ".yvpart", "partial");
    YVUnfinishedDownloads::settle("key-1", *newer, false);
    EXPECT_EQ(YVPreferences::getTempPath("key-1"), *newer);
    EXPECT_EQ(YVUnfinishedDownloads::removeLeftovers(syncRoot_), 0) << "a listed partial file stays at start";
    fs::remove(*newer + ".yvpart");
    YVUnfinishedDownloads::settle("key-1", *newer, false);
    EXPECT_FALSE(YVPreferences::isResourceKeyExist("key-1"));
    YVUnfinishedDownloads::temporaryPathFor(syncRoot_, {"key-1", kLarge * 2, date});
    YVUnfinishedDownloads::settle("key-1", *newer, true);
    EXPECT_FALSE(YVPreferences::isResourceKeyExist("key-1"));

    // A small download is quicker fetched again than listed.
    const auto small = YVUnfinishedDownloads::temporaryPathFor(syncRoot_, {"key-3", kLarge - 1, date});
    ASSERT_TRUE(small);
    EXPECT_FALSE(YVPreferences::isResourceKeyExist("key-3"));
}

// A listed path outside the download folder is data on disk: it is dropped from the list, never deleted.
TEST_F(UnfinishedDownloads, AListedPathElsewhereIsNeverDeleted)
{
    const fs::path elsewhere = syncRoot_ / "My Drive.localized" / "notes.txt";
    fs::create_directories(elsewhere.parent_path());
    writeFile(elsewhere, "the user's notes");
    YVPreferences::addResumeInfo(elsewhere.string(), "key-9");
    const auto path = YVUnfinishedDownloads::temporaryPathFor(
        syncRoot_, {"key-9", YVPreferences::kResumableDownloadSize, std::nullopt});
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(YVPreferences::getTempPath("key-9"), *path);
}

} // namespace

// The sync root is kept read-only (0555): its owner, not being root, can make the download folder in it only
// with the write bit lifted, and the root is read-only again after. As root, run in a child as another user,
// since root is never refused; as an ordinary user, in this process.
TEST_F(UnfinishedDownloads, TheDownloadFolderIsMadeInTheReadOnlySyncRootOfAnOrdinaryOwner)
{
    const bool asRoot = ::geteuid() == 0;
    const uid_t owner = asRoot ? 65534 : ::geteuid();
    const fs::path root = fs::path("/tmp") / ("yv-readonly-root-" + std::to_string(::getpid()));
    fs::remove_all(root);
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::chown(root.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(root.c_str(), YVRootFolderWriteAccess::kProtectedMode), 0);
    // An empty key: no resume list is read or written, only the folder is made.
    const auto madeInRoot = [&] {
        const auto path = YVUnfinishedDownloads::temporaryPathFor(root.string(), Version{"", 10, std::nullopt});
        return path && fs::path(*path).parent_path() == root / YVUnfinishedDownloads::kFolderName;
    };
    bool made = false;
    if (asRoot) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setresgid(owner, owner, owner) != 0 || ::setresuid(owner, owner, owner) != 0)
                ::_exit(2);
            ::_exit(madeInRoot() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        made = madeInRoot();
    }
    struct stat info
    {
    };
    EXPECT_EQ(::stat((root / YVUnfinishedDownloads::kFolderName).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, YVRootFolderWriteAccess::kProtectedMode);
    ::chmod(root.c_str(), 0700);
    fs::remove_all(root);
    EXPECT_TRUE(made);
}
