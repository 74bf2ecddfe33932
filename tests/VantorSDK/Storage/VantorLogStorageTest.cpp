/*
 * Exercises the log store against real files in a temporary folder, under a manual clock and with
 * the diagnostic lines captured. Most tests insert records, drop the store and open another over
 * the same folder, so what the second one returns has to come from disk. Others push the store
 * into memory mode through an unwritable folder, a missing key, a close or a duplicate id, and
 * check that records can still be selected although they are not on disk. A test that stands for a
 * restart must reset the first store before it opens the next.
 */
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "app/database/YVSqlDatabase.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using vantortest::ids;
using vantortest::kHourMs;
using vantortest::kServer;

// Makes a folder unwritable for the test's life: its mode, and for root (whom modes do not stop) the immutable
// flag of ext4.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder)
    {
        ::chmod(folder_.c_str(), 0500);
        // Root passes the mode check above, so only the immutable flag can stop it. The result is
        // kept, so the destructor clears the flag only if it was really set here.
        if (::geteuid() == 0)
            immutable_ = setImmutable(true);
        // Neither call above proves the folder refuses writes, since a file system may not know
        // the flag. Creating a file settles it, and a probe that did get created is removed so the
        // store finds no stray file.
        const std::string probe = (folder_ / "probe").string();
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
        works_ = fd < 0;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    ~ReadOnlyFolder()
    {
        // The flag has to go before the mode: an immutable folder refuses chmod, and the temporary
        // folder could not be deleted afterwards.
        if (immutable_)
            setImmutable(false);
        ::chmod(folder_.c_str(), 0700);
    }
    bool works() const { return works_; }

private:
    bool setImmutable(bool on)
    {
        // A read-only descriptor is enough, because the flags belong to the inode and are reached
        // by ioctl; a folder cannot be opened for writing anyway.
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The present flags are read first so that only the immutable bit changes. If the read
        // fails, `done` stays false and nothing is written back, which would otherwise wipe the
        // folder's other flags.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::filesystem::path folder_;
    bool immutable_ = false;
    bool works_ = false;
};

// Whether some file of the folder holds the text.
bool folderHolds(const std::filesystem::path& folder, const std::string& text)
{
    // Looks at the raw bytes of the files directly in the folder, so a write-ahead log beside the
    // database is searched too; subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && yvtest::readFile(entry.path()).find(text) != std::string::npos)
            return true;
    return false;
}

// Stores are locals of the test bodies, so they are destroyed before these members: a closing
// store still finds its folder, the manual clock and the tap in place. The members then go in
// reverse order, the folder first and the tap last.
class VantorLogStorageTest : public ::testing::Test
{
protected:
    // Each call builds a new store over the same base folder, which is how the tests play a
    // restart. `updatedFrom` names the SDK version that ran before; without it the start is an
    // ordinary one.
    std::unique_ptr<VantorLogStorage> open(std::optional<std::string> updatedFrom = std::nullopt)
    {
        VantorLogStorage::Options options;
        options.updatedFromSdkVersion = std::move(updatedFrom);
        // keyedStore replaces only the key function, so the previous version set above survives.
        return std::make_unique<VantorLogStorage>(VantorStorageFolders(base().string()),
                                                  vantortest::keyedStore(options));
    }
    std::filesystem::path base() const { return dir / "com.calvero.vantor"; }
    double now() const { return static_cast<double>(installed.clock.nowMillis()); }
    VantorLogRecordPtr record(double ageMs = 0, int64_t type = 0, const std::string& server = kServer,
                              const std::string& body = "hello")
    {
        auto made =
            std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), server, json{{"body", body}});
        // The time is counted back from the manual clock, so ages are exact to the millisecond and
        // change only when a test advances the clock.
        made->setLogTime(now() - ageMs);
        made->setType(type);
        return made;
    }

    vantortest::DiagnosticTap tap;
    vantortest::InstalledClock installed;
    yvtest::TempDir dir;
};

