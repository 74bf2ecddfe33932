// Prints how many file records per second the batched writer stores (passes of 200 rows, each an
// update-or-insert in one transaction, driven by a test clock so no pause is waited for), first as new
// rows, then again as new states of the same items, and how many lookups per second it answers by
// relative path, resource key and file number over the 100,000 rows, each beside its floor: a raw loop
// of prepared statements on a connection with the same cipher format, sync mode, page cache and commit
// size (inserts for the new rows, one update by key for the new states). The two take turns in small
// steps (one commit, 1,000 lookups) so that both see the same machine, however busy. Never fails; warns
// when the writer's table does not hold one row per item.

#include "app/database/YVDBManager.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSqlTransaction.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPreferences.h"
#include "bench/support/CpuTime.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using benchsupport::processSeconds;

constexpr int kRows = 100'000;
constexpr int kCommitRows = 200;
constexpr int kLookups = 20'000;
constexpr int kLookupStep = 1'000;

constexpr const char* kColumns = "id, fileName, fileTime, relativePath, parentPath, resourceKey, systemFileNumber, "
                                 "fileSize, isFolder, isLocked, storeState, syncInfoType, virusType, uploadCount";

std::string pathOf(int i)
{
    return fmt::format("/My Drive.localized/projects/{}/report-{}.docx", i / 100, i);
}

std::string keyOf(int i)
{
    return fmt::format("rk-{:08}", i);
}

YVFileInformationDB record(int i)
{
    YVFileInformationDB info;
    info.resourceKey = keyOf(i);
    info.systemFileNumber = 1'000'000 + i;
    info.fileSize = i * 17;
    info.fileTime = "2024.01.02 03:04:05";
    info.setRelativePath(pathOf(i));
    info.setParentPath(fmt::format("/My Drive.localized/projects/{}", i / 100));
    info.setFileName(fmt::format("report-{}.docx", i));
    return info;
}

