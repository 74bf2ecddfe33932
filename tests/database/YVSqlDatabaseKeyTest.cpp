// Keying a connection: an existing file gets the key derived here, given raw; it must be the key SQLCipher
// derives from the passphrase itself, so files written either way read back either way.

#include "app/database/YVSqlDatabase.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dbtest;

namespace {

// How a connection is keyed: through setKey, or with the passphrase handed to SQLCipher's own
// derivation (its key pragma, which setKey does not see).
enum class Keying { SetKey, Passphrase };

const char* nameOf(Keying keying)
{
    return keying == Keying::SetKey ? "setKey" : "passphrase";
}

// A keyed connection in the database's own format, nothing read yet. `passphrase` holds no double quote.
std::unique_ptr<YVSqlDatabase> keyed(const fs::path& path, Keying keying, const std::string& passphrase = kKey)
{
    auto db = std::make_unique<YVSqlDatabase>(path.string());
    EXPECT_TRUE(db->open());
    if (keying == Keying::SetKey)
        EXPECT_TRUE(db->setKey(passphrase));
    else
        EXPECT_TRUE(db->execute("PRAGMA key = \"" + passphrase + "\""));
    EXPECT_TRUE(db->execute("PRAGMA cipher_page_size = 1024"));
    return db;
}

std::vector<std::string> readNames(YVSqlDatabase& db)
{
    std::vector<std::string> names;
    auto statement = db.prepare("SELECT name FROM t ORDER BY rowid");
    while (statement.valid() && statement.step() == YVSqlStatement::Step::Row)
        names.push_back(statement.columnText(0));
    return names;
}

void insertName(YVSqlDatabase& db, const std::string& name)
{
    auto statement = db.prepare("INSERT INTO t (name) VALUES (?)");
    ASSERT_TRUE(statement.valid());
    statement.bind(1, name);
    ASSERT_TRUE(statement.run()) << db.lastErrorMessage();
}

// What the first read of a keyed connection answers: its result code and message (0 when it read).
std::pair<int, std::string> firstRead(YVSqlDatabase& db)
{
    int64_t count = 0;
    if (db.queryInt("SELECT count(*) FROM sqlite_master", count))
        return {0, ""};
    return {db.lastErrorCode(), db.lastErrorMessage()};
}

class SqlDatabaseKey : public ::testing::Test
{
protected:
    yvtest::TempDir dir{"yvsqlkey"};
    fs::path path = dir / "k.db";
};

} // namespace

// Every order of keyings: the file is made by the first, each keying adds a row, and every keying reads
// all rows back, in the database's write-ahead log mode as the program runs it.
TEST_F(SqlDatabaseKey, FilesWrittenEitherWayReadBackEitherWay)
{
    const std::vector<std::vector<Keying>> orders = {
        {Keying::Passphrase, Keying::SetKey, Keying::Passphrase},
        {Keying::SetKey, Keying::SetKey, Keying::Passphrase},
        {Keying::SetKey, Keying::Passphrase, Keying::SetKey},
        {Keying::Passphrase, Keying::Passphrase, Keying::SetKey},
    };
    for (const auto& order : orders) {
        fs::remove(path);
        std::vector<std::string> written;
        for (const Keying keying : order) {
            auto db = keyed(path, keying);
            ASSERT_TRUE(db->execute("PRAGMA journal_mode = WAL"));
            ASSERT_TRUE(db->execute("CREATE TABLE IF NOT EXISTS t (name TEXT)")) << db->lastErrorMessage();
            written.push_back(std::string(nameOf(keying)) + " " + std::to_string(written.size()));
            insertName(*db, written.back());
            for (const Keying reader : {Keying::SetKey, Keying::Passphrase}) {
                auto other = keyed(path, reader);
                EXPECT_EQ(readNames(*other), written) << nameOf(keying) << " then " << nameOf(reader);
            }
            ASSERT_TRUE(db->checkpointTruncate());
        }
        EXPECT_FALSE(readableWithoutKey(path));
    }
}

