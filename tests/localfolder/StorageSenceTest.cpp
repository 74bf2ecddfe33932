/*
 * Runs the pass that turns idle downloaded files back into placeholders, using real files, a real
 * database and a clock moved by hand. A test writes a file whose access and modification times are
 * counted back from that clock and gets the matching database row, which it may alter before
 * storing. It then runs a pass for a chosen number of days and compares the counters, the disk and
 * the row with what it expects. The clock and the root must be set before a file is made, because
 * its ages are fixed at that moment. Cases that need a relatime or noatime volume skip themselves
 * where there is none.
 */
#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVStorageSence.h"
#include "app/logging/YVLogRecord.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/localfolder/LocalFolderTestSupport.h"
#include "tests/support/LoopMount.h"

#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "tests/support/MemoryRemoteLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

// Both the disk path and the database path of a test file are built on this folder, so the two
// name the same item.
constexpr const char* kSaverFolder = "My Drive.localized";

std::int64_t saverInode(const fs::path& path)
{
    // The empty braces zero the struct, so a failed lstat gives inode 0 instead of an undefined
    // value.
    struct stat info
    {
    };
    ::lstat(path.c_str(), &info);
    return static_cast<std::int64_t>(info.st_ino);
}

// Gives whole seconds, the precision in which cached() sets the times and the row stores them.
std::int64_t saverMtime(const fs::path& path)
{
    struct stat info
    {
    };
    ::lstat(path.c_str(), &info);
    return info.st_mtim.tv_sec;
}

// A failed statvfs counts as not relatime, so the waiting time then gets no extra day.
bool saverRelatime(const fs::path& path)
{
    struct statvfs info
    {
    };
    return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RELATIME) != 0;
}

