/*
 * Checks on a real file system how placeholders, files with a length and a marker attribute but no
 * data, are created, replaced, made from downloaded files and removed. Calls go through
 * YVSparseFileManager, createSparseFileUseFTruncate or YVCleanSparseFileHelper, and the result is
 * read back from disk. YVPlaceholderHooks lets a test step in at the open or before the rename, so
 * that failures and races happen at a fixed point. Single removals are queued, so the tests call
 * waitUntilIdle before they look. The engine's stop flag is shared by the whole process and is
 * reset after each test.
 */
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/localfolder/YVCreateSparseFileTask.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithAttribute.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "platform/fswatch/RecursiveWatch.h"
#include "tests/localfolder/LocalFolderTestSupport.h"

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace localtest;
using Manager = YVSparseFileManager;

class PlaceholderFilesTest : public ::testing::Test
{
protected:
    void SetUp() override { dataHome(); }
    // The flag sits in a shared instance that outlives the test. If an ASSERT left a test while it
    // was true, folder walks in later tests would remove nothing.
    void TearDown() override { YVCoreSyncController::sharedInstance().setSyncEngineStoped(false); }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    yvtest::TempDir dir;
};

TEST_F(PlaceholderFilesTest, PlaceholdersOfAnySizeHoldNoDataAndCarryTheirMarker)
{
    // The second size is 5,368,709,120 bytes, more than 32 bits can hold. Cut to 32 bits it would
    // come out as 1 GiB, and the size check below would fail.
    for (const std::uint64_t size : {std::uint64_t(0), std::uint64_t(5) << 30}) {
        const fs::path path = dir / ("p" + std::to_string(size));
        ASSERT_TRUE(Manager::createSparseFileWith(path.string(), size)) << size;
        EXPECT_TRUE(isPlaceholderFile(path, size)) << size;
        // The expected string is built with an explicit length, so the comparison covers the
        // number of bytes as well as their value.
        EXPECT_EQ(rawAttribute(path, SystemExtensionSupports::placeholderKey), std::string(4, '\0'));
        EXPECT_TRUE(Manager::isSparseFile(path.string()));
        EXPECT_EQ(Manager::getTypeOfFile(path.string()), 0);
    }
    EXPECT_EQ(leftovers(dir.path()), 0);
    // A missing folder fails at once.
    EXPECT_FALSE(Manager::createSparseFileWith((dir / "missing" / "p").string(), 1));
}

TEST_F(PlaceholderFilesTest, ItemsAtThePathAreLeftAlone)
{
    // The link points at a regular file outside the tested names, so a call that followed it would
    // show up as a change to outside.txt.
    const fs::path outside = dir / "outside.txt";
    yvtest::writeFile(outside, "outside");
    const fs::path file = dir / "file.txt";
    yvtest::writeFile(file, "content");
    const fs::path link = dir / "link.txt";
    fs::create_symlink(outside, link);
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);

    // A create never replaces anything.
    for (const fs::path& path : {file, link, folder})
        EXPECT_FALSE(Manager::operateSparseFileWith(Manager::kCreate, path.string(), 99)) << path;
    // An update replaces only nothing or a placeholder.
    for (const fs::path& path : {file, link, folder}) {
        // Cleared in each round, so that the EEXIST checked below was set by this call and is not
        // left from the round before.
        errno = 0;
        EXPECT_FALSE(Manager::updateSparseFileWith(path.string(), 99)) << path;
        EXPECT_EQ(errno, EEXIST) << path;
    }
    EXPECT_EQ(yvtest::readFile(file), "content");
    // The target is checked for both content and marker: a call that followed the link could leave
    // the text alone and still mark the file as a placeholder.
    EXPECT_EQ(yvtest::readFile(outside), "outside");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(hasAttribute(outside, SystemExtensionSupports::placeholderKey));

    const fs::path placeholder = dir / "p";
    // Nothing exists at this path yet, so the update creates the placeholder with length 10.
    ASSERT_TRUE(Manager::updateSparseFileWith(placeholder.string(), 10));
    // With both bits set on an existing placeholder the call succeeds and the length goes from 10
    // to 20, although a create alone would have refused the occupied path.
    ASSERT_TRUE(Manager::operateSparseFileWith(Manager::kUpdate | Manager::kCreate, placeholder.string(), 20));
    EXPECT_TRUE(isPlaceholderFile(placeholder, 20));
    // With no operation bit set there is nothing to carry out, and the answer is false.
    EXPECT_FALSE(Manager::operateSparseFileWith(0, placeholder.string(), 30));
    EXPECT_EQ(leftovers(dir.path()), 0);
}

