// Putting a finished download in place: the old file is replaced in one rename or kept whole, the date is
// set, and each way of failing gives its fail code.
#include "app/serverapi/YVDownloadedFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Date = YVDownloadedFile::Date;

const Date kServerDate = Date(std::chrono::seconds(1700000000));

Date modificationDateOf(const fs::path& path)
{
    struct stat facts
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &facts), 0);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(facts.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
}

std::int64_t inodeOf(const fs::path& path)
{
    struct stat facts
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &facts), 0);
    return static_cast<std::int64_t>(facts.st_ino);
}

} // namespace

TEST(YVDownloadedFileTest, ReplacesTheOldFileWithTheDownloadAndItsDate)
{
    yvtest::TempDir dir("yv-placed");
    const auto temp = dir / "download.tmp";
    const auto local = dir / "deep" / "folders" / "file.txt";
    yvtest::writeFile(temp, "new content");

    // A missing parent folder is made; then an existing file is replaced.
    auto placement = YVDownloadedFile::moveIntoPlace(temp, local, kServerDate);
    ASSERT_EQ(placement.failCode, 0);
    yvtest::writeFile(temp, "newer content!");
    placement = YVDownloadedFile::moveIntoPlace(temp, local, kServerDate + std::chrono::hours(1));
    ASSERT_EQ(placement.failCode, 0);

    EXPECT_EQ(yvtest::readFile(local), "newer content!");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(modificationDateOf(local), kServerDate + std::chrono::hours(1));
    EXPECT_EQ(placement.fileSize, 14);
    EXPECT_EQ(placement.fileNumber, inodeOf(local));

    // Without a date the download keeps its own.
    yvtest::writeFile(temp, "x");
    ASSERT_EQ(YVDownloadedFile::moveIntoPlace(temp, local, std::nullopt).failCode, 0);
    EXPECT_GT(modificationDateOf(local), kServerDate + std::chrono::hours(1));
}

TEST(YVDownloadedFileTest, AFailedMoveLeavesTheOldItemAndTheDownload)
{
    yvtest::TempDir dir("yv-placed");
    const auto temp = dir / "download.tmp";
    struct Case
    {
        const char* name;
        bool writeTemp;
        fs::path local;
        std::int64_t failCode;
    };
    // A folder in the way (with the user's file in it), a name too long for the file system, no download.
    const Case cases[] = {
        {"folder in the way", true, dir / "folder", YVDownloadedFile::kCannotPlaceFile},
        {"name too long", true, dir / std::string(300, 'n'), YVDownloadedFile::kInvalidFileName},
        {"download missing", false, dir / "kept.txt", YVDownloadedFile::kCannotPlaceFile},
    };
    yvtest::writeFile(dir / "folder" / "inside.txt", "user data");
    yvtest::writeFile(dir / "kept.txt", "old content");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(temp);
        if (c.writeTemp)
            yvtest::writeFile(temp, "downloaded");
        EXPECT_EQ(YVDownloadedFile::moveIntoPlace(temp, c.local, kServerDate).failCode, c.failCode);
        EXPECT_EQ(fs::exists(temp), c.writeTemp) << "the download stays where it is";
    }
    EXPECT_EQ(yvtest::readFile(dir / "folder" / "inside.txt"), "user data");
    EXPECT_EQ(yvtest::readFile(dir / "kept.txt"), "old content");
}

TEST(YVDownloadedFileTest, ADownloadOnAnotherFileSystemIsCopiedBesideTheFileAndRenamed)
{
    yvtest::TempDir dir("yv-placed");
    const fs::path shm = "/dev/shm";
    struct stat here
    {
    }, there{};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to download to";
    const auto temp = shm / ("yv-download-" + std::to_string(::getpid()));
    yvtest::writeFile(temp, "from elsewhere");
    const auto local = dir / "file.txt";
    yvtest::writeFile(local, "old");

    const auto placement = YVDownloadedFile::moveIntoPlace(temp, local, kServerDate);
    EXPECT_EQ(placement.failCode, 0);
    EXPECT_EQ(yvtest::readFile(local), "from elsewhere");
    EXPECT_EQ(modificationDateOf(local), kServerDate);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no sibling left";
    fs::remove(temp);
}
