/*
 * Checks the conversion between instants and date text, day and month arithmetic, version and
 * case-blind comparison, and the process list. The date tests run in a fixture that swaps ICU's
 * process-wide default time zone, so their expected values do not depend on the machine. Instants
 * are built in UTC and compared with text or seconds worked out by hand. A test has to select its
 * zone before it formats or parses local time, because those results follow the zone in force at
 * the call.
 */
#include "app/foundation/YVDateAdditions.h"
#include "app/foundation/YVPublicMethod.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/timezone.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono;
using D = YVDateAdditions;

constexpr sys_seconds utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

std::int64_t secondsOf(sys_seconds t)
{
    return t.time_since_epoch().count();
}

// Runs each test in a chosen default time zone and restores the machine's afterwards.
class YVDateAdditionsInZone : public ::testing::Test
{
protected:
    // adoptDefault() takes ownership of the zone, hence release() and not get(), which would lead
    // to a second delete by the unique_ptr.
    void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }
    void use(const char* id) { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id)); }

private:
    // Captured while the fixture is constructed, before a test body can call use(), so it holds
    // the machine's own zone.
    std::unique_ptr<icu::TimeZone> saved_{icu::TimeZone::createDefault()};
};

} // namespace

TEST_F(YVDateAdditionsInZone, FixedGMTPlus9TextIgnoresTheMachineZone)
{
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Asia/Tokyo"}) {
        use(zone);
        EXPECT_EQ(D::ISO8601CapticalString(utc(2024, 1, 1)), "2024-01-01T09:00:00+09:00") << zone;
        EXPECT_EQ(D::dateFromISO8601CapticalString("2024-01-01T09:00:00"), utc(2024, 1, 1)) << zone;
        EXPECT_EQ(D::ISO8601DateFormatterGMT().stringFromDate(utc(2024, 1, 1)), "2024-01-01T00:00:00Z") << zone;
    }
    // The text the formatter above writes cannot be read back here: with its offset at the end it
    // yields no date.
    EXPECT_EQ(D::dateFromISO8601CapticalString("2024-01-01T09:00:00+09:00"), std::nullopt);
}

TEST_F(YVDateAdditionsInZone, FormattersOfTheDefaultZone)
{
    use("America/New_York");
    // New York is five hours behind UTC in winter, so this instant falls on the previous day
    // there, and using UTC by mistake would change year, month and day alike.
    const auto moment = utc(2024, 1, 1);
    EXPECT_EQ(D::ISO8601DateFormatterLOC().stringFromDate(moment), "2023-12-31T19:00:00");
    EXPECT_EQ(D::ISO8601DateFormatterSTZ().stringFromDate(moment), "2023-12-31T19:00:00-0500");
    EXPECT_EQ(D::ISO8601DateFormatterTimeZone().stringFromDate(moment), "2023-12-31T19:00:00-05:00");
    EXPECT_EQ(D::displayDescWithStyle(moment, 1), "2023-12-31");
    EXPECT_EQ(D::displayDescWithStyle(moment, 2), "2023-12-31 19:00:00");
    EXPECT_EQ(D::displayDescWithStyle(moment, 3), "12-31");
    EXPECT_EQ(D::displayDesc(moment), "2023-12-31 19:00:00");
    EXPECT_EQ(D::dateWithString("2023-12-31 19:00:00"), moment);
    EXPECT_EQ(D::dateWithString("2023-12-31", 1), utc(2023, 12, 31, 5));
    EXPECT_EQ(D::dateWithString("2023-12-31", 0), std::nullopt);
}

// The kept formatters of a thread: the same one while the default zone stays, a new one after it changed,
// and each thread its own.
TEST_F(YVDateAdditionsInZone, KeptFormattersFollowTheDefaultZone)
{
    const auto moment = utc(2024, 1, 1);
    // Taken before the zone is switched, yet it gives 09:00 once Tokyo is set below: the value
    // stands for whichever default is current and is no snapshot.
    const auto zone = YVDateFormatter::TimeZone::defaultZone();
    use("America/New_York");
    const auto* first = &YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, zone);
    EXPECT_EQ(first, &YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, zone));
    EXPECT_EQ(D::displayDescWithStyle(moment, 2), "2023-12-31 19:00:00");
    use("Asia/Tokyo");
    EXPECT_EQ(YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, zone).stringFromDate(moment), "09:00");
    EXPECT_EQ(D::displayDescWithStyle(moment, 2), "2024-01-01 09:00:00");
    EXPECT_EQ(D::dateWithString("2024-01-01 09:00:00"), moment);
    // The same pattern and locale with a fixed zone must not reuse the default zone's formatter,
    // which would print 09:00.
    EXPECT_EQ(YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, YVDateFormatter::TimeZone::fixedOffset(0))
                  .stringFromDate(moment),
              "00:00");

    const YVDateFormatter* other = nullptr;
    // join() makes the write to other visible before the comparison. The pointer is compared but
    // not dereferenced, as its formatter belongs to a thread that has ended.
    std::thread([&] { other = &YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, zone); }).join();
    EXPECT_NE(other, &YVDateFormatter::cached("HH:mm", YVDateFormatter::kPOSIXLocale, zone));
}

