// Prints how many records per second the record store takes one at a time (each its own transaction, through
// the storage queue, with the quota test) and the record database takes in batches of 50 (one transaction per
// batch), and how many next-batch selections of 50 it answers per second over 10,000 rows, each beside a raw
// loop of prepared statements on a connection of the same engine with the same key, journal settings and index,
// and their ratio. Never fails.

#include "VantorSDK/Network/VantorStreamBuilder.h"
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "VantorSDK/Storage/VantorStoreKey.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
// SQLCipher's header declares sqlite3_key only when this macro is defined, so it has to stand
// before the include.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSingles = 5'000;
constexpr int kBatch = 50;
constexpr int kBatches = 200;
// Keep this a multiple of kBatch: the fill loop in main runs kRows / kBatch = 200 whole batches
// and would leave a remainder out.
constexpr int kRows = 10'000;
constexpr int kSelections = 2'000;
constexpr int kGzipRecords = 2'000;
constexpr int kGzipRounds = 10;
constexpr const char* kServer = "https://logs.example.net/vantor/_store";

using Clock = std::chrono::steady_clock;

// The store's key in the benchmark, which never asks the desktop's secret store.
const std::string kKey(VantorStoreKey::kKeyBytes, 'b');

// Options whose key callback ignores its argument and hands back kKey. The selection test depends
// on this, as it opens the store's database a second time with kKey directly.
VantorLogStorage::Options keyed()
{
    VantorLogStorage::Options options;
    options.key = [](const std::string&) { return std::optional<std::string>(kKey); };
    return options;
}

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A record as the application files them: a message and the device and project keys.
VantorLogRecordPtr makeRecord(int i)
{
    // The logTime attribute rises by one with each i, so records made in sequence have distinct,
    // ascending times. The body varies with i too, which keeps the texts from being identical.
    nlohmann::json attributes = {
        {"body",
         fmt::format("upload finished: /My Drive.localized/projects/{}/report-{}.docx in {} ms", i / 100, i, i % 977)},
        {"logLevel", "INFO"},
        {"logType", "vantor2-log"},
        {"logTime", 1'700'000'000'000 + i},
        {"VantorSDK", "VANTOR macOS SDK 1.4.1"},
        {"SessionID", "6F1C2D3E-4B5A-6978-8796-A5B4C3D2E1F0"},
        {"txtToken", "token-1234"},
        {"projectVersion", "1.0.0"},
        {"logSource", "mac-log"},
        {"Platform", "MacOS 12.0.0"},
        {"DeviceModel", "x86_64"},
        {"Locale", "en"},
        {"CountryCode", "US"},
        {"VantorInstallID", "0123456789abcdef"},
        {"DeviceID", "fedcba9876543210"},
        {"NetworkType", "Wi-Fi"},
        {"errorCode", "YVLogCategoryEngine"},
    };
    return std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), kServer, attributes);
}

