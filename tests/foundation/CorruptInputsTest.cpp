/*
 * Feeds damaged files and out-of-range values to the user defaults, the preferences and the date
 * readers, and checks that each answers with a default or with no value instead of failing. The
 * damaged defaults are read in child processes, so every shape meets a first read, and the parent
 * then inspects what the child left on disk. The number and date tests run in the test process
 * itself. Larger inputs come from a folder of prepared files.
 */
#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/files/PropertyList.h"
#include "platform/files/SettingsFile.h"
#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
namespace Key = YVPreferencesKey;

namespace {

const fs::path kCorruptInputs = YV_CORRUPT_INPUTS_DIR;

std::string fixture(const char* name)
{
    return yvtest::readFile(kCorruptInputs / name);
}

} // namespace

// The first read of a corrupt user-defaults file logs; the log line finds its folder through the user id in
// the same defaults. Each shape is read in a fresh process through the program's own log set-up.
TEST(CorruptInputsTest, CorruptUserDefaultsReadAsDefaultsThroughTheRealLogPath)
{
    yvtest::TestHome home;
    const std::string path = YVUserDefaults::path();
    fs::create_directories(fs::path(path).parent_path());
    // A sound file with a user id in it, whose first half serves as the truncated shape below.
    const std::string sound = platform::plist::toXml({{Key::UserIDNum, "1001"}});
    const std::string shapes[] = {sound.substr(0, sound.size() / 2), "hello", fixture("user-defaults-root-array.plist"),
                                  fixture("binary-key-with-nul.plist")};
    for (const std::string& bad : shapes) {
        // Each round overwrites the empty defaults that the round before left at this path.
        yvtest::writeFile(path, bad);
        const pid_t child = yvtest::startChildProcess([] {
            return !YVPreferences::getUserIDNum() && YVUserDefaults::objectForKey("anything").is_null() &&
                   YVPreferences::newPersonalLogDirectory().empty();
        });
        // The bound turns a child that hangs, for example while logging its own read error, into a
        // failure after ten seconds.
        EXPECT_TRUE(yvtest::waitChildProcess(child, std::chrono::seconds(10))) << bad.substr(0, 40);
        // The damaged bytes must survive unchanged in the copy, while the original path holds a
        // readable, empty dictionary again.
        EXPECT_EQ(yvtest::readFile(platform::SettingsFile::corruptCopyPath(path)), bad);
        nlohmann::json replaced;
        EXPECT_TRUE(platform::plist::readFile(path, replaced));
        EXPECT_EQ(replaced, nlohmann::json::object());
    }
}

TEST(CorruptInputsTest, ARealOutsideTheIntegerRangeIsNoValue)
{
    yvtest::TestHome home;
    const std::string path = YVUserDefaults::path();
    fs::create_directories(fs::path(path).parent_path());
    yvtest::writeFile(path, fixture("real-1e300.plist"));
    // The same stored 1e300 is 0 as an integer but keeps its full value as a double.
    EXPECT_EQ(YVUserDefaults::integerForKey("n"), 0);
    EXPECT_EQ(YVUserDefaults::doubleForKey("n"), 1e300);

    // This is 2^63, one more than the largest int64_t, so it has no integer value, whereas its
    // negative is exactly the smallest one and is accepted. Fractions are cut towards zero, so
    // -2.9 gives -2, and the text "12" is not converted.
    const double twoTo63 = 9223372036854775808.0;
    const std::pair<nlohmann::json, std::optional<int64_t>> cases[] = {
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {twoTo63, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<uint64_t>::max(), std::nullopt},
        {-twoTo63, std::numeric_limits<int64_t>::min()},
        {-2.9, -2},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
        {uint64_t{42}, 42},
        {"12", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(YVUserDefaults::integerValue(value), expected) << value.dump();

    // The log directory is empty without a user id, as the first test expects, so the id must be
    // set before the folder is created.
    YVPreferences::setUserIDNum("1001");
    fs::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setUserConfigForKey(Key::StorageSenseTimeKey, 1e300);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 0);
    YVPreferences::setUserConfigForKey(Key::StorageSenseTimeKey, 30.0);
    EXPECT_EQ(YVPreferences::storageSenseTime(), 30);
}

TEST(CorruptInputsTest, DateTextsOutsideTheClockRangeAreNoDate)
{
    const YVDateFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ", YVDateFormatter::kPOSIXLocale,
                                    YVDateFormatter::TimeZone::defaultZone());
    for (const char* name : {"date-year-202.txt", "date-overflow-2.txt"}) {
        std::string text = fixture(name);
        // Line ends are stripped so that the text is refused for its date and not for a trailing
        // newline.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        EXPECT_EQ(formatter.dateFromString(text), std::nullopt) << text;
        EXPECT_EQ(YVStringAdditions::stringToTimestamp(text), 0) << text;
    }
    for (const char* text : {"1600-01-01T00:00:00+00:00", "2300-01-01T00:00:00+00:00", "9999-12-31T23:59:59+00:00"})
        EXPECT_EQ(formatter.dateFromString(text), std::nullopt) << text;
    // Inside the range, dates still read.
    EXPECT_EQ(YVStringAdditions::stringToTimestamp("2024-05-06T07:08:09+09:00"), 1714946889);
    // Times before 1970 come out negative. The year 1700 is accepted and 1600 is not, so the lower
    // limit lies between them.
    EXPECT_EQ(YVStringAdditions::stringToTimestamp("1700-01-01T00:00:00+00:00"), -8520336000);
}