TEST_F(YVDateAdditionsInZone, ISO8601ParsingWithOffsets)
{
    use("Asia/Kolkata");
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05Z"), utc(2024, 1, 2, 3, 4, 5));
    // An offset ahead of UTC is subtracted, so 03:04:05 becomes 18:04:05 of the day before; the
    // -05:30 case below is added instead and gives 08:34:05.
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05+09:00"), utc(2024, 1, 1, 18, 4, 5));
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05+0900"), utc(2024, 1, 1, 18, 4, 5));
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05-05:30"), utc(2024, 1, 2, 8, 34, 5));
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05"), std::nullopt);
    EXPECT_EQ(D::dateFromISO8601("2024-01-02T03:04:05+09:00 and more"), std::nullopt);
    EXPECT_EQ(D::dateFromISO8601("yesterday"), std::nullopt);
    EXPECT_EQ(D::dateFromISO8601(""), std::nullopt);
}

TEST_F(YVDateAdditionsInZone, DayAndMonthArithmetic)
{
    use("America/New_York");
    const std::int64_t t = secondsOf(utc(2024, 1, 31, 17)); // 12:00 on 31 January in New York
    EXPECT_EQ(D::timeAfterNDays(1, t), t + 86400);
    EXPECT_EQ(D::timeAfterNDays(-31, t), secondsOf(utc(2023, 12, 31, 17)));
    // Sums beyond the 64-bit range keep the time.
    const auto most = std::numeric_limits<std::int64_t>::max();
    const auto least = std::numeric_limits<std::int64_t>::min();
    // One more day would pass the maximum by 86300 seconds, so the time comes back unchanged
    // instead of wrapping.
    EXPECT_EQ(D::timeAfterNDays(1, most - 100), most - 100);
    EXPECT_EQ(D::timeAfterNDays(-1, least + 100), least + 100);
    EXPECT_EQ(D::timeAfterNDays(std::numeric_limits<std::int32_t>::max(), most - 86400), most - 86400);
    EXPECT_EQ(D::timeAfterNDays(30000, t), t + 30000LL * 86400); // beyond the 32-bit product

    EXPECT_EQ(D::timeAfterNMonth(1, t), secondsOf(utc(2024, 2, 29, 17))); // pinned to the leap day
    EXPECT_EQ(D::timeAfterNMonth(13, t), secondsOf(utc(2025, 2, 28, 17)));
    EXPECT_EQ(D::timeAfterNMonth(-2, t), secondsOf(utc(2023, 11, 30, 17)));
    EXPECT_EQ(D::timeAfterNMonth(0, t), t);
    // Across the spring change the local time of day stays 12:00 (16:00 UTC in summer time).
    EXPECT_EQ(D::timeAfterNMonth(1, secondsOf(utc(2024, 2, 15, 17))), secondsOf(utc(2024, 3, 15, 16)));
}

TEST(YVPublicMethod, CompareVersionTable)
{
    struct Case
    {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Runs of digits compare as numbers, so 10 beats 9 and 02 equals 2. Absent trailing components
    // count as zero, so 2.1 equals 2.1.0, while 2.1.0 is below 2.1.0.1. Letters compare without
    // regard to case.
    const Case cases[] = {
        {"3.2.10", "3.2.9", std::strong_ordering::greater},
        {"1.0", "1", std::strong_ordering::equal},
        {"2.1", "2.1.0", std::strong_ordering::equal},
        {"2.10.0", "2.9.9", std::strong_ordering::greater},
        {"2.1.0", "2.1.0.1", std::strong_ordering::less},
        {"1.0.0b", "1.0.0B", std::strong_ordering::equal},
        {"1.0a", "1.0b", std::strong_ordering::less},
        {"1.02", "1.2", std::strong_ordering::equal},
        {"10", "9", std::strong_ordering::greater},
        {"1.beta10", "1.beta9", std::strong_ordering::greater},
        {"", "", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YVPublicMethod::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // 0 <=> expected turns greater into less and leaves equal alone, so each row also checks
        // that swapping the arguments mirrors the result.
        EXPECT_EQ(YVPublicMethod::compareVersion(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
    }
}

TEST(YVPublicMethod, CaseBlindEquality)
{
    EXPECT_TRUE(YVPublicMethod::compareIsEqualWithSource("TeamA", "teama"));
    // The first é is the single code point U+00E9, the second a plain e followed by the combining
    // accent U+0301. Case folding alone would not make them equal; canonical equivalence is needed
    // too.
    EXPECT_TRUE(YVPublicMethod::compareIsEqualWithSource("Caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(YVPublicMethod::compareIsEqualWithSource("TeamA", "TeamB"));
}

TEST(YVPublicMethod, RunningProcessesListsThisProcess)
{
    const auto processes = YVPublicMethod::runningProcesses();
    ASSERT_TRUE(processes.is_array());
    const std::string self = std::to_string(getpid());
    bool found = false;
    for (const auto& process : processes) {
        ASSERT_TRUE(process.at("ProcessName").is_string());
        // The ID is listed as text, so the pid is compared as a string; a JSON string never equals
        // a number.
        if (process.at("ProcessID") == self) {
            EXPECT_EQ(process.at("ProcessName"), "test_foundation");
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(YVPublicMethod::getProcessNameWithPid(getpid()), "test_foundation");
    EXPECT_EQ(YVPublicMethod::getProcessNameWithPid(-1), "");
}
