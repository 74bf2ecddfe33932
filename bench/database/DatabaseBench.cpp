// Prints how many file records per second the batched writer stores (passes of 200 rows, each an
// update-or-insert in one transaction, driven by a test clock so no pause is waited for), against the
// floor of one raw prepared-statement transaction on the same enciphered format, and lookups per second
// by relative path, resource key and file number over the 100,000 rows. Never fails.

#include "app/database/YVDBManager.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSqlTransaction.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPreferences.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRows = 100'000;
constexpr int kIndexedLookups = 20'000;
constexpr int kNumberLookups = 500;

std::string pathOf(int i)
{
    return fmt::format("/My Drive.localized/projects/{}/report-{}.docx", i / 100, i);
}

YVFileInformationDB record(int i)
{
    YVFileInformationDB info;
    info.resourceKey = fmt::format("rk-{:08}", i);
    info.systemFileNumber = 1'000'000 + i;
    info.fileSize = i * 17;
    info.fileTime = "2024.01.02 03:04:05";
    info.setRelativePath(pathOf(i));
    info.setParentPath(fmt::format("/My Drive.localized/projects/{}", i / 100));
    info.setFileName(fmt::format("report-{}.docx", i));
    return info;
}

template <typename Body> double perSecond(int count, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return count / elapsed.count();
}

// One transaction of prepared inserts on a connection with the database's cipher settings.
double rawFloor(const fs::path& path)
{
    YVSqlDatabase db(path.string());
    std::string mode;
    if (!db.open() || !db.setKey("Trumo!846") || !db.execute("PRAGMA cipher_page_size = 1024") ||
        !db.queryText("PRAGMA journal_mode = WAL", mode) ||
        !db.execute("CREATE TABLE tbn_file_info (id INTEGER PRIMARY KEY ASC AUTOINCREMENT, fileName TEXT, fileTime "
                    "TEXT, relativePath TEXT, parentPath TEXT, resourceKey TEXT, systemFileNumber INTEGER, fileSize "
                    "INTEGER, isFolder INTEGER, isLocked INTEGER, storeState INTEGER, syncInfoType INTEGER, virusType "
                    "INTEGER, uploadCount INTEGER)") ||
        !db.execute("CREATE INDEX rsk ON tbn_file_info (resourceKey)") ||
        !db.execute("CREATE INDEX rlp ON tbn_file_info (relativePath)") ||
        !db.execute("CREATE INDEX sfn ON tbn_file_info (systemFileNumber)"))
        return 0;
    return perSecond(kRows, [&] {
        YVSqlTransaction transaction(db);
        for (int i = 0; i < kRows; ++i) {
            const auto info = record(i);
            auto insert =
                db.prepare("INSERT INTO tbn_file_info (fileName, fileTime, relativePath, parentPath, "
                           "resourceKey, systemFileNumber, fileSize, isFolder, isLocked, storeState, "
                           "syncInfoType, virusType, uploadCount) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, 1, 0, 0, 0)");
            insert.bind(1, info.fileName())
                .bind(2, info.fileTime)
                .bind(3, info.relativePath())
                .bind(4, info.parentPath())
                .bind(5, info.resourceKey)
                .bind(6, info.systemFileNumber)
                .bind(7, info.fileSize);
            insert.run();
        }
        transaction.commit();
    });
}

} // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / fmt::format("yv-db-bench-{}", getpid());
    fs::create_directories(folder / "home");
    for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                    {"XDG_CONFIG_HOME", "home/.config"},
                                    {"XDG_DATA_HOME", "home/.local/share"},
                                    {"XDG_CACHE_HOME", "home/.cache"}})
        ::setenv(name, (folder / sub).c_str(), 1);

    const double floor = rawFloor(folder / "floor.db");

    YVPreferences::setUserIDNum("4242");
    platform::ManualClock clock;
    double writer = 0;
    double byPath = 0;
    double byKey = 0;
    double byNumber = 0;
    {
        YVSyncDataBaseMgr manager(clock);
        auto facade = manager.setupDatabaseWithUser("bench", "4242");
        if (facade) {
            for (int i = 0; i < kRows; ++i)
                manager.enqueueSaveFileToDBTask(record(i));
            writer = perSecond(kRows, [&] {
                clock.advance(YVSyncDataBaseMgr::kFirstPassDelay);
                manager.dbAccessQueue().sync([] {});
                while (manager.pendingFileCount() > 0) {
                    clock.advance(YVSyncDataBaseMgr::kBusyPassDelay);
                    manager.dbAccessQueue().sync([] {});
                }
            });
            auto& db = YVDBManager::shareManager();
            int found = 0;
            byPath = perSecond(kIndexedLookups, [&] {
                for (int i = 0; i < kIndexedLookups; ++i)
                    found += db.getFileInfoByRelativePath(pathOf((i * 7919) % kRows)).has_value();
            });
            byKey = perSecond(kIndexedLookups, [&] {
                for (int i = 0; i < kIndexedLookups; ++i)
                    found += db.getFileInfoByResKey(fmt::format("rk-{:08}", (i * 7919) % kRows)).has_value();
            });
            byNumber = perSecond(kNumberLookups, [&] {
                for (int i = 0; i < kNumberLookups; ++i)
                    found += db.getFileInfoByFileNumber(1'000'000 + (i * 7919) % kRows).has_value();
            });
            if (found != 2 * kIndexedLookups + kNumberLookups)
                fmt::print("warning: {} lookups found nothing\n", 2 * kIndexedLookups + kNumberLookups - found);
            facade->closeDB();
        }
    }

    fmt::print("file records, {} rows, enciphered database:\n", kRows);
    fmt::print("  raw prepared statements, one transaction: {:>10.0f} rows/s\n", floor);
    fmt::print("  batched writer, 200 rows a pass:          {:>10.0f} rows/s  ({:.2f} of the floor)\n", writer,
               floor > 0 ? writer / floor : 0.0);
    fmt::print("  lookup by relative path:                  {:>10.0f} /s\n", byPath);
    fmt::print("  lookup by resource key:                   {:>10.0f} /s\n", byKey);
    fmt::print("  lookup by file number:                    {:>10.0f} /s\n", byNumber);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
