/*
 * Writes lines through the daily encrypted log sink into a temporary folder and reads them back
 * with the test server's private key. The tests cover buffering, recovery from torn records, plain
 * output for unusable keys, the change of file at midnight and the pruning of old day files. A
 * sink must be flushed or destroyed before its file is read, because records wait in a memory
 * buffer. The fixture's clock sets the day in the file name when a sink is built, while each
 * message carries its own time.
 */
#include "app/logging/LogConfig.h"
#include "app/logging/LogRecordScan.h"
#include "app/logging/daily_crypto_file_sink.h"
#include "tests/logging/LogTestSupport.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <filesystem>
#include <set>

namespace {

using namespace yvtest;
namespace fs = std::filesystem;

class DailyCryptoFileSinkTest : public LogClockFixture
{
protected:
    TempDir dir{"yvsink"};
    TestServerKey server = makeTestServerKey();

    // The date fields are filled in by the sink. With the fixture's clock on 5 March 2024 the file
    // is yorvi_20240305.slog.
    std::string pattern() const { return (dir.path() / "yorvi_%Y%m%d.slog").string(); }

    std::shared_ptr<daily_crypto_file_sink> makeSink(const std::string& key, uint16_t maxFiles = 30)
    {
        auto sink = std::make_shared<daily_crypto_file_sink>(pattern(), 0, 0, key, false, maxFiles, clock);
        // Reduces a line to the message and its newline, so the expected texts need no time stamp.
        // The two zeros above put the rotation at midnight.
        sink->set_pattern("%v");
        return sink;
    }

    // Takes the message time apart from the clock, so a test can send lines across midnight
    // without moving the clock. The flush makes the line readable at once.
    static void write(daily_crypto_file_sink& sink, std::string_view text, std::chrono::system_clock::time_point when)
    {
        spdlog::details::log_msg msg(when, spdlog::source_loc{}, "yorvi_log", spdlog::level::info, text);
        sink.log(msg);
        sink.flush();
    }

    std::set<std::string> fileNames() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(DailyCryptoFileSinkTest, RecordsReadBackWithTheServerKey)
{
    auto sink = makeSink(server.publicKeyHex);
    write(*sink, "first line", clock.now());
    write(*sink, "second line", clock.now());
    const SlogContents contents = readSlogFile(dir / "yorvi_20240305.slog", server.privateKey);
    ASSERT_EQ(contents.error, "");
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].line, "first line\n");
    EXPECT_EQ(contents.records[1].line, "second line\n");
    // Same writer, same hour: same key and hour bytes; the sequence stays 0.
    for (const SlogRecord& record : contents.records) {
        // Each record carries the writer's public key. Together with the server's private key it
        // is all a reader needs to decipher that record.
        EXPECT_EQ(record.clientPublicKey, sink->crypt().clientPublicKey());
        EXPECT_EQ(record.startHour, 9);
        EXPECT_EQ(record.endHour, 9);
        EXPECT_EQ(record.sequence, 0);
        EXPECT_EQ(record.endByte, 0);
    }
    // The word occurs in both messages, so finding it in the raw bytes would mean a line was
    // stored readable.
    EXPECT_EQ(readFile(dir / "yorvi_20240305.slog").find("line"), std::string::npos);
}

// Records collect in the file buffer: a line is in the file after a flush or when the sink goes, and a
// run of records larger than the buffer leaves it in whole buffers, every record intact.
TEST_F(DailyCryptoFileSinkTest, RecordsReachTheFileInWholeBuffersAndAtTheEnd)
{
    const fs::path file = dir / "yorvi_20240305.slog";
    // Unlike write(), this does not flush, so the buffer alone decides when bytes reach the file.
    const auto log = [&](daily_crypto_file_sink& sink, std::string_view text) {
        sink.log(spdlog::details::log_msg(clock.now(), spdlog::source_loc{}, "yorvi_log", spdlog::level::info, text));
    };
    auto sink = makeSink(server.publicKeyHex);
    log(*sink, "buffered");
    // The file already exists, though empty: the sink opens it when it is built, and file_size
    // would throw otherwise.
    EXPECT_EQ(fs::file_size(file), 0u);
    sink->flush();
    EXPECT_EQ(readSlogLines(file, server.privateKey), std::vector<std::string>{"buffered\n"});
    // The flush pushed out a partly filled buffer, so whole buffers can only be counted from this
    // size on.
    const auto flushed = fs::file_size(file);

    // Lines that compress to about half: 200 records of some 700 bytes pass the 64 KiB buffer twice.
    std::vector<std::string> expected{"buffered\n"};
    // A line holds at most 160 times 8 hex digits, or 1280 characters. The arithmetic is unsigned
    // and may wrap, which is well defined and gives the same text in every run.
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int j = 0; j < 160; ++j)
            text += fmt::format("{:x}", (i * 7919u + j * 104729u) * 2654435761u);
        log(*sink, text);
        expected.push_back(text + "\n");
    }
    log(*sink, "last");
    expected.push_back("last\n");
    const auto written = fs::file_size(file) - flushed;
    EXPECT_GT(written, 0u);
    // What did not fill a buffer, including "last", is still in memory, so the growth is a
    // multiple of 65536 bytes.
    EXPECT_EQ(written % (64 * 1024), 0u);
    // This is the only reference, so the sink is destroyed here and the rest of the buffer goes to
    // the file.
    sink.reset();
    EXPECT_EQ(readSlogLines(file, server.privateKey), expected);
}