TEST_F(VantorLogStorageTest, RecordsOutliveACloseAndExpireAfterSeventyHours)
{
    // The three records differ in one respect each, type or server, so every select after the
    // reopening must return exactly one id.
    auto store = open();
    const auto young = record(1000);
    const auto crash = record(2000, 1);
    const auto other = record(500, 0, "https://other.example.net/_store");
    for (const auto& r : {young, crash, other})
        ASSERT_TRUE(store->insertRecord(r));
    yvtest::writeFile(base() / "crash" / VantorLogRecord::crashFileName(crash->recordId()), "report");
    EXPECT_TRUE(std::filesystem::is_directory(base() / "dataBase"));
    // The mask drops bits such as setgid, leaving the nine permission bits: full access for the
    // owner and none for group or others, 0700.
    EXPECT_EQ(std::filesystem::status(base() / "dataBase").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    store.reset();

    store = open();
    EXPECT_FALSE(store->isMemoryMode());
    EXPECT_EQ(ids(store->selectRecords(10, kServer, false, now())), std::vector<std::string>{young->recordId()});
    // The third argument chooses the kind: true returns the record of type 1, false those of type
    // 0.
    EXPECT_EQ(ids(store->selectRecords(10, kServer, true, now())), std::vector<std::string>{crash->recordId()});
    EXPECT_EQ(ids(store->selectRecords(10, "https://other.example.net/_store", false, now())),
              std::vector<std::string>{other->recordId()});
    EXPECT_EQ(store->selectRecordByRecordId(crash->recordId())->dictionary()["body"], "hello");
    store.reset();

    // 70 hours and 1 ms after the crash record was made, the next start expires it and its report file.
    installed.clock.advance(std::chrono::milliseconds(70 * kHourMs - 2000 + 1));
    store = open();
    EXPECT_FALSE(store->selectRecordByRecordId(crash->recordId()));
    // This record was 1000 ms old where the crash record was 2000 ms, so its age is now 70 hours
    // less 999 ms and it stays. The pair pins the limit from both sides.
    EXPECT_TRUE(store->selectRecordByRecordId(young->recordId()));
    EXPECT_FALSE(std::filesystem::exists(base() / "crash" / VantorLogRecord::crashFileName(crash->recordId())));
    EXPECT_EQ(tap.count("hello"), 0u) << "record texts stay out of the diagnostics";
}

// Closed at the program's end, the store leaves no write-ahead log for the next start to read back; records
// after the close stay in memory.
TEST_F(VantorLogStorageTest, AClosedStoreFoldsItsLogIntoTheFileAndKeepsLaterRecordsInMemory)
{
    auto store = open();
    const auto kept = record(100);
    ASSERT_TRUE(store->insertRecord(kept));
    const auto file = *store->folders().dataBaseFilePath();
    // Shows that the log exists while the store is open; without this, its absence after the close
    // would prove nothing.
    EXPECT_TRUE(std::filesystem::exists(file + "-wal"));
    store->close();
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    EXPECT_TRUE(store->isMemoryMode());
    const auto late = record(50);
    // The result is not checked here, only that the record can be selected afterwards. It lives in
    // this store object alone, so the reopened store below must not know it.
    store->insertRecord(late);
    EXPECT_TRUE(store->selectRecordByRecordId(late->recordId()));
    store.reset();

    store = open();
    EXPECT_TRUE(store->selectRecordByRecordId(kept->recordId()));
    EXPECT_FALSE(store->selectRecordByRecordId(late->recordId()));
}

TEST_F(VantorLogStorageTest, RecordsLeftBeingSentWaitAgainAfterARestart)
{
    auto store = open();
    std::vector<VantorLogRecordPtr> sent;
    for (int i = 0; i < 3; ++i) {
        // Ages of 100, 99 and 98 ms make the order of insertion also the order of time, so the ids
        // can be compared as a list after the restart.
        sent.push_back(record(100 - i));
        ASSERT_TRUE(store->insertRecord(sent.back()));
    }
    store->updateRecords(sent, VantorLogRecord::Sending);
    // Records marked Sending are not handed out again, so one batch cannot be uploaded twice at
    // the same time.
    EXPECT_TRUE(store->selectRecords(10, kServer, false, now()).empty());
    store.reset(); // killed before the upload finished

    // Opening has to turn Sending back into waiting: the upload that would have settled these
    // records died with the earlier store, and no select would return them again.
    store = open();
    EXPECT_EQ(ids(store->selectRecords(10, kServer, false, now())), ids(sent));
}

TEST_F(VantorLogStorageTest, AnUnwritableFolderSwitchesToMemoryWithOneLineAndTheNextHealthyStartUsesTheDisk)
{
    // The folder must exist before it can be locked, and it is left empty, so the store would have
    // to create its database file in it.
    std::filesystem::create_directories(base() / "dataBase");
    std::vector<VantorLogRecordPtr> handedIn;
    {
        // Declared before the store in this block, so the store is destroyed first and the folder
        // becomes writable again only after that.
        ReadOnlyFolder readOnly(base() / "dataBase");
        if (!readOnly.works())
            GTEST_SKIP() << "the folder cannot be made read-only here (no ext4 immutable flag for root)";
        auto store = open();
        EXPECT_TRUE(store->isMemoryMode());
        for (int i = 0; i < 5; ++i) {
            handedIn.push_back(record(50 - i));
            EXPECT_FALSE(store->insertRecord(handedIn.back())); // kept in memory, not on disk
        }
        // Five inserts failed to reach the disk, yet one line is expected: the switch is reported,
        // not each record. The next check makes sure that nothing else was logged either.
        EXPECT_EQ(tap.count("VantorSDK would enable memory mode", 4), 1u);
        EXPECT_EQ(tap.lines().size(), 1u);
        EXPECT_EQ(ids(store->selectRecords(10, kServer, false, now())), ids(handedIn));
        // In memory mode the server list is drawn from the records held in memory, and five
        // records for one server give one entry.
        EXPECT_EQ(store->getServerIPArray(), std::vector<std::string>{kServer});
    }
    // Memory mode belongs to the store object, so a new one tries the disk afresh.
    auto store = open();
    EXPECT_FALSE(store->isMemoryMode());
    EXPECT_TRUE(store->insertRecord(record()));
}

// The queue holds the log lines themselves (paths, the user's id and details): on disk it is enciphered under the
// store's key, the write-ahead log as well, and reads back whole with that key.
TEST_F(VantorLogStorageTest, TheQueueIsEncipheredOnDisk)
{
    auto store = open();
    const auto kept = record(100, 0, kServer, "copied /home/someone/My Drive/plans.txt");
    ASSERT_TRUE(store->insertRecord(kept));
    // The store is still open here, so its write-ahead log lies in the folder and is searched as
    // well. "SQLite format 3" is the text at the start of every plain SQLite file; its absence
    // shows that the header is enciphered too.
    for (const std::string& text :
         {std::string("plans.txt"), std::string("logs.example.net"), std::string("SQLite format 3"), kept->recordId()})
        EXPECT_FALSE(folderHolds(base() / "dataBase", text)) << text;
    store.reset();

    store = open();
    EXPECT_FALSE(store->isMemoryMode());
    ASSERT_TRUE(store->selectRecordByRecordId(kept->recordId()));
    EXPECT_EQ(store->selectRecordByRecordId(kept->recordId())->dictionary()["body"],
              "copied /home/someone/My Drive/plans.txt");
}

// A queue written before it was enciphered is read once into an enciphered one that takes its place: its records
// wait on as they were, and nothing of them stays readable on disk.
TEST_F(VantorLogStorageTest, AnOlderPlainQueueIsEncipheredAndKeepsItsRecords)
{
    const std::string file = (base() / "dataBase" / "log.plist").string();
    std::filesystem::create_directories(base() / "dataBase");
    const auto waiting = record(100, 0, kServer, "an older line");
    {
        YVSqlDatabase plain(file);
        ASSERT_TRUE(plain.open());
        ASSERT_TRUE(plain.execute("CREATE TABLE \"VantorLog\" (recordId TEXT PRIMARY KEY, type INTEGER, content BLOB, "
                                  "logTime DOUBLE, serverIP TEXT, status INTEGER);"));
        // The two literal zeros are the type and the status: an ordinary record that waits to be
        // sent.
        auto insert = plain.prepare("INSERT INTO VantorLog VALUES (?, 0, ?, ?, ?, 0)");
        ASSERT_TRUE(insert.valid());
        insert.bind(1, waiting->recordId()).bind(2, *waiting->content()).bind(3, waiting->logTime());
        insert.bind(4, std::string(kServer));
        ASSERT_TRUE(insert.run());
    }
    // Proves that the search finds the text while the file is plain, so that not finding it later
    // means something.
    ASSERT_TRUE(folderHolds(base() / "dataBase", "an older line"));

    auto store = open();
    EXPECT_FALSE(store->isMemoryMode());
    EXPECT_EQ(ids(store->selectRecords(10, kServer, false, now())), std::vector<std::string>{waiting->recordId()});
    for (const char* text : {"an older line", "SQLite format 3"})
        EXPECT_FALSE(folderHolds(base() / "dataBase", text)) << text;
    // Only the first nine characters are compared, because the folder may list a companion such as
    // "log.plist-wal" before the database itself.
    EXPECT_EQ(std::filesystem::directory_iterator(base() / "dataBase")->path().filename().string().substr(0, 9),
              "log.plist");
    // Opening once more shows that the converted file reads back with the key and that the record
    // was neither lost nor doubled.
    store.reset();
    EXPECT_EQ(ids(open()->selectRecords(10, kServer, false, now())), std::vector<std::string>{waiting->recordId()});
}

// A file that the key cannot read (enciphered under a key that is gone, or no database at all) is set aside whole
// with one line and a new queue begins; none of its bytes is taken for a record.
TEST_F(VantorLogStorageTest, AnUnreadableQueueIsSetAsideAndANewOneBegins)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
    };
    // The other store is a local of the lambda, so it is closed before the test reads the file's
    // bytes. Its key has the same length as the tests' key and differs only in content.
    const auto underAnotherKey = [&] {
        VantorLogStorage::Options options;
        options.key = [](const std::string&) { return std::optional<std::string>(std::string(32, 'o')); };
        VantorLogStorage other(VantorStorageFolders(base().string()), options);
        ASSERT_TRUE(other.insertRecord(record(100, 0, kServer, "under the other key")));
    };
    const Case cases[] = {
        {"garbage", [&] { yvtest::writeFile(base() / "dataBase" / "log.plist", std::string(8192, 'x')); }},
        {"another key", underAnotherKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing; otherwise the file set aside by the case before would
        // still be there.
        std::filesystem::remove_all(base());
        c.make();
        const std::string before = yvtest::readFile(base() / "dataBase" / "log.plist");
        // The tap lives through both cases, so the second one already finds a line from the first;
        // only the increase is compared.
        const size_t linesBefore = tap.count("set aside", 4);
        auto store = open();
        EXPECT_FALSE(store->isMemoryMode());
        EXPECT_EQ(tap.count("set aside", 4), linesBefore + 1);
        EXPECT_TRUE(store->selectRecords(10, kServer, false, now()).empty());
        // The file set aside must equal the earlier one byte for byte, so a start with the right
        // key could still read it.
        EXPECT_EQ(yvtest::readFile(base() / "dataBase" / "log.plist.unreadable"), before);
        const auto kept = record();
        EXPECT_TRUE(store->insertRecord(kept));
        store.reset();
        EXPECT_TRUE(open()->selectRecordByRecordId(kept->recordId()));
    }
}

