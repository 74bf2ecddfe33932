// File tasks end to end, started by changes on the service: downloads and the disk space they need, a file
// the user edits while its download runs, malware marks, and renames and moves whose local target is taken.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/foundation/YVCommonDef.h"

namespace {

using namespace e2etest;

constexpr std::int64_t kDiskMargin = 104'857'600;

class FileTasksServerSide : public FileTaskE2E
{
protected:
    // Starts the program and brings the files at the paths down with their content.
    void startWithLocal(const std::vector<std::string>& paths)
    {
        startProgram();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(treesMatch());
        for (const auto& path : paths)
            YVHeadlessStart::keepLocal(finderPath(path));
        for (const auto& path : paths) {
            ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local(path)) == serverContent(path); }, kE2EWait))
                << path;
        }
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor([&] { return row(paths.back()).has_value(); }, kE2EWait));
    }
    fs::path local(const std::string& path) const { return myDrive() / path.substr(1); }
    // Whether the download folder holds anything.
    bool downloadsLeftBehind() const
    {
        std::error_code failure;
        const fs::path folder = syncRoot() / ".yvdownloads";
        return fs::exists(folder, failure) && !fs::is_empty(folder, failure);
    }
    std::size_t downloadRequests()
    {
        std::size_t count = 0;
        for (const auto& request : control().requests())
            count += request.path == "/file/download.api" || request.path.starts_with("/storage/d/") ? 1 : 0;
        return count;
    }
};

// A download needs the file's size and 100 MiB free on the sync root's file system: exactly that proceeds;
// one byte less fails with 36 and one alert, and nothing is written.
TEST_F(FileTasksServerSide, DownloadNeedsTheFileSizeAndTheMarginFree)
{
    startWithLocal({"/Welcome.txt"});
    if (HasFatalFailure())
        return;
    const struct
    {
        const char* content;
        std::int64_t missing;
    } cases[] = {{"the first new version\n", 0}, {"the second new version, which does not fit\n", 1}};
    std::string expected = readWhole(local("/Welcome.txt"));
    for (const auto& each : cases) {
        const std::string content = each.content;
        YVCommonDef::setFreeSpaceSource([&content, missing = each.missing](const std::string&) {
            return static_cast<std::int64_t>(content.size()) + kDiskMargin - missing;
        });
        changeServerContent("/Welcome.txt", content);
        syncAgain();
        if (each.missing == 0) {
            expected = content;
            ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == content; }, kE2EWait));
            EXPECT_TRUE(treesMatch());
            EXPECT_TRUE(failures().empty());
            EXPECT_TRUE(alerts_.shown().empty());
        } else {
            ASSERT_TRUE(yvtest::waitFor([&] { return !failures().empty() && !alerts_.shown().empty(); }, kE2EWait));
            EXPECT_EQ(failures(), std::vector<std::string>{"/Welcome.txt 2 36"});
            EXPECT_EQ(alerts_.shown(), std::vector<std::string>{"alt_filedl_notenoughspace"});
            EXPECT_EQ(readWhole(local("/Welcome.txt")), expected);
        }
        EXPECT_FALSE(downloadsLeftBehind());
    }
}

// The user saves a file while its newer version comes down: the download is not installed, the edit stays,
// and the file has a failed item.
TEST_F(FileTasksServerSide, FileEditedWhileItsDownloadRunsKeepsTheEdit)
{
    startWithLocal({"/Shopping list.md"});
    if (HasFatalFailure())
        return;
    const auto before = downloadRequests();
    control().addFault({.path = "/file/download.api", .delayMs = 5000, .times = 1});
    control().addFault({.path = "/storage/d/", .prefix = true, .delayMs = 5000, .times = 1});
    changeServerContent("/Shopping list.md", "- tea\n- rice\n");
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return downloadRequests() > before; }, kE2EWait));
    yvtest::writeFile(local("/Shopping list.md"), "- coffee\n- bread\n- apples\n- the user's pears\n");
    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    EXPECT_EQ(failures(), std::vector<std::string>{"/Shopping list.md 2 4"});
    EXPECT_EQ(readWhole(local("/Shopping list.md")), "- coffee\n- bread\n- apples\n- the user's pears\n");
    EXPECT_FALSE(downloadsLeftBehind());
}

} // namespace