// Callers compare a count taken before with one taken after, as earlier records may already hold
// the text. Without a memory logger the result is 0 both times.
size_t saverLogLines(const std::string& text)
{
    size_t count = 0;
    YVLogRecord::shared().logToVantor();
    if (auto logger = yvtest::memoryRemoteLogger())
        for (const auto& record : logger->records())
            count += record.message.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// A sync root with the real database. The test clock stands 72 h after the files were made, so their
// birth times lie far behind every age a case sets.
class StorageSence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        ASSERT_TRUE(database_->setupDatabaseWithUser("ann", "1001"));
        useRoot(home_.root() / "Sync");
    }
    void TearDown() override
    {
        // The setting is put back to off so that the next test does not inherit this one's days.
        // The shared pointer is cleared before the database it points to is destroyed.
        YVPreferences::setStorageSenseTime(0);
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
    }

    // A test may call this again to move to another volume. The clock and the relatime allowance
    // are then worked out anew, so files must be made after the call.
    void useRoot(const fs::path& root)
    {
        root_ = root;
        fs::create_directories(root_ / kSaverFolder);
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        clock_.setNow(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::now() + 72h));
        // relatime may hold an access time back a day, and the saver waits that day longer.
        slack_ = saverRelatime(root_) ? 24h : 0h;
    }

    fs::path pathOf(const std::string& name) const { return root_ / kSaverFolder / name; }
    // The form the database uses: from the sync root with a leading slash, such as "/My
    // Drive.localized/idle.txt".
    std::string relativeOf(const std::string& name) const { return std::string("/") + kSaverFolder + "/" + name; }

    // A downloaded file last modified `writtenAgo` and last read `readAgo` before the test clock, with
    // its Cache row as the last sync left it.
    YVFileInformationDB cached(const std::string& name, std::chrono::seconds writtenAgo, std::chrono::seconds readAgo)
    {
        const fs::path path = pathOf(name);
        std::ofstream(path) << "content of " << name;
        const auto at = [&](std::chrono::seconds ago) {
            // Cut to whole seconds, so the time on disk and the time text in the row cannot differ
            // by a fraction.
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>((clock_.now() - ago).time_since_epoch()).count();
            return timespec{static_cast<time_t>(seconds), 0};
        };
        // utimensat takes the access time first and the modification time second. The stream above
        // is already closed, so no later write disturbs these times.
        const timespec times[2] = {at(readAgo), at(writtenAgo)};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        YVFileInformationDB row;
        row.setRelativePath(relativeOf(name));
        row.setParentPath(std::string("/") + kSaverFolder);
        row.setFileName(name);
        row.resourceKey = "key-" + name;
        // Size, time and inode are read back from the disk, so the row agrees with the file until
        // a test changes one of them on purpose.
        row.fileSize = static_cast<std::int64_t>(fs::file_size(path));
        row.fileTime = YVCommonTool::dateToString(WallTime(std::chrono::seconds(saverMtime(path))));
        row.systemFileNumber = saverInode(path);
        row.storeState = 2;
        row.syncInfoType = 0;
        // The row is returned without being stored, which lets a test falsify a field before it
        // calls store().
        return row;
    }
    void store(const YVFileInformationDB& row) { ASSERT_TRUE(database_->getDBMgr()->updateFileInfoToDB(row)); }
    YVFileInformationDB rowOf(const std::string& name)
    {
        auto row = database_->getDBMgr()->queryItemRelativePathFromFileInformationDB(relativeOf(name));
        EXPECT_TRUE(row) << name;
        // A missing row is already a failure; the default row lets the remaining checks run
        // without reading an empty optional.
        return row.value_or(YVFileInformationDB{});
    }

    // The file became a placeholder of its size, its row Online with the new inode, and the placeholder
    // keeps the row's time and the key.
    void expectFreed(const std::string& name, const YVFileInformationDB& before)
    {
        const fs::path path = pathOf(name);
        EXPECT_TRUE(localtest::isPlaceholderFile(path, static_cast<std::uintmax_t>(before.fileSize))) << name;
        const auto row = rowOf(name);
        EXPECT_EQ(row.storeState, 1) << name;
        EXPECT_EQ(row.systemFileNumber, saverInode(path)) << name;
        // A new inode shows that another file took the path, rather than the old one being emptied
        // in place.
        EXPECT_NE(row.systemFileNumber, before.systemFileNumber) << name;
        EXPECT_EQ(YVCommonTool::dateToString(WallTime(std::chrono::seconds(saverMtime(path)))), before.fileTime);
        EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(path.string()), before.resourceKey);
    }
    void expectKept(const std::string& name, const YVFileInformationDB& before)
    {
        // Compares the beginning only, so a file that had an edit appended during the pass still
        // counts as kept.
        EXPECT_EQ(yvtest::readFile(pathOf(name)).rfind("content of " + name, 0), 0u) << name;
        EXPECT_EQ(rowOf(name).storeState, 2) << name;
        EXPECT_EQ(rowOf(name).systemFileNumber, before.systemFileNumber) << name;
    }

    YVStorageSence::Pass run(std::int32_t days)
    {
        YVPreferences::setStorageSenseTime(days);
        return saver_.checkStorageSence();
    }

    // The clock is declared before the database and the saver that are built on it, so it is
    // destroyed after them.
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    YVStorageSence saver_{clock_};
    fs::path root_;
    std::chrono::seconds slack_{0};
};

