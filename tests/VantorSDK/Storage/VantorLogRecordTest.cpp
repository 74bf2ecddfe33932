/*
 * Checks the log record and the cache that keeps records ordered by id. A record starts from a
 * dictionary or from stored text and works out the other form when asked. Generated ids are
 * numbers that keep rising, so numeric order is also the order of creation. The cache builds on
 * this: when full, it drops the smallest key first and hands that record to a callback.
 */
#include "VantorSDK/Storage/VantorLogRecord.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Storage/VantorCacheDictionary.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(VantorLogRecordTest, IdsKeepRisingWithAFrozenClockAndAfterTheClockStepsBack)
{
    vantortest::InstalledClock installed;
    // The installed clock does not move by itself, so the time alone would give the same id twice.
    // The generator has to go past its last id, and it must do so even when the clock is set back
    // an hour.
    const auto first = std::stoll(VantorLogRecord::generateRecordId());
    const auto second = std::stoll(VantorLogRecord::generateRecordId());
    EXPECT_GT(second, first);
    installed.clock.setNow(installed.clock.now() - std::chrono::hours(1));
    EXPECT_GT(std::stoll(VantorLogRecord::generateRecordId()), second);
    // Once the clock has passed the last id again, ids are the time in microseconds.
    installed.clock.setNow(std::chrono::system_clock::now() + std::chrono::hours(24));
    // A day ahead of the system time puts the clock above the ids handed out so far, so the id is
    // the bare time again: 1.5 seconds after the epoch would give "1500000".
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(installed.clock.now().time_since_epoch()).count();
    EXPECT_EQ(VantorLogRecord::generateRecordId(), std::to_string(micros));
}

TEST(VantorLogRecordTest, DictionaryAndContentFollowEachOtherLazily)
{
    vantortest::DiagnosticTap tap;
    auto built = VantorLogRecord("42", "https://logs.example.net/_store", json{{"body", "héllo"}, {"n", 0.1}});
    ASSERT_TRUE(built.content());
    // The text is pretty-printed with two spaces, and é is kept as it is, not written as an
    // escape.
    EXPECT_NE(built.content()->find("\n  \"body\": \"héllo\""), std::string::npos) << *built.content();

    // Arguments are id, type, content, log time, server and status. The dictionary is not given
    // and has to be parsed from the content.
    VantorLogRecord read("42", 0, *built.content(), 1.5, "https://logs.example.net/_store", 1);
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.dictionary()["body"], "héllo");
    EXPECT_EQ(read.dictionary()["n"], 0.1);
    EXPECT_TRUE(read == built);

    // An empty dictionary counts as having nothing to log, so neither properties nor content come
    // back.
    VantorLogRecord empty("7", "s", json::object());
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.getProperties());
    EXPECT_FALSE(empty.content());
}

TEST(VantorLogRecordTest, LogIdIsTheMd5OfInstallSessionAndRecordId)
{
    VantorLogRecord record("1700000000000000", "s", json{{VANTOR_INSTALL_ID, "inst"}, {VANTOR_SESSION_ID, "sess"}});
    // md5("inst:sess:1700000000000000")
    EXPECT_EQ(record.logId(), "c40a6725fc8a6b156e46af2b7e7729d1");
    VantorLogRecord bare("5", "s", json{{"body", "x"}});
    // With both attributes missing, the hashed text is "::5". An MD5 in hex has 32 characters
    // whatever the input.
    EXPECT_EQ(bare.logId().size(), 32u); // missing attributes count as empty texts
}

