// The application's string tables as its programs install them: every closed list of keys the code shows
// reads as text, and a key that two tables hold reads the same in both.
#include "app/shell/YVStringTables.h"
#include "app/database/YVFailItemInfo.h"
#include "app/finder/channel/BadgeHelper.h"
#include "platform/core/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The fixture installs the application's tables before each test and uninstalls them after it, so
// no test leaves entries behind for the next. The checks then go two ways: through the lookup,
// from fail codes and badge statuses to the text shown, and straight over the raw tables,
// comparing keys they share. The plural test puts a table of its own on top and takes it out
// itself, since the fixture removes only the application's.
class StringTables : public ::testing::Test
{
protected:
    StringTables() { YVStringTables::installApplicationTables(); }
    ~StringTables() override
    {
        for (const auto* table : YVStringTables::applicationTables())
            platform::LocalizedStrings::uninstall(*table);
    }
};

TEST_F(StringTables, EveryFailedItemsProblemAndEveryBadgeLabelReadsAsText)
{
    for (std::int64_t code = 1; code <= kYVSyncFailCodeLast; ++code) {
        for (const std::int64_t job : {0, 2}) {
            const auto message = YVFailItemInfo::getMsgFromCode(static_cast<YVSyncFailCode>(code), job);
            // A code without a message is skipped, not failed.
            if (!message)
                continue;
            // A message that is itself a key means the text was not found and the key came through
            // in its place.
            EXPECT_FALSE(platform::LocalizedStrings::find(*message)) << "code " << code << " shows its key " << *message;
            EXPECT_FALSE(message->empty()) << code;
        }
    }
    for (const std::uint16_t status : BadgeHelper::registeredStatuses()) {
        const std::string key = BadgeHelper::labelKeyWith(status);
        if (!key.empty()) {
            EXPECT_FALSE(BadgeHelper::labelWith(status).empty()) << status << " " << key;
        }
    }
}

TEST_F(StringTables, AKeyOfSeveralTablesReadsTheSameInEach)
{
    std::map<std::string_view, std::string_view> seen;
    for (const auto* table : YVStringTables::applicationTables()) {
        for (const auto& [key, text] : *table) {
            // emplace keeps the first text seen, so a repeated key is compared with the earliest
            // table that holds it.
            const auto [at, added] = seen.emplace(key, text);
            EXPECT_TRUE(added || at->second == text) << key << ": \"" << at->second << "\" and \"" << text << "\"";
        }
    }
}

TEST_F(StringTables, ACountOfOneReadsItsOwnForm)
{
    static const platform::LocalizedStrings::Table counts{{"test_days", "%@ days"}, {"test_days#one", "%@ day"}};
    platform::LocalizedStrings::install(counts);
    // Only 1 takes the "#one" entry; 0 and 14 use the plain key.
    EXPECT_EQ(platform::LocalizedStrings::plural("test_days", 1), "1 day");
    EXPECT_EQ(platform::LocalizedStrings::plural("test_days", 14), "14 days");
    EXPECT_EQ(platform::LocalizedStrings::plural("test_days", 0), "0 days");
    platform::LocalizedStrings::uninstall(counts);
}

} // namespace