// The floor: a connection with the store's key, journal settings and insert statement.
class RawTable
{
public:
    explicit RawTable(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const std::string key = VantorStoreKey::rawKeyText(kKey);
        // The key has to be set before the first statement touches the file; SQLCipher cannot read
        // or create the encrypted pages without it.
        sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        // auto_vacuum comes before CREATE TABLE because SQLite can switch it on only while the
        // database has no tables. With WAL and synchronous = NORMAL a commit does not wait for a
        // disk sync. The index lists the three columns compared for equality first and logTime
        // last, so a selection can walk one index range in time order.
        sqlite3_exec(db_,
                     "PRAGMA auto_vacuum = 1; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE IF NOT EXISTS VantorLog (recordId TEXT PRIMARY KEY, type INTEGER, content BLOB,"
                     " logTime DOUBLE, serverIP TEXT, status INTEGER);"
                     "CREATE INDEX IF NOT EXISTS VantorLogSendOrder ON VantorLog (status, type, serverIP, logTime);",
                     nullptr, nullptr, nullptr);
        // Both statements are prepared after the table exists, since preparing against a missing
        // table fails. They are then reused for every call, which keeps SQL parsing out of the
        // timed loops.
        sqlite3_prepare_v2(db_,
                           "insert into VantorLog(recordId,type,content,logTime,serverIP,status) values(?,?,?,?,?,?)",
                           -1, &insert_, nullptr);
        sqlite3_prepare_v2(db_,
                           "select recordId,type,content,logTime,serverIP,status from VantorLog where status = ? and "
                           "type = ? and serverIP = ? and logTime <= ? and logTime > ? order by logTime,recordId desc "
                           "limit 0,?",
                           -1, &select_, nullptr);
    }
    // The statements are finalized first: sqlite3_close refuses to close a connection that still
    // has prepared statements.
    ~RawTable()
    {
        sqlite3_finalize(insert_);
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // Binds all six columns anew and runs the statement once. Outside an explicit BEGIN, SQLite
    // commits each call as its own transaction; main relies on this for the single inserts and
    // wraps the batches itself.
    void insert(VantorLogRecord& record)
    {
        const std::string& content = *record.content();
        sqlite3_bind_text(insert_, 1, record.recordId().data(), static_cast<int>(record.recordId().size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert_, 2, record.type());
        sqlite3_bind_blob(insert_, 3, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert_, 4, record.logTime());
        // SQLITE_STATIC spares a copy because kServer lives as long as the program; the record's
        // own texts are bound as SQLITE_TRANSIENT, so SQLite copies them.
        sqlite3_bind_text(insert_, 5, kServer, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert_, 6, 0);
        sqlite3_step(insert_);
        // Without the reset the statement would stay in its finished state, and the next call
        // could not bind new values.
        sqlite3_reset(insert_);
    }
    // Returns how many rows were read, at most count, oldest first, from the window above deadTime
    // - 252,000,000 up to and including deadTime.
    size_t select(int count, double deadTime)
    {
        // Status 0 is what insert writes. Type 0 must likewise be the type of the inserted
        // records, or no row matches and main prints its warning.
        sqlite3_bind_int64(select_, 1, 0);
        sqlite3_bind_int64(select_, 2, 0);
        sqlite3_bind_text(select_, 3, kServer, -1, SQLITE_STATIC);
        sqlite3_bind_double(select_, 4, deadTime);
        sqlite3_bind_double(select_, 5, deadTime - 252'000'000.0);
        sqlite3_bind_int64(select_, 6, count);
        std::vector<VantorLogRecordPtr> rows;
        // Each row becomes a full record object, so the raw loop pays for copying the data out as
        // well as for stepping. The blob is copied at once because SQLite's column pointers end
        // with the next step or reset.
        while (sqlite3_step(select_) == SQLITE_ROW)
            rows.push_back(std::make_shared<VantorLogRecord>(
                reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)), sqlite3_column_int64(select_, 1),
                std::string(static_cast<const char*>(sqlite3_column_blob(select_, 2)),
                            static_cast<size_t>(sqlite3_column_bytes(select_, 2))),
                sqlite3_column_double(select_, 3), kServer, sqlite3_column_int64(select_, 5)));
        sqlite3_reset(select_);
        return rows.size();
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

// Builds count records numbered from `from` upwards. Main calls it before starting the clock for
// the inserts, so neither building nor serializing the records is timed there.
std::vector<VantorLogRecordPtr> makeRecords(int count, int from)
{
    std::vector<VantorLogRecordPtr> records;
    for (int i = 0; i < count; ++i) {
        records.push_back(makeRecord(from + i));
        records.back()->content(); // both sides store ready JSON: the comparison is of the storing
    }
    return records;
}

// One deflate of the whole text into a gzip stream.
std::string gzipOnce(const std::string& text)
{
    z_stream stream = {};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // deflateBound, asked after the stream is set up, gives an upper limit for the output, so a
    // single deflate call with Z_FINISH can complete without a loop.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // avail_out now holds the unused space: with a bound of 1,000 bytes and 700 left over, the
    // result is cut to 300.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// The ratio is ours divided by the raw loop: 8,000 against 10,000 prints 0.80, and a value above 1
// means the raw loop was slower.
void report(const char* what, double ours, double floor, const char* unit)
{
    fmt::print("{:<44} {:>10.0f} {}   raw loop {:>10.0f}   ratio {:.2f}\n", what, ours, unit, floor, ours / floor);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // The process id keeps the folders of simultaneous runs apart.
    const fs::path root = fs::temp_directory_path() / fmt::format("vantor-bench-{}", ::getpid());
    fs::create_directories(root);

    double storeSingles = 0, rawSingles = 0;
    {
        // Each test has its own scope and database files, so its connections are closed before the
        // next test starts.
        VantorLogStorage store(VantorStorageFolders((root / "store").string()), keyed());
        RawTable raw((root / "raw.plist").string());
        const auto ours = makeRecords(kSingles, 0);
        const auto theirs = makeRecords(kSingles, 0);
        auto start = Clock::now();
        for (const auto& record : ours)
            store.insertRecord(record);
        storeSingles = kSingles / seconds(start);
        start = Clock::now();
        for (const auto& record : theirs)
            raw.insert(*record);
        rawSingles = kSingles / seconds(start);
    }
    report("store inserts, one record each", storeSingles, rawSingles, "rec/s");

    double dbBatches = 0, rawBatches = 0;
    {
        VantorDataBase db((root / "batches.plist").string(), kKey);
        RawTable raw((root / "raw-batches.plist").string());
        const auto ours = makeRecords(kBatch * kBatches, 100'000);
        const auto theirs = makeRecords(kBatch * kBatches, 100'000);
        auto start = Clock::now();
        // Batch b covers the records from b * 50 up to, but not including, (b + 1) * 50: batch 3
        // takes 150 to 199.
        for (int b = 0; b < kBatches; ++b)
            db.insertRecords({ours.begin() + b * kBatch, ours.begin() + (b + 1) * kBatch});
        dbBatches = kBatch * kBatches / seconds(start);
        start = Clock::now();
        for (int b = 0; b < kBatches; ++b) {
            raw.exec("BEGIN");
            for (int i = b * kBatch; i < (b + 1) * kBatch; ++i)
                raw.insert(*theirs[i]);
            raw.exec("COMMIT");
        }
        rawBatches = kBatch * kBatches / seconds(start);
    }
    report("database inserts, batches of 50", dbBatches, rawBatches, "rec/s");

    double storeSelections = 0, rawSelections = 0;
    {
        VantorLogStorage store(VantorStorageFolders((root / "select").string()), keyed());
        RawTable raw((root / "raw-select.plist").string());
        const auto rows = makeRecords(kRows, 200'000);
        // A second connection fills the store's own database, bypassing the store. The path and
        // key must be those the store uses, otherwise its selections miss these rows and the count
        // below no longer adds up.
        VantorDataBase fill((root / "select" / "dataBase" / "log.plist").string(), kKey);
        for (int b = 0; b < kRows / kBatch; ++b) {
            fill.insertRecords({rows.begin() + b * kBatch, rows.begin() + (b + 1) * kBatch});
            raw.exec("BEGIN");
            for (int i = b * kBatch; i < (b + 1) * kBatch; ++i)
                raw.insert(*rows[i]);
            raw.exec("COMMIT");
        }
        // The newest row's time is the upper limit, so the limit itself excludes no row. Nothing
        // is changed or removed between selections, so each one repeats the same query on the same
        // rows.
        const double deadTime = rows.back()->logTime();
        size_t answered = 0;
        auto start = Clock::now();
        for (int i = 0; i < kSelections; ++i)
            answered += store.selectRecords(kBatch, kServer, false, deadTime).size();
        storeSelections = kSelections / seconds(start);
        start = Clock::now();
        for (int i = 0; i < kSelections; ++i)
            answered += raw.select(kBatch, deadTime);
        rawSelections = kSelections / seconds(start);
        // Both sides add to one counter: 2 * 2,000 * 50 = 200,000 records are expected. A
        // shortfall means that the rates compare unequal work, yet it only prints a warning.
        if (answered != 2u * kSelections * kBatch)
            fmt::print("warning: selections answered {} records, expected {}\n", answered, 2 * kSelections * kBatch);
    }
    report("store next-batch selections of 50, 10k rows", storeSelections, rawSelections, "sel/s");

    {
        std::vector<nlohmann::json> entries;
        for (const auto& record : makeRecords(kGzipRecords, 300'000))
            entries.push_back(record->dictionary());
        // The uncompressed JSON is the common measure: both rates and both percentages below are
        // taken against its size.
        const std::string plain = VantorStreamBuilder(entries, std::nullopt).plainJson();
        size_t bodyBytes = 0;
        auto start = Clock::now();
        for (int round = 0; round < kGzipRounds; ++round)
            bodyBytes += VantorStreamBuilder(entries, std::nullopt).build()->data.size();
        // Throughput counts input, not compressed output: 1,000,000 plain bytes over 10 rounds in
        // 0.5 s give 20 MB/s.
        const double ours = plain.size() * kGzipRounds / 1e6 / seconds(start);
        start = Clock::now();
        size_t floorBytes = 0;
        // The JSON dump is inside the timed loop because the builder also starts from the entries,
        // not from finished text.
        for (int round = 0; round < kGzipRounds; ++round)
            floorBytes += gzipOnce(nlohmann::json(entries).dump()).size();
        const double floor = plain.size() * kGzipRounds / 1e6 / seconds(start);
        report("gzip bodies of 2,000 records", ours, floor, "MB/s");
        // The byte sums cover all rounds, so they are divided by kGzipRounds first: 1,500,000
        // bytes over 10 rounds against 1,000,000 plain bytes print 15.0 %.
        fmt::print("{:<44} {:>10.1f} %   raw deflate {:>6.1f} %\n", "  compressed to",
                   100.0 * bodyBytes / kGzipRounds / plain.size(), 100.0 * floorBytes / kGzipRounds / plain.size());
    }

    std::error_code ignored;
    // The databases under root are closed by now, as their scopes have ended. A failed removal
    // leaves the folder behind without changing the exit status.
    fs::remove_all(root, ignored);
    return 0;
}