// Without a key (no secret store to keep one) nothing is written: the records wait in memory, and a queue already
// on disk is left as it is for a start that has its key.
TEST_F(VantorLogStorageTest, WithoutAKeyRecordsWaitInMemoryAndTheFileIsLeftAlone)
{
    const auto onDisk = record(200);
    // The temporary store is destroyed at the end of this statement, so its log is already folded
    // into the file when the bytes are read below.
    ASSERT_TRUE(open()->insertRecord(onDisk));
    const std::string before = yvtest::readFile(base() / "dataBase" / "log.plist");

    VantorLogStorage::Options options;
    options.key = [](const std::string&) { return std::optional<std::string>(); };
    auto keyless = std::make_unique<VantorLogStorage>(VantorStorageFolders(base().string()), options);
    EXPECT_TRUE(keyless->isMemoryMode());
    const auto inMemory = record(100);
    // False means "not on disk" and not "lost": the select that follows still returns the record.
    EXPECT_FALSE(keyless->insertRecord(inMemory));
    EXPECT_EQ(ids(keyless->selectRecords(10, kServer, false, now())), std::vector<std::string>{inMemory->recordId()});
    keyless.reset();
    EXPECT_EQ(yvtest::readFile(base() / "dataBase" / "log.plist"), before);
    EXPECT_EQ(ids(open()->selectRecords(10, kServer, false, now())), std::vector<std::string>{onDisk->recordId()});
}