// A run killed in the middle of a record leaves it torn at the end of the day file: the next run's sink cuts
// it off before it appends, and a reader that meets a tear another writer left in the middle skips it and goes
// on, so no line after it is lost.
TEST_F(DailyCryptoFileSinkTest, ATornRecordLosesNothingAfterIt)
{
    const fs::path file = dir / "yorvi_20240305.slog";
    {
        auto sink = makeSink(server.publicKeyHex);
        write(*sink, "before the kill", clock.now());
        write(*sink, "torn by the kill", clock.now());
    }
    const std::string whole = readFile(file);
    // Measures the record that starts at offset 0. As it starts there, its end offset is also its
    // length, and the substring is exactly the first record.
    const std::string first = whole.substr(0, LogRecordScan::overBytes(whole).recordAt(0));
    // The three tears leave only the first byte, a cut inside the 73-byte header, and all but the
    // last byte of the second record.
    for (const size_t kept : {size_t{1}, size_t{40}, whole.size() - first.size() - 1}) {
        SCOPED_TRACE(kept);
        writeFile(file, whole.substr(0, first.size() + kept));
        {
            auto sink = makeSink(server.publicKeyHex);
            write(*sink, "next run", clock.now());
        }
        const SlogContents contents = readSlogFile(file, server.privateKey);
        // No error means that the torn bytes were removed before the append. Had they stayed, the
        // reader would report their offset, as it does further down.
        EXPECT_EQ(contents.error, "") << "at offset " << contents.errorOffset;
        EXPECT_EQ(readSlogLines(file, server.privateKey),
                  (std::vector<std::string>{"before the kill\n", "next run\n"}));
    }

    // A file an earlier writer left torn in its middle: the next run appends after its whole last record.
    const std::string tornInTheMiddle = first + whole.substr(first.size(), 50) + first;
    writeFile(file, tornInTheMiddle);
    const SlogContents contents = readSlogFile(file, server.privateKey);
    EXPECT_EQ(contents.errorOffset, first.size());
    EXPECT_EQ(contents.skippedBytes, 50u);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[1].line, "before the kill\n");
    {
        auto sink = makeSink(server.publicKeyHex);
        write(*sink, "next run", clock.now());
    }
    // The sink adds to the file without touching the older bytes, so the reader goes on skipping
    // the same 50.
    EXPECT_EQ(readFile(file).substr(0, tornInTheMiddle.size()), tornInTheMiddle);
    const SlogContents appended = readSlogFile(file, server.privateKey);
    EXPECT_EQ(appended.skippedBytes, 50u);
    ASSERT_EQ(appended.records.size(), 3u);
    EXPECT_EQ(appended.records[2].line, "next run\n");
}

// A record longer than the stretch at the end of the file that a start looks at first (64 KiB): whole, it is
// kept; torn, it is cut, found by the walk from the start.
TEST_F(DailyCryptoFileSinkTest, ALongLastRecordIsKeptWholeAndCutTorn)
{
    const fs::path file = dir / "yorvi_20240305.slog";
    std::string longLine;
    // Adds 8 digits a turn and stops at 307200 characters. The scattered hex digits keep the
    // compressed record large, which the assertion below makes sure of.
    for (std::uint32_t i = 0; longLine.size() < 300 * 1024; ++i)
        longLine += fmt::format("{:08x}", i * 2654435761u);
    {
        auto sink = makeSink(server.publicKeyHex);
        write(*sink, "short", clock.now());
        write(*sink, longLine, clock.now());
    }
    const std::string whole = readFile(file);
    const std::size_t firstSize = LogRecordScan::overBytes(whole).recordAt(0);
    ASSERT_GT(whole.size() - firstSize, 64u * 1024u);
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn);
        // The torn case loses one byte only, so all the rest of the long record still looks
        // plausible.
        writeFile(file, torn ? whole.substr(0, whole.size() - 1) : whole);
        {
            auto sink = makeSink(server.publicKeyHex);
            write(*sink, "next run", clock.now());
        }
        const auto expected = torn ? std::vector<std::string>{"short\n", "next run\n"}
                                   : std::vector<std::string>{"short\n", longLine + "\n", "next run\n"};
        EXPECT_EQ(readSlogLines(file, server.privateKey), expected);
        // Zero in the torn case too: the damaged record was cut off, not left for the reader to
        // step over.
        EXPECT_EQ(readSlogFile(file, server.privateKey).skippedBytes, 0u);
    }
}