TEST_F(StorageSence, FreesExactlyTheIdleUnchangedCachedFiles)
{
    // One hour past the one-day limit, or 49 h on a relatime mount. Both stay below the 72 h by
    // which the clock is ahead of the birth times.
    const auto idle = 25h + slack_;
    std::map<std::string, YVFileInformationDB> rows;
    rows["idle.txt"] = cached("idle.txt", idle, idle);
    rows["read-recently.txt"] = cached("read-recently.txt", idle, 2h);
    rows["read-only.txt"] = cached("read-only.txt", idle, 2h);
    ::chmod(pathOf("read-only.txt").c_str(), 0444);
    rows["size-differs.txt"] = cached("size-differs.txt", idle, idle);
    // Size and time are each off by the smallest step, one byte and one second, to show that the
    // comparison is exact.
    rows["size-differs.txt"].fileSize += 1;
    rows["time-differs.txt"] = cached("time-differs.txt", idle, idle);
    rows["time-differs.txt"].fileTime =
        YVCommonTool::dateToString(WallTime(std::chrono::seconds(saverMtime(pathOf("time-differs.txt")) + 1)));
    rows["written-before-free.txt"] = cached("written-before-free.txt", idle, idle);
    rows["open-for-writing.txt"] = cached("open-for-writing.txt", idle, idle);
    rows["gone.txt"] = cached("gone.txt", idle, idle);
    fs::remove(pathOf("gone.txt"));
    for (const auto& [name, row] : rows)
        store(row);

    // Held open across the whole pass without writing, so size and times still match and the open
    // writer is the one thing that sets this file apart.
    const int writer = ::open(pathOf("open-for-writing.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    // The hook edits the file after it was picked and just before it is freed, so the first look
    // alone would not save the edit.
    saver_.setBeforeFree([&](const std::string& path) {
        if (path.ends_with("written-before-free.txt"))
            std::ofstream(path, std::ios::app) << " and an edit";
    });
    const auto pass = run(1);
    ::close(writer);

    // Eight rows are stored and seven have a file.
    EXPECT_EQ(pass.examined, rows.size() - 1); // the missing path is skipped
    EXPECT_EQ(pass.freed, 1u);
    expectFreed("idle.txt", rows["idle.txt"]);
    for (const char* name : {"read-recently.txt", "read-only.txt", "size-differs.txt", "time-differs.txt",
                             "written-before-free.txt", "open-for-writing.txt"})
        expectKept(name, rows[name]);
    EXPECT_FALSE(fs::exists(pathOf("gone.txt")));
    EXPECT_EQ(rowOf("gone.txt").storeState, 2);
    // The attempts given up halfway must not leave temporary files beside the originals.
    EXPECT_EQ(localtest::leftovers(root_ / kSaverFolder), 0);
}

TEST_F(StorageSence, SettingsThatSwitchItOffOrOverflowFreeNothing)
{
    struct Case
    {
        std::int32_t days;
        size_t examined;
    };
    // 24,856 days overflow a 32-bit count of seconds into a negative limit.
    const Case cases[] = {{0, 0}, {-1, 0}, {24'856, 1}, {INT32_MAX, 1}};
    const auto row = cached("idle.txt", 400h, 400h);
    // Advancing the clock after the file was made raises its idle time from 400 h to 800 h, about
    // 33 days.
    clock_.setNow(clock_.now() + 400h);
    store(row);
    // Zero and negative days end the pass before it looks at a file; the huge values examine it
    // and still free nothing. 24,856 days are 2,147,558,400 seconds, 74,753 more than a signed
    // 32-bit number holds.
    for (const auto& c : cases) {
        const auto pass = run(c.days);
        EXPECT_EQ(pass.examined, c.examined) << c.days;
        EXPECT_EQ(pass.freed, 0u) << c.days;
        expectKept("idle.txt", row);
    }
}

TEST_F(StorageSence, RelatimeWaitsOneDayLonger)
{
    if (!saverRelatime(root_))
        GTEST_SKIP() << "the temp folder is not mounted relatime";
    // The limit is 24 h plus the relatime day, 48 h in all: 25 h lies below it, and the 49 h
    // reached later lies above.
    const auto row = cached("idle.txt", 25h, 25h);
    store(row);
    EXPECT_EQ(run(1).freed, 0u);
    expectKept("idle.txt", row);
    clock_.setNow(clock_.now() + 24h); // 49 h idle
    EXPECT_EQ(run(1).freed, 1u);
    expectFreed("idle.txt", row);
}

TEST_F(StorageSence, NoatimeVolumeFreesNothingAndSaysSoOnce)
{
    yvtest::LoopMount volume(home_.root(), 16, "loop,noatime");
    if (!volume.mounted())
        GTEST_SKIP() << volume.why();
    // Moves the fixture from the home folder to the mounted volume before the file is made.
    useRoot(volume.path() / "Sync");
    const auto row = cached("idle.txt", 400h, 400h);
    store(row);
    const size_t before = saverLogLines("mounted without access times");
    const auto pass = run(1);
    // The volume is turned down as a whole, so not even this long idle file is examined.
    EXPECT_EQ(pass.examined, 0u);
    expectKept("idle.txt", row);
    EXPECT_EQ(saverLogLines("mounted without access times"), before + 1);
}

TEST_F(StorageSence, LastAccessTimeReadsReadOnlyFilesWithoutOpeningThem)
{
    const fs::path path = pathOf("read-only.txt");
    std::ofstream(path) << "x";
    // Access time first, modification time second, in seconds since 1970; the access time is the
    // later one, so a result taken from the modification time would fail.
    const timespec times[2] = {{1'000'000'000, 0}, {900'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ::chmod(path.c_str(), 0444);
    // The birth time (now) is later than the access time set above, when the file system records one.
    const double last = YVStorageSence::getLastAccessTime(path.string());
    EXPECT_GE(last, 1'000'000'000.0);
    // A missing file gives 0 instead of an error.
    EXPECT_EQ(YVStorageSence::getLastAccessTime((root_ / "missing").string()), 0.0);
}

} // namespace