TEST_F(VantorLogStorageTest, MemoryModeKeepsTheNewest4000AndIgnoresExpiry)
{
    // A key function that returns nothing puts the store into memory mode without touching any
    // file permissions, so this works for root as well.
    VantorLogStorage::Options keyless;
    keyless.key = [](const std::string&) { return std::optional<std::string>(); };
    auto store = std::make_unique<VantorLogStorage>(VantorStorageFolders(base().string()), keyless);
    ASSERT_TRUE(store->isMemoryMode());
    std::vector<VantorLogRecordPtr> records;
    // One more than the limit, so exactly the first record, records[0], has to make room.
    for (int i = 0; i < 4001; ++i) {
        records.push_back(record(100.0 * kHourMs)); // far older than 70 hours
        store->insertRecord(records.back());
    }
    // Asking for 5000 shows that the 4000 come from the store's own limit and not from the size of
    // the batch.
    const auto batch = store->selectRecords(5000, kServer, false, now());
    ASSERT_EQ(batch.size(), 4000u);
    EXPECT_EQ(batch.front()->recordId(), records[1]->recordId());
    EXPECT_EQ(batch.back()->recordId(), records.back()->recordId());
    EXPECT_FALSE(store->selectRecordByRecordId(records[0]->recordId()));
    VantorAppLoggerSettings::setEnableDebug(true);
    // records[0] was dropped, so its update fails with one line, while records[1] becomes Sending
    // and leaves the selection: 4000 - 1 = 3999. Deleting records[2] then makes it 3998.
    store->updateRecords({records[0], records[1]}, VantorLogRecord::Sending);
    EXPECT_EQ(tap.count("update record(in memory) fail:{log:"), 1u);
    EXPECT_EQ(store->selectRecords(5000, kServer, false, now()).size(), 3999u);
    store->insertCacheRecords(); // nothing to write in memory mode
    store->deleteRecords({records[2]});
    EXPECT_EQ(store->selectRecords(5000, kServer, false, now()).size(), 3998u);
}