// SQLCipher derives again from what it was given when the iteration count changes: a passphrase then gives
// another key, a raw key the same. So setKey gives an existing file the raw key, a new one the passphrase.
TEST_F(SqlDatabaseKey, AnExistingFileIsGivenTheDerivedKeyANewOneThePassphrase)
{
    {
        auto created = keyed(path, Keying::SetKey);
        ASSERT_TRUE(created->execute("PRAGMA kdf_iter = 4000"));
        ASSERT_TRUE(created->execute("CREATE TABLE t (name TEXT)"));
        insertName(*created, "at 4000");
    }
    // Made with the passphrase at 4,000 iterations: the default count reads nothing, 4,000 reads it.
    EXPECT_NE(firstRead(*keyed(path, Keying::SetKey)).first, 0);
    auto passphrase = keyed(path, Keying::Passphrase);
    ASSERT_TRUE(passphrase->execute("PRAGMA kdf_iter = 4000"));
    EXPECT_EQ(readNames(*passphrase), std::vector<std::string>{"at 4000"});

    fs::remove(path);
    keyed(path, Keying::Passphrase)->execute("CREATE TABLE t (name TEXT)");
    for (const Keying keying : {Keying::SetKey, Keying::Passphrase}) {
        auto db = keyed(path, keying);
        ASSERT_TRUE(db->execute("PRAGMA kdf_iter = 4000"));
        EXPECT_EQ(firstRead(*db).first == 0, keying == Keying::SetKey) << nameOf(keying);
    }
}

// A wrong passphrase, a header too short to hold a salt, a header of garbage and a plain database: setKey
// answers as SQLCipher does with the passphrase, at the first read, and leaves the file as it was.
TEST_F(SqlDatabaseKey, BadKeysAndHeadersFailAsWithThePassphrase)
{
    enum class Setup { KeyedDatabase, PlainDatabase, Bytes };
    struct Case
    {
        const char* name;
        Setup setup;
        std::string bytes;
        std::string passphrase;
        int firstReadCode;
    };
    const std::vector<Case> cases = {
        {"wrong passphrase", Setup::KeyedDatabase, "", "another key", SQLITE_NOTADB},
        {"empty file", Setup::Bytes, "", kKey, SQLITE_OK},
        {"short header", Setup::Bytes, std::string(10, 'h'), kKey, SQLITE_NOTADB},
        {"salt and no page", Setup::Bytes, std::string(16, 's'), kKey, SQLITE_NOTADB},
        {"garbage", Setup::Bytes, std::string(4096, 'x'), kKey, SQLITE_NOTADB},
        {"plain database", Setup::PlainDatabase, "", kKey, SQLITE_NOTADB},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        if (c.setup == Setup::KeyedDatabase)
            keyed(path, Keying::Passphrase)->execute("CREATE TABLE t (name TEXT)");
        else if (c.setup == Setup::PlainDatabase)
            makePlainDatabase(path, {"CREATE TABLE t (name TEXT)"});
        else
            yvtest::writeFile(path, c.bytes);
        const std::string before = rawBytes(path);
        std::vector<std::pair<int, std::string>> answers;
        for (const Keying keying : {Keying::SetKey, Keying::Passphrase}) {
            auto db = keyed(path, keying, c.passphrase);
            answers.push_back(firstRead(*db));
            db.reset();
            EXPECT_EQ(rawBytes(path), before) << c.name << ", " << nameOf(keying);
        }
        EXPECT_EQ(answers[0], answers[1]) << c.name;
        EXPECT_EQ(answers[0].first, c.firstReadCode) << c.name << ": " << answers[0].second;
    }
}

// A passphrase already in the raw-key form is SQLCipher's key as it stands, not a passphrase to derive from.
TEST_F(SqlDatabaseKey, ARawKeyIsGivenAsItIs)
{
    const std::string raw = "x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff'";
    {
        auto created = keyed(path, Keying::Passphrase, raw);
        ASSERT_TRUE(created->execute("CREATE TABLE t (name TEXT)"));
        insertName(*created, "raw");
    }
    EXPECT_EQ(readNames(*keyed(path, Keying::SetKey, raw)), std::vector<std::string>{"raw"});
    EXPECT_NE(firstRead(*keyed(path, Keying::SetKey)).first, 0);
}

// A connection without a file (in memory) is keyed with the passphrase and works.
TEST_F(SqlDatabaseKey, AConnectionInMemoryIsKeyedWithThePassphrase)
{
    YVSqlDatabase db(":memory:");
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.setKey(kKey));
    ASSERT_TRUE(db.execute("CREATE TABLE t (name TEXT)"));
    insertName(db, "memory");
    EXPECT_EQ(readNames(db), std::vector<std::string>{"memory"});
}