TEST(VantorLogRecordTest, CrashTextsAndFileNames)
{
    yvtest::TempDir dir;
    EXPECT_EQ(VantorLogRecord::getRecordIdFromFileName("crashReport_1700000000000001"), "1700000000000001");
    yvtest::writeFile(dir / VantorLogRecord::crashFileName("99"), "Thread 0 crashed");
    VantorLogRecord crash("99", 1, "{}", 0, "s", 0);
    ASSERT_TRUE(crash.dumpText(dir.path().string()));
    EXPECT_EQ(*crash.dumpText(dir.path().string()), "Thread 0 crashed");
    // Shares id 99 with the crash record, so the file is there; type 0 alone keeps it from being
    // read.
    VantorLogRecord log("99", 0, "{}", 0, "s", 0);
    EXPECT_FALSE(log.dumpText(dir.path().string()));
    // A crash record whose file does not exist gives no text rather than an empty one.
    VantorLogRecord missing("100", 1, "{}", 0, "s", 0);
    EXPECT_FALSE(missing.dumpText(dir.path().string()));
}

TEST(VantorLogRecordTest, DescriptionNamesTheBodyOnlyWhenThereIsOne)
{
    VantorLogRecord withBody("3", "s", json{{"body", "hi"}});
    EXPECT_NE(withBody.description().find(",recordId:3,msg:hi}"), std::string::npos);
    VantorLogRecord withoutBody("4", "s", json{{"k", "v"}});
    EXPECT_EQ(withoutBody.description().find("msg:"), std::string::npos);
    // The body's text must not appear in diagnosticName(), unlike in description().
    EXPECT_EQ(withBody.diagnosticName().find("hi"), std::string::npos);
}

TEST(VantorCacheDictionaryTest, NumericTextOrder)
{
    const VantorNumericTextLess less;
    // Runs of digits compare as numbers. Character by character "1000" would come before "999",
    // and likewise "1.10.0" before "1.4.0", where here 4 is less than 10.
    EXPECT_TRUE(less("999", "1000"));
    EXPECT_FALSE(less("1000", "999"));
    EXPECT_TRUE(less("1.3.9", "1.4.0"));
    EXPECT_TRUE(less("1.4.0", "1.10.0"));
    // Equal keys must give false both ways, or an ordered container could not recognise a key it
    // already holds.
    EXPECT_FALSE(less("1.4.0", "1.4.0"));
    EXPECT_TRUE(less("a2", "a10"));
    EXPECT_TRUE(less("1700000000000000", "1700000000000001"));
}

TEST(VantorCacheDictionaryTest, AFullCacheEvictsTheNumericallySmallestKeyFirst)
{
    std::vector<std::string> evicted;
    VantorCacheDictionary cache(4000, [&](const VantorLogRecordPtr& record) { evicted.push_back(record->recordId()); });
    // The ids run from 999 to 4998, from three digits into four. In plain text order "1000" would
    // be the smallest and be evicted first instead of "999".
    for (int id = 999; id < 999 + 4000; ++id)
        cache.setObject(std::make_shared<VantorLogRecord>(std::to_string(id), "s", json{{"i", id}}),
                        std::to_string(id));
    ASSERT_EQ(cache.count(), 4000u);
    EXPECT_TRUE(evicted.empty());

    // The 4001st key pushes out one record, so the count stays at the capacity; reaching the
    // capacity exactly had evicted nothing.
    cache.setObject(std::make_shared<VantorLogRecord>("5000", "s", json{{"i", 1}}), "5000");
    EXPECT_EQ(evicted, std::vector<std::string>{"999"});
    EXPECT_EQ(cache.count(), 4000u);
    EXPECT_EQ(cache.allValues().front()->recordId(), "1000");
    // Replacing a key of a full cache evicts as well.
    cache.setObject(std::make_shared<VantorLogRecord>("5000", "s", json{{"i", 2}}), "5000");
    EXPECT_EQ(evicted.back(), "1000");

    // Results line up with the keys asked for: the unknown key "1" leaves a null in its place, so
    // callers must check each entry before using it.
    const auto found = cache.objectsForKeys({"1001", "1", "5000"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->recordId(), "1001");
    EXPECT_EQ(found[1], nullptr);
    // The replacement made above is the one found, not the first record stored under 5000.
    EXPECT_EQ(found[2]->dictionary()["i"], 2);
}

} // namespace