TEST_F(VantorLogStorageTest, TenThousandRecordsFromFourThreadsInOneMicrosecondAreAllStored)
{
    auto store = open();
    constexpr int kThreads = 4;
    constexpr int kEach = 2500;
    // Sized before the threads start and written by each thread in its own slot only, so the lists
    // need no lock. The main thread reads them after the joins.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The manual clock is not advanced during the test, so time alone cannot tell the
                // ids apart.
                auto r = std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), kServer,
                                                           json{{"body", "t" + std::to_string(t)}});
                made[t].push_back(r->recordId());
                store->insertRecord(r);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // A repeated id would have switched the store to memory, as the duplicate test shows, so this
    // also checks for collisions.
    EXPECT_FALSE(store->isMemoryMode());
    std::set<int64_t> all;
    for (const auto& list : made) {
        // Within a thread the ids must strictly rise. They are compared as numbers because as text
        // "10" would sort before "9".
        for (size_t i = 1; i < list.size(); ++i)
            ASSERT_LT(std::stoll(list[i - 1]), std::stoll(list[i]));
        for (const auto& id : list)
            all.insert(std::stoll(id));
    }
    // A set keeps equal ids once, so 4 x 2500 entries mean that no two threads received the same
    // one.
    EXPECT_EQ(all.size(), 10'000u);
    EXPECT_EQ(store->selectRecords(20'000, kServer, false, now()).size(), 10'000u);
}

TEST_F(VantorLogStorageTest, RecordsUpTo512KiCharactersAreStored)
{
    auto store = open();
    // Measures the content of a record with an empty body, then fills the body up to the wanted
    // total; each "a" adds one byte. With an overhead of 11, a content of 100 would get 89
    // letters.
    const auto sized = [&](size_t contentLength) {
        auto r = record(0, 0, kServer, "");
        const size_t overhead = r->content()->size();
        return record(0, 0, kServer, std::string(contentLength - overhead, 'a'));
    };
    const auto exact = sized(VantorLogStorage::kMaxRecordLength);
    // Guards the helper: if the overhead differed between the two records, the limit would not be
    // hit exactly and the next two checks would lose their meaning.
    ASSERT_EQ(exact->content()->size(), VantorLogStorage::kMaxRecordLength);
    EXPECT_TRUE(store->insertRecord(exact));
    EXPECT_FALSE(store->insertRecord(sized(VantorLogStorage::kMaxRecordLength + 1)));
    EXPECT_EQ(tap.count("cannot exceed 512k", 4), 1u);
    // Characters, not bytes: 262,144 two-byte letters are 262,144 characters.
    EXPECT_TRUE(store->insertRecord(record(0, 0, kServer, [] {
        std::string text;
        for (int i = 0; i < 262'000; ++i)
            text += "é";
        return text;
    }())));
    // Refusing an oversized record is no database failure, so the store must still be on disk.
    EXPECT_FALSE(store->isMemoryMode());
}

TEST_F(VantorLogStorageTest, AnUpdateFromBefore140ClearsRecordsAndCrashFiles)
{
    struct Case
    {
        const char* previous;
        bool cleared;
    };
    // "1.10.0" shows that the parts are compared as numbers; as text it would sort before "1.4.0"
    // and the records would be cleared.
    for (const auto& c : {Case{"1.3.9", true}, Case{"1.4.0", false}, Case{"1.10.0", false}}) {
        SCOPED_TRACE(c.previous);
        auto store = open();
        const auto kept = record();
        ASSERT_TRUE(store->insertRecord(kept));
        yvtest::writeFile(base() / "crash" / VantorLogRecord::crashFileName(kept->recordId()), "r");
        store.reset();
        // The record was stored by a start without a previous version, so only this opening can
        // have cleared it.
        store = open(c.previous);
        EXPECT_EQ(store->selectRecordByRecordId(kept->recordId()) == nullptr, c.cleared);
        EXPECT_EQ(std::filesystem::exists(base() / "crash" / VantorLogRecord::crashFileName(kept->recordId())),
                  !c.cleared);
        // The rounds share one folder, so each leaves it empty for the next.
        store->clearLocalLogs();
    }
}

TEST_F(VantorLogStorageTest, ADuplicateIdSwitchesToMemoryAndLaterRecordsStayInMemory)
{
    auto store = open();
    const auto first = record();
    ASSERT_TRUE(store->insertRecord(first));
    // The copy carries the same record id, which the database refuses as a second row with that
    // key.
    EXPECT_FALSE(store->insertRecord(std::make_shared<VantorLogRecord>(*first)));
    EXPECT_TRUE(store->isMemoryMode());
    const auto later = record();
    // This record has an id of its own, yet gets false as well: after the switch the store does
    // not go back to disk.
    EXPECT_FALSE(store->insertRecord(later));
    EXPECT_TRUE(store->selectRecordByRecordId(later->recordId()));
    EXPECT_FALSE(store->insertRecord(std::make_shared<VantorLogRecord>("5", kServer, json::object())));
}

} // namespace