TEST_F(DailyCryptoFileSinkTest, InvalidKeyWritesPlainLines)
{
    // The first key is one digit short. The second has the right form but is no point on the
    // curve, so it fails at a later test of the key.
    for (const std::string& key : {server.publicKeyHex.substr(0, 127), std::string(kOffCurveServerKey)}) {
        // Without this the second key would append to the first one's file. On the first pass
        // there is nothing to remove, which is no error.
        fs::remove(dir / "yorvi_20240305.slog");
        auto sink = makeSink(key);
        EXPECT_FALSE(sink->isEncrypting());
        write(*sink, "plain line", clock.now());
        EXPECT_EQ(readFile(dir / "yorvi_20240305.slog"), "plain line\n");
    }
}

TEST_F(DailyCryptoFileSinkTest, RotatesExactlyAtTheRotationInstant)
{
    clock.setNow(utcTime(2024, 3, 5, 23, 59, 59));
    auto sink = makeSink(server.publicKeyHex);
    // One millisecond before midnight still belongs to the old day, while the line at exactly
    // midnight opens the new file. The clock stays at 23:59:59 throughout, so the message times
    // cause the rotation.
    write(*sink, "before", utcTime(2024, 3, 6) - std::chrono::milliseconds(1));
    EXPECT_EQ(fileNames(), (std::set<std::string>{"yorvi_20240305.slog"}));
    write(*sink, "at midnight", utcTime(2024, 3, 6));
    write(*sink, "after", utcTime(2024, 3, 6, 0, 0, 1));
    EXPECT_EQ(readSlogLines(dir / "yorvi_20240305.slog", server.privateKey), std::vector<std::string>{"before\n"});
    EXPECT_EQ(readSlogLines(dir / "yorvi_20240306.slog", server.privateKey),
              (std::vector<std::string>{"at midnight\n", "after\n"}));
    EXPECT_EQ(fs::path(sink->filename()).filename(), "yorvi_20240306.slog");
}

TEST_F(DailyCryptoFileSinkTest, KeepsTheNewestThirtyDayFiles)
{
    // 35 day files ending today, and files the pruning must not touch.
    const auto firstDay = utcTime(2024, 2, 1);
    std::vector<std::string> dayFiles;
    for (int i = 0; i < 35; ++i) {
        const std::time_t day = std::chrono::system_clock::to_time_t(firstDay + std::chrono::hours(24 * i));
        std::tm date{};
        gmtime_r(&day, &date);
        dayFiles.push_back(
            fmt::format("yorvi_{:04}{:02}{:02}.slog", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday));
        writeFile(dir / dayFiles.back(), "old");
    }
    // 2024 is a leap year: index 28 is 29 February, index 29 is 1 March, and index 34 is 6 March.
    ASSERT_EQ(dayFiles.back(), "yorvi_20240306.slog");
    // The first name has only seven digits for its date, so it does not count as a day file
    // despite the prefix.
    for (const char* other : {"yorvi_2024030.slog", "notes.txt", "2024-01-01.log"})
        writeFile(dir / other, "keep");
    clock.setNow(utcTime(2024, 3, 6, 8));

    // Building the sink is enough to prune; no line is written in this test.
    auto sink = makeSink(server.publicKeyHex);

    // Of the 35 files the five oldest go, 1 to 5 February. Today's file is one of the 30 that
    // stay.
    std::set<std::string> expected(dayFiles.begin() + 5, dayFiles.end());
    expected.insert({"yorvi_2024030.slog", "notes.txt", "2024-01-01.log"});
    EXPECT_EQ(fileNames(), expected);
}

TEST_F(DailyCryptoFileSinkTest, DateFieldsApplyToTheFileNameOnly)
{
    // The percent sign in the folder name has to survive literally. The folder does not exist yet,
    // so the sink also has to create it.
    const fs::path folder = dir / "logs%Y";
    auto sink = std::make_shared<daily_crypto_file_sink>((folder / "yorvi_%Y%m%d.slog").string(), 0, 0,
                                                         server.publicKeyHex, false, 30, clock);
    EXPECT_TRUE(fs::exists(folder / "yorvi_20240305.slog"));
}

TEST_F(DailyCryptoFileSinkTest, RejectsAnInvalidRotationTime)
{
    // Each pair is one step outside the range of hours 0 to 23 or minutes 0 to 59, with the other
    // value valid.
    for (const auto& [hour, minute] : {std::pair{24, 0}, {-1, 0}, {0, 60}, {0, -1}}) {
        try {
            daily_crypto_file_sink sink(pattern(), hour, minute, server.publicKeyHex, false, 30, clock);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << hour << ":" << minute << " accepted";
        } catch (const spdlog::spdlog_ex& error) {
            EXPECT_STREQ(error.what(), "daily_file_sink: Invalid rotation time in ctor");
        }
    }
}

} // namespace