// The lookups spread over the table.
int probe(int i)
{
    return (i * 7919) % kRows;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall and process CPU time summed over the steps of one side (one side works at a time). CPU time
// leaves out other programs of a busy machine; the writer's waits for the disk only show in the wall time.
struct Timer
{
    double wall = 0;
    double cpu = 0;

    void time(const std::function<void()>& step)
    {
        const double start = wallSeconds();
        const double cpuStart = processSeconds();
        step();
        cpu += processSeconds() - cpuStart;
        wall += wallSeconds() - start;
    }
};

// Times one writer pass. Its wall time is taken on the writer's own queue: a first block holds the
// queue until the clock has queued the pass behind it, a last block follows the pass, and the time
// between them is the pass alone (the serial queue runs the three back to back, so the hand-overs
// between threads of a busy machine are not counted).
void timeWriterPass(YVSyncDataBaseMgr& manager, platform::ManualClock& clock, std::chrono::nanoseconds delay,
                    Timer& timer)
{
    std::promise<void> queued;
    std::shared_future<void> passQueued = queued.get_future().share();
    double wallStart = 0;
    const double cpuStart = processSeconds();
    manager.dbAccessQueue().async([&, passQueued] {
        passQueued.wait();
        wallStart = wallSeconds();
    });
    clock.advance(delay);
    queued.set_value();
    manager.dbAccessQueue().sync([&] { timer.wall += wallSeconds() - wallStart; });
    timer.cpu += processSeconds() - cpuStart;
}

// A connection with the settings the library gives its database.
bool openLikeTheLibrary(YVSqlDatabase& db)
{
    std::string mode;
    return db.open() && db.setKey("Trumo!846") && db.execute("PRAGMA cipher_page_size = 1024") &&
           db.queryText("PRAGMA journal_mode = WAL", mode) && db.execute("PRAGMA synchronous = NORMAL") &&
           db.execute("PRAGMA cache_size = -65536") &&
           db.execute("CREATE TABLE tbn_file_info (id INTEGER PRIMARY KEY ASC AUTOINCREMENT, fileName TEXT, fileTime "
                      "TEXT, relativePath TEXT, parentPath TEXT, resourceKey TEXT, systemFileNumber INTEGER, fileSize "
                      "INTEGER, isFolder INTEGER, isLocked INTEGER, storeState INTEGER, syncInfoType INTEGER, "
                      "virusType INTEGER, uploadCount INTEGER)") &&
           db.execute("CREATE INDEX rsk ON tbn_file_info (resourceKey)") &&
           db.execute("CREATE INDEX rlp ON tbn_file_info (relativePath)") &&
           db.execute("CREATE INDEX sfn ON tbn_file_info (systemFileNumber)");
}

// One prepared lookup with its row read into a record; false when nothing was found.
bool rawLookup(YVSqlStatement& select)
{
    const bool found = select.step() == YVSqlStatement::Step::Row;
    if (found) {
        YVFileInformationDB info;
        info.ID = static_cast<int32_t>(select.columnInt64(0));
        info.setFileName(select.columnText(1));
        info.fileTime = select.columnText(2);
        info.setRelativePath(select.columnText(3));
        info.setParentPath(select.columnText(4));
        info.resourceKey = select.columnText(5);
        info.systemFileNumber = select.columnInt64(6);
        info.fileSize = select.columnInt64(7);
        info.isFolder = select.columnInt64(8);
        info.isLocked = select.columnInt64(9);
        info.storeState = select.columnInt64(10);
        info.syncInfoType = select.columnInt64(11);
        info.virusType = select.columnInt64(12);
        info.uploadCount = select.columnInt64(13);
    }
    select.reset();
    return found;
}

// The raw side of the writer: prepared inserts of the same rows, or updates of the row of each key,
// committed every 200.
class RawWriter
{
public:
    explicit RawWriter(YVSqlDatabase& db)
        : insert_(db.prepare("INSERT INTO tbn_file_info (fileName, fileTime, relativePath, parentPath, resourceKey, "
                             "systemFileNumber, fileSize, isFolder, isLocked, storeState, syncInfoType, virusType, "
                             "uploadCount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")),
          update_(db.prepare("UPDATE tbn_file_info SET (fileName, fileTime, relativePath, parentPath, resourceKey, "
                             "systemFileNumber, fileSize, isFolder, isLocked, storeState, syncInfoType, virusType, "
                             "uploadCount) = (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) WHERE id = (SELECT id FROM "
                             "tbn_file_info WHERE resourceKey = ?14 LIMIT 1)")),
          db_(db)
    {
    }

    void commit(const std::vector<YVFileInformationDB>& rows, size_t first, bool update = false)
    {
        YVSqlStatement& write = update ? update_ : insert_;
        YVSqlTransaction transaction(db_);
        for (size_t i = first; i < std::min(rows.size(), first + kCommitRows); ++i) {
            const auto& info = rows[i];
            write.bind(1, info.fileName())
                .bind(2, info.fileTime)
                .bind(3, info.relativePath())
                .bind(4, info.parentPath())
                .bind(5, info.resourceKey)
                .bind(6, info.systemFileNumber)
                .bind(7, info.fileSize)
                .bind(8, info.isFolder)
                .bind(9, info.isLocked)
                .bind(10, info.storeState)
                .bind(11, info.syncInfoType)
                .bind(12, info.virusType)
                .bind(13, info.uploadCount);
            if (update)
                write.bind(14, info.resourceKey);
            write.run();
            write.reset();
        }
        transaction.commit();
    }

private:
    YVSqlStatement insert_;
    YVSqlStatement update_;
    YVSqlDatabase& db_;
};

void printBeside(const char* what, int count, const Timer& library, const Timer& raw)
{
    const auto rate = [count](double seconds) { return seconds > 0 ? count / seconds : 0.0; };
    fmt::print("  {:<24} {:>9.0f} {:>9.0f} ({:.2f}x)   {:>9.0f} {:>9.0f} ({:.2f}x)\n", what, rate(library.wall),
               rate(raw.wall), raw.wall / library.wall, rate(library.cpu), rate(raw.cpu), raw.cpu / library.cpu);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path folder = fs::temp_directory_path() / fmt::format("yv-db-bench-{}", getpid());
    fs::create_directories(folder / "home");
    for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                    {"XDG_CONFIG_HOME", "home/.config"},
                                    {"XDG_DATA_HOME", "home/.local/share"},
                                    {"XDG_CACHE_HOME", "home/.cache"}})
        ::setenv(name, (folder / sub).c_str(), 1);

    YVSqlDatabase raw((folder / "raw.db").string());
    if (!openLikeTheLibrary(raw)) {
        fmt::print("the raw database could not be made\n");
        return 0;
    }
    YVPreferences::setUserIDNum("4242");
    platform::ManualClock clock;
    YVSyncDataBaseMgr manager(clock);
    auto facade = manager.setupDatabaseWithUser("bench", "4242");
    if (!facade) {
        fmt::print("the library's database could not be opened\n");
        return 0;
    }

    std::vector<YVFileInformationDB> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(record(i));
        manager.enqueueSaveFileToDBTask(record(i));
    }

    Timer writer;
    Timer rawWriter;
    Timer updater;
    Timer rawUpdater;
    {
        RawWriter rawSide(raw);
        // The first pass comes 2 s after start, then one every 0.5 s while rows wait.
        std::chrono::nanoseconds nextPass = YVSyncDataBaseMgr::kFirstPassDelay;
        for (size_t first = 0; first < rows.size(); first += kCommitRows) {
            rawWriter.time([&] { rawSide.commit(rows, first); });
            timeWriterPass(manager, clock, nextPass, writer);
            nextPass = YVSyncDataBaseMgr::kBusyPassDelay;
        }
        // New states of the same items: every row is overwritten in place. The pass after the last
        // rows finds nothing queued, so the next one comes after the idle pause.
        clock.advance(YVSyncDataBaseMgr::kBusyPassDelay);
        manager.dbAccessQueue().sync([] {});
        for (auto& row : rows) {
            row.fileSize += 1;
            manager.enqueueSaveFileToDBTask(row);
        }
        nextPass = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(manager.timeInterval()));
        for (size_t first = 0; first < rows.size(); first += kCommitRows) {
            rawUpdater.time([&] { rawSide.commit(rows, first, true); });
            timeWriterPass(manager, clock, nextPass, updater);
            nextPass = YVSyncDataBaseMgr::kBusyPassDelay;
        }
    }
    if (manager.pendingFileCount() > 0)
        fmt::print("warning: {} rows still wait for the writer\n", manager.pendingFileCount());

    auto& db = YVDBManager::shareManager();
    if (db.getAllFileCount() != kRows)
        fmt::print("warning: the writer's table holds {} rows for {} items\n", db.getAllFileCount(), kRows);
    auto rawByPath = raw.prepare(fmt::format("SELECT {} FROM tbn_file_info WHERE relativePath = ? LIMIT 1", kColumns));
    auto rawByKey = raw.prepare(fmt::format("SELECT {} FROM tbn_file_info WHERE resourceKey = ? LIMIT 1", kColumns));
    auto rawByNumber =
        raw.prepare(fmt::format("SELECT {} FROM tbn_file_info WHERE systemFileNumber = ? LIMIT 1", kColumns));
    struct Lookup
    {
        const char* name;
        std::function<bool(int)> library;
        std::function<bool(int)> raw;
        Timer libraryTime;
        Timer rawTime;
    };
    std::vector<Lookup> lookups{
        {"lookup by relative path", [&](int i) { return db.getFileInfoByRelativePath(pathOf(probe(i))).has_value(); },
         [&](int i) { return rawLookup(rawByPath.bind(1, pathOf(probe(i)))); }, Timer{}, Timer{}},
        {"lookup by resource key", [&](int i) { return db.getFileInfoByResKey(keyOf(probe(i))).has_value(); },
         [&](int i) { return rawLookup(rawByKey.bind(1, keyOf(probe(i)))); }, Timer{}, Timer{}},
        {"lookup by file number", [&](int i) { return db.getFileInfoByFileNumber(1'000'000 + probe(i)).has_value(); },
         [&](int i) { return rawLookup(rawByNumber.bind(1, int64_t{1'000'000 + probe(i)})); }, Timer{}, Timer{}},
    };
    int missed = 0;
    for (Lookup& lookup : lookups) {
        for (int first = 0; first < kLookups; first += kLookupStep) {
            lookup.rawTime.time([&] {
                for (int i = first; i < first + kLookupStep; ++i)
                    missed += !lookup.raw(i);
            });
            lookup.libraryTime.time([&] {
                for (int i = first; i < first + kLookupStep; ++i)
                    missed += !lookup.library(i);
            });
        }
    }
    if (missed > 0)
        fmt::print("warning: {} lookups found nothing\n", missed);
    facade->closeDB();

    fmt::print("file records, {} rows, enciphered database, commits of {} rows\n", kRows, kCommitRows);
    fmt::print("  {:<24} {:>9} {:>9} {:7}   {:>9} {:>9}\n", "per second of", "wall", "raw loop", "", "CPU", "raw loop");
    printBeside("batched writer (rows)", kRows, writer, rawWriter);
    printBeside("  same rows again", kRows, updater, rawUpdater);
    for (const Lookup& lookup : lookups)
        printBeside(lookup.name, kLookups, lookup.libraryTime, lookup.rawTime);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