// A placeholder made or replaced with the server's date has it when it appears, so the watch of the
// sync root neither reports it (this process's own change) nor keeps a record of it waiting for a
// close that never comes (a date written on the placed file reads as a write).
TEST_F(PlaceholderFilesTest, ADatedPlaceholderAppearsWithItsDateAndLeavesTheWatchQuiet)
{
    platform::fswatch::WatchOptions options;
    options.latency = std::chrono::milliseconds(100);
    // The watch must be open before the first placeholder is made, otherwise its silence would
    // prove nothing.
    const auto watch = platform::fswatch::RecursiveWatch::open(dir.path().string(), options);
    ASSERT_TRUE(watch);
    // The nanosecond part is not zero, so a date rounded to whole seconds fails the comparison
    // below. The later date differs by 500 seconds, which tells the second update from the first.
    const timespec date{1700000000, 123000000};
    const timespec later{1700000500, 0};
    const fs::path created = dir / "created";
    const fs::path replaced = dir / "replaced";
    ASSERT_TRUE(Manager::createSparseFileWith(created.string(), 5, {}, date));
    // This update finds no file and creates one; the next replaces that placeholder, so both ways
    // of placing a file are watched.
    ASSERT_TRUE(Manager::updateSparseFileWith(replaced.string(), 6, {}, date));
    ASSERT_TRUE(Manager::updateSparseFileWith(replaced.string(), 7, {}, later));

    std::vector<std::string> reported;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until the watch has nothing pending, which timeoutMs reports as -1, or until ten
    // seconds have passed. The body runs before the condition is first tested, so events already
    // queued on the descriptor are read before -1 can end the loop.
    do {
        // The clamp turns a timeout of -1 into 0, because poll would take a negative value as a
        // wait without end. The upper bound of 50 ms keeps the deadline checked often.
        pollfd pfd{watch->fd(), POLLIN, 0};
        ::poll(&pfd, 1, std::clamp(watch->timeoutMs(), 0, 50));
        watch->readEvents();
        if (auto batch = watch->takeBatch())
            for (const auto& change : batch->changes)
                reported.push_back(std::to_string(change.event) + ":" + change.destPath);
    } while (watch->timeoutMs() != -1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(watch->timeoutMs(), -1) << "a record waits";
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(reported.empty()) << reported.front();

    // Returns seconds and nanoseconds apart, so that the dates are compared exactly and not
    // through a rounded clock type.
    const auto mtimeOf = [](const fs::path& path) {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return std::pair(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    EXPECT_EQ(mtimeOf(created), std::pair(date.tv_sec, date.tv_nsec));
    EXPECT_EQ(mtimeOf(replaced), std::pair(later.tv_sec, later.tv_nsec));
    EXPECT_TRUE(isPlaceholderFile(replaced, 7));
    EXPECT_EQ(leftovers(dir.path()), 0);
}

// The folder carries a read-only mark, and the hook takes the place of the open call, so the test
// decides how each attempt ends. Attempts 1 and 2 run with the mark in place, 3 and 4 with it
// lifted, and the mark has to be back whatever the outcome.
TEST_F(PlaceholderFilesTest, EpermRetriesOpenFourTimesAndPutTheFoldersMarkBack)
{
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    YVFileTypeManager::setPath(folder.string(), true);
    int opens = 0;
    YVPlaceholderHooks hooks;
    hooks.openAt = [&](int, const char*, int, mode_t) {
        ++opens;
        // The mark is read inside the attempt, since after the call it has been restored and would
        // no longer show that it was lifted.
        EXPECT_EQ(YVFileTypeManager::isSetReadOnlyAttrForPath(folder.string()), opens <= 2) << opens;
        // Set last, because the check above may itself change errno, and the retry depends on
        // EPERM.
        errno = EPERM;
        return -1;
    };
    EXPECT_EQ(createSparseFileUseFTruncate((folder / "p").c_str(), 5, hooks), -1);
    EXPECT_EQ(opens, 4);
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(folder.string()));

    // Any other error fails at once; a success after the retries still gives the mark back.
    opens = 0;
    hooks.openAt = [&](int, const char*, int, mode_t) {
        ++opens;
        // ENOSPC stands for the errors that a lifted mark cannot cure, so a single attempt is
        // expected.
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(createSparseFileUseFTruncate((folder / "p").c_str(), 5, hooks), -1);
    EXPECT_EQ(opens, 1);
    opens = 0;
    hooks.openAt = [&](int folderFd, const char* name, int flags, mode_t mode) {
        // Attempts 1 and 2 fail with EPERM, and the third goes to the real openat with the
        // arguments it was given. The file is therefore really created while the mark is lifted.
        if (++opens < 3) {
            errno = EPERM;
            return -1;
        }
        return ::openat(folderFd, name, flags, mode);
    };
    EXPECT_EQ(createSparseFileUseFTruncate((folder / "p").c_str(), 5, hooks), 0);
    EXPECT_EQ(opens, 3);
    EXPECT_TRUE(isPlaceholderFile(folder / "p", 5));
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(folder.string()));
    EXPECT_EQ(leftovers(folder), 0);
}

TEST_F(PlaceholderFilesTest, FreeingADownloadedFileKeepsItsLengthAndSetsOpenWith)
{
    const fs::path file = dir / "report.bin";
    yvtest::writeFile(file, std::string(100'000, 'x'));
    // The placeholder stands under the name with the content's date from the start, not dated afterwards.
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // The date lies 400 days back, so a placeholder that simply took the current time could not
    // pass.
    fs::last_write_time(file, dated);
    // The size passed here is 0, yet the placeholder has to come out at 100,000 bytes: freeing
    // takes the length from the file and not from the argument.
    ASSERT_TRUE(Manager::operateSparseFileWith(Manager::kFreeSpace | Manager::kSetOpenWith, file.string(), 0));
    EXPECT_TRUE(isPlaceholderFile(file, 100'000));
    EXPECT_EQ(fs::last_write_time(file), dated);
    const auto list = YVOpenWithAttribute::plistData();
    ASSERT_TRUE(list);
    EXPECT_EQ(rawAttribute(file, YVOpenWithAttribute::kAttributeName), *list);
    // The comparison above holds for whatever plistData returns; this one ties the list to a fixed
    // text.
    EXPECT_NE(list->find("com.pemramobile.FileLaunchHelper-KaltoPemra"), std::string::npos);

    // Free space on a missing path makes an empty placeholder.
    EXPECT_TRUE(Manager::fileFreeSpaceWith((dir / "gone.bin").string()));
    EXPECT_TRUE(isPlaceholderFile(dir / "gone.bin", 0));
    // Bit 8 wins over bit 16; the answer is that of the attribute operation.
    EXPECT_TRUE(Manager::operateSparseFileWith(Manager::kUpdate | Manager::kSetOpenWith | Manager::kRemoveOpenWith,
                                               file.string(), 7));
    // The update replaced the freed placeholder, so the length went from 100,000 to 7.
    EXPECT_TRUE(isPlaceholderFile(file, 7));
    EXPECT_TRUE(hasAttribute(file, YVOpenWithAttribute::kAttributeName));
    // A fresh placeholder carries no open-with attribute to remove.
    EXPECT_FALSE(Manager::operateSparseFileWith(Manager::kUpdate | Manager::kRemoveOpenWith, file.string(), 7));
    // The call above answered false although its update was carried out. For a combined operation,
    // false does not mean that the file was left as it was.
    EXPECT_TRUE(isPlaceholderFile(file, 7));
}

TEST_F(PlaceholderFilesTest, FreeingNeverLosesAChangedFile)
{
    const fs::path file = dir / "doc.txt";
    // One way the file can change, or the work can fail, between building the placeholder and
    // putting it in place. The hook returns false to report a failure and true to let the work go
    // on; the expected text is what the file must hold afterwards.
    struct Case
    {
        const char* name;
        std::function<bool()> beforeRename;
        std::string expected;
    };
    const Case cases[] = {
        {"a failure before the rename", [] { return false; }, "draft"},
        {"a write while the placeholder is built",
         [&] {
             // The file grows from 5 to 12 bytes, so the length alone gives this change away.
             std::ofstream(file, std::ios::app) << " edited";
             return true;
         },
         "draft edited"},
        {"the same size and a new modification time",
         [&] {
             // "DRAFT" is as long as "draft", so only the modification time tells them apart. It
             // is moved on by a full second, because two quick writes could fall into the same
             // tick of the file system's clock.
             const auto written = fs::last_write_time(file);
             std::ofstream(file, std::ios::trunc) << "DRAFT";
             fs::last_write_time(file, written + std::chrono::seconds(1));
             return true;
         },
         "DRAFT"},
    };
    for (const Case& c : cases) {
        // Written anew in each round, since the case before may have left other content.
        yvtest::writeFile(file, "draft");
        YVPlaceholderHooks hooks;
        hooks.beforeRename = c.beforeRename;
        EXPECT_FALSE(Manager::fileFreeSpaceWith(file.string(), hooks)) << c.name;
        EXPECT_EQ(yvtest::readFile(file), c.expected) << c.name;
        EXPECT_EQ(leftovers(dir.path()), 0) << c.name;
    }
    // Open for writing elsewhere: kept.
    yvtest::writeFile(file, "open");
    // The descriptor stays open during the call, which must refuse even though nothing has been
    // written through it. After the close the same call succeeds.
    const int writer = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(Manager::fileFreeSpaceWith(file.string()));
    ::close(writer);
    EXPECT_EQ(yvtest::readFile(file), "open");
    EXPECT_TRUE(Manager::fileFreeSpaceWith(file.string()));
    EXPECT_TRUE(isPlaceholderFile(file, 4));
    // Open for a moment only (a preview, a check of its data): freed once the reader let go.
    yvtest::writeFile(file, "glance");
    const int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The reader closes on another thread after 30 ms, while the main thread is already asking for
    // the space. The call has to outlast a short reader instead of refusing at once.
    auto letGo = std::async(std::launch::async, [reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(reader);
    });
    EXPECT_TRUE(Manager::fileFreeSpaceWith(file.string()));
    // Waits for the thread, so that the descriptor is closed before the test goes on.
    letGo.get();
    EXPECT_TRUE(isPlaceholderFile(file, 6));
    // A folder or a link is never freed.
    fs::create_symlink(dir / "outside", dir / "link");
    yvtest::writeFile(dir / "outside", "outside");
    EXPECT_FALSE(Manager::fileFreeSpaceWith((dir / "link").string()));
    EXPECT_EQ(yvtest::readFile(dir / "outside"), "outside");
}

TEST_F(PlaceholderFilesTest, QueuedRemovalsKeepFilesDownloadedMeanwhile)
{
    const fs::path downloaded = dir / "downloaded.bin";
    const fs::path idle = dir / "idle.bin";
    ASSERT_TRUE(Manager::createSparseFileWith(downloaded.string(), 3));
    ASSERT_TRUE(Manager::createSparseFileWith(idle.string(), 3));
    YVPlaceholderHooks hooks;
    // Runs when the queued removal is about to act, so the path held a placeholder when it was
    // queued and holds real content now. The removal has to look at the file again and not rely on
    // what was there before.
    hooks.beforeRename = [&] {
        // The download lands as a finished sibling renamed over the placeholder.
        yvtest::writeFile(dir / "incoming", "abc");
        fs::rename(dir / "incoming", downloaded);
        return true;
    };
    {
        // A separate helper carries the hook, which keeps the shared instance used further down
        // free of it.
        YVCleanSparseFileHelper helper(hooks);
        helper.deleteSparseFile(downloaded.string());
        ASSERT_TRUE(helper.waitUntilIdle());
    }
    EXPECT_EQ(yvtest::readFile(downloaded), "abc");
    // The counterpart without a download in between: the placeholder is still one, and it goes.
    YVCleanSparseFileHelper::shareInstance().deleteSparseFile(idle.string());
    ASSERT_TRUE(YVCleanSparseFileHelper::shareInstance().waitUntilIdle());
    EXPECT_FALSE(fs::exists(idle));
}

TEST_F(PlaceholderFilesTest, FolderWalkRemovesPlaceholdersOnlyAndStopsWithTheEngine)
{
    const fs::path tree = dir / "tree";
    const fs::path outside = dir / "outside";
    fs::create_directories(tree / "sub");
    fs::create_directories(outside);
    ASSERT_TRUE(Manager::createSparseFileWith((tree / "a").string(), 1));
    ASSERT_TRUE(Manager::createSparseFileWith((tree / "sub" / "b").string(), 1));
    ASSERT_TRUE(Manager::createSparseFileWith((outside / "c").string(), 1));
    yvtest::writeFile(tree / "real.txt", "real");
    // A walk that followed this link would reach the placeholder in outside, which does not belong
    // to the tree.
    fs::create_directory_symlink(outside, tree / "link");
    auto& helper = YVCleanSparseFileHelper::shareInstance();

    // While the engine is stopped the walk leaves every placeholder in place. The same call is
    // repeated below with the flag cleared, so the flag is the only difference.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    helper.deleteAllSubSparseFile(tree.string());
    ASSERT_TRUE(helper.waitUntilIdle());
    EXPECT_TRUE(fs::exists(tree / "a"));
    EXPECT_TRUE(fs::exists(tree / "sub" / "b"));

    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    helper.deleteAllSubSparseFile(tree.string());
    ASSERT_TRUE(helper.waitUntilIdle());
    EXPECT_FALSE(fs::exists(tree / "a"));
    EXPECT_FALSE(fs::exists(tree / "sub" / "b"));
    EXPECT_EQ(yvtest::readFile(tree / "real.txt"), "real");
    EXPECT_TRUE(fs::exists(outside / "c"));
}

// The folder is moved or trashed right after the walk: a removal still queued then would carry the
// placeholder along.
TEST_F(PlaceholderFilesTest, FolderWalkReturnsOnceItsRemovalsHaveRun)
{
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    ASSERT_TRUE(Manager::createSparseFileWith((tree / "a").string(), 1));
    ASSERT_TRUE(Manager::createSparseFileWith((tree / "sub" / "b").string(), 1));
    // started tells the test that a removal has reached the hook, and release lets it go on.
    // Between the two, the walk is known to have work unfinished.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook can run for both placeholders, but a second set_value on the same promise would
    // throw, so only the first run signals.
    std::once_flag first;
    YVPlaceholderHooks hooks;
    hooks.beforeRename = [&] {
        std::call_once(first, [&] { started.set_value(); });
        // The wait ends after 20 seconds and then reports a failure, so a broken walk makes the
        // test fail and not hang.
        return released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    // Declared after the promises its hook refers to, and so destroyed before them.
    YVCleanSparseFileHelper helper(hooks);

    auto walk = std::async(std::launch::async, [&] { helper.deleteAllSubSparseFile(tree.string()); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A removal is held: the walk must not have returned.
    EXPECT_EQ(walk.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    // No waitUntilIdle follows: the files are checked as soon as the walk returns, because its
    // return has to mean that the removals are done.
    walk.get();
    EXPECT_FALSE(fs::exists(tree / "a"));
    EXPECT_FALSE(fs::exists(tree / "sub" / "b"));
}

} // namespace
