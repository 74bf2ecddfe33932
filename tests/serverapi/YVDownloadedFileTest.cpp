// Putting a finished download in place: the old file is replaced in one rename or kept whole, the date is
// set, and each way of failing gives its fail code.
#include "app/serverapi/YVDownloadedFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

namespace {

constexpr const char* kMark = "user.attributes.extern.filetype.for.filesystem.yorvi.pemra";

// A placeholder as the application makes one: a sparse file of the server's size with its marks.
void makePlaceholder(const fs::path& path, off_t size)
{
    yvtest::writeFile(path, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
    ASSERT_EQ(::setxattr(path.c_str(), kMark, "1", 1, 0), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "user.com.apple.LaunchServices.OpenWith", "x", 1, 0), 0);
}

} // namespace

// A placeholder another program waits on gets the content in the file itself: a descriptor opened on the
// placeholder before reads the real bytes, and the file carries no mark any more. One nobody waits on is
// replaced as any file, and so is a placeholder that cannot be written (it is read-only).
TEST(YVDownloadedFileTest, APlaceholderSomeoneWaitsOnIsFilledInPlace)
{
    yvtest::TempDir dir("yv-filled");
    const auto waited = dir / "waited.txt";
    const auto other = dir / "other.txt";
    const auto readOnly = dir / "read-only.txt";
    for (const auto& path : {waited, other, readOnly})
        makePlaceholder(path, 64);
    fs::permissions(readOnly, fs::perms(0444));
    YVDownloadedFile::setFilledInPlace([&](const std::string& path) { return path != other.string(); });

    struct Case
    {
        fs::path path;
        bool sameFile;
    };
    for (const Case& item : {Case{waited, true}, Case{other, false}, Case{readOnly, ::geteuid() == 0}}) {
        SCOPED_TRACE(item.path.filename().string());
        const std::int64_t before = inodeOf(item.path);
        const int opener = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(opener, 0);
        const auto temp = dir / "download.tmp";
        yvtest::writeFile(temp, "the real content");
        const auto placement = YVDownloadedFile::moveIntoPlace(temp, item.path, kServerDate);
        ASSERT_EQ(placement.failCode, 0);
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(yvtest::readFile(item.path), "the real content");
        EXPECT_EQ(modificationDateOf(item.path), kServerDate);
        EXPECT_EQ(placement.fileNumber, inodeOf(item.path));
        EXPECT_EQ(inodeOf(item.path) == before, item.sameFile);
        EXPECT_LT(::getxattr(item.path.c_str(), kMark, nullptr, 0), 0);
        EXPECT_LT(::getxattr(item.path.c_str(), "user.com.apple.LaunchServices.OpenWith", nullptr, 0), 0);
        // What the earlier opener reads: the content when its file was filled, the old zeros when replaced.
        char buffer[64] = {};
        const ssize_t got = ::pread(opener, buffer, sizeof buffer, 0);
        ::close(opener);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0) == "the real content",
                  item.sameFile);
    }
    YVDownloadedFile::setFilledInPlace({});
}
