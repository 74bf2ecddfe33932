/*
 * Checks the rules for configuration values and follows log records from the logger into the store
 * and on to a collector. The fixture's loggers share one store, which the tests read back under
 * the formatted server address. Storing is finished only after waitUntilStored, so each test calls
 * it before reading or flushing. The last test adds a flush timer that takes the records out of
 * the store and sends them to a local service. The loopback and debug switches are static
 * settings, shared beyond a single test.
 */
#include "VantorSDK/Logger/VantorRecordLogger.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorFlushTimer.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace {

using nlohmann::json;

// Attribute keys: an ASCII letter, then letters, digits, '-' and '_', as the rule's regular expression says;
// every byte at the first and at a later place, and a few whole keys.
TEST(VantorConfigurationTest, AttributeKeysFollowTheKeyRule)
{
    // The anchors tie the search to both ends of the key, so "a.b" cannot pass on its letters
    // alone. The hyphen after 0-9 stands for itself, as that range is already complete.
    const std::regex rule("^[a-zA-Z][a-zA-Z0-9-_]*$");
    // The counter is an int because a char could not reach 256. The strings are built from the
    // character itself, so byte 0 is a real part of the key and does not end it. A hyphen, for
    // example, fails alone but passes in "k-" and "k-z".
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        for (const std::string& key : {std::string(1, c), std::string("k") + c, std::string("k") + c + "z"})
            EXPECT_EQ(VantorConfiguration::isValidKey(key), std::regex_search(key, rule)) << "byte " << byte;
    }
    for (const char* key : {"", "userId", "a-b_c9", "9lives", "-a", "_a", "a.b", "a b", "caf\xc3\xa9"})
        EXPECT_EQ(VantorConfiguration::isValidKey(key), std::regex_search(std::string(key), rule)) << key;
}

TEST(VantorConfigurationTest, ServerAddressRule)
{
    vantortest::DiagnosticTap tap;
    struct Case
    {
        const char* given;
        bool allowLoopback;
        const char* expected;
    };
    // A bare host gets the https scheme and the "/_store" ending, and a trailing slash is not
    // doubled. A path that already ends in "_store" stays as it is, even "my_store". Plain http
    // gives an empty string unless the host is loopback and the switch is on.
    const Case cases[] = {
        {"logs.example.net", false, "https://logs.example.net/_store"},
        {"logs.example.net/vantor", false, "https://logs.example.net/vantor/_store"},
        {"https://logs.example.net/vantor/", false, "https://logs.example.net/vantor/_store"},
        {"https://logs.example.net/p/_store", false, "https://logs.example.net/p/_store"},
        {"https://logs.example.net/p/my_store", false, "https://logs.example.net/p/my_store"},
        {"http://logs.example.net", false, ""},
        {"http://127.0.0.1:8080", false, ""},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/_store"},
        {"http://logs.example.net", true, ""},
    };
    for (const auto& c : cases) {
        VantorConfiguration::setAllowPlainHttpLoopback(c.allowLoopback);
        EXPECT_EQ(VantorConfiguration::formatServer(c.given), c.expected) << c.given;
    }
    // The switch outlives this test, so it is turned off again. The three refusals counted next
    // are the three cases that expect an empty string.
    VantorConfiguration::setAllowPlainHttpLoopback(false);
    EXPECT_EQ(tap.count("is refused", 4), 3u);

    EXPECT_TRUE(VantorConfiguration::create("h", "t", "1.0.0-rc_2"));
    EXPECT_FALSE(VantorConfiguration::create("h", "t", "-1"));
    EXPECT_FALSE(VantorConfiguration::create("h", "t", "1.0 beta"));
    // Four characters stay readable at each end, and the stars outnumber the ten characters they
    // replace, so their count does not give the token's length.
    EXPECT_EQ(VantorConfiguration::maskedToken("abcd1234567890wxyz"), "abcd*************************wxyz");
}

class VantorRecordLoggerTest : public ::testing::Test
{
protected:
    std::unique_ptr<VantorRecordLogger> makeLogger(const std::function<void(VantorConfiguration&)>& setUp = {})
    {
        // The host must match the address in stored(), which looks records up by server. The setup
        // function changes this copy before the logger is built from it, and an empty function is
        // skipped because calling one would throw.
        auto configuration = *VantorConfiguration::create("logs.example.net", "token-1234", "1.0.0");
        if (setUp)
            setUp(configuration);
        return std::make_unique<VantorRecordLogger>(configuration, store_);
    }
    std::vector<json> stored()
    {
        std::vector<json> records;
        for (const auto& record : store_->selectRecords(1000, "https://logs.example.net/_store", false, 1e15))
            records.push_back(record->dictionary());
        return records;
    }

    // Members are built in this order and destroyed in reverse: the store needs the folder's path
    // when it is made and gives up its reference before the folder object goes.
    vantortest::DiagnosticTap tap_;
    yvtest::TempDir dir_;
    std::shared_ptr<VantorLogStorage> store_ =
        std::make_shared<VantorLogStorage>(VantorStorageFolders((dir_ / "vantor").string()), vantortest::keyedStore());
};

TEST_F(VantorRecordLoggerTest, AttributeRules)
{
    auto logger = makeLogger([](VantorConfiguration& configuration) {
        // Forty attributes fit, custom0 to custom39. The forty-first, custom40, is refused with
        // one diagnostic.
        for (int i = 0; i < 41; ++i)
            configuration.addAttribute("custom" + std::to_string(i), "v");
    });
    EXPECT_EQ(tap_.count("cannot exceed 40", 4), 1u);

    // The entries sit on both sides of each limit: 64 or 65 characters in a key, 30,720 or 30,721
    // in a value. An overlong key loses the attribute, while an overlong value is only cut.
    // Reserved names match in whatever letter case, but errorCode may be set by the caller.
    VantorAttributes call;
    call[std::string(64, 'k')] = "kept";
    call[std::string(65, 'l')] = "dropped";
    call["lOcAlE"] = "reserved";
    call["body"] = "reserved";
    call["errorCode"] = "YVLogCategoryEngine";
    call["9digit"] = "invalid";
    call["value30720"] = std::string(30'720, 'a');
    call["value30721"] = std::string(30'721, 'b');
    logger->info("hello", call);
    // One character over the limit of 512,000 (500 x 1024), so the body is cut to that length and
    // the record is still stored.
    logger->info(std::string(512'001, 'm'), {});
    VantorAttributes many;
    // The keys run from a100 to a120, one more than the twenty a call may add. They all begin with
    // "a1", which lets the loop at the end tell them from the configured attributes.
    for (int i = 0; i < 21; ++i)
        many["a" + std::to_string(100 + i)] = "x";
    logger->info("many", many);
    logger->waitUntilStored();

    const auto records = stored();
    ASSERT_EQ(records.size(), 3u);
    const auto& first = records[0];
    // Reading a missing key through a const json object is undefined, so absent keys are tested
    // with contains.
    EXPECT_EQ(first["body"], "hello");
    EXPECT_TRUE(first.contains(std::string(64, 'k')));
    EXPECT_FALSE(first.contains(std::string(65, 'l')));
    EXPECT_FALSE(first.contains("lOcAlE"));
    EXPECT_FALSE(first.contains("9digit"));
    EXPECT_EQ(first["errorCode"], "YVLogCategoryEngine");
    EXPECT_EQ(first["value30720"].get<std::string>().size(), 30'720u);
    EXPECT_EQ(first["value30721"].get<std::string>().size(), 30'720u);
    EXPECT_TRUE(first.contains("custom39"));
    EXPECT_FALSE(first.contains("custom40"));
    EXPECT_EQ(first["logType"], "vantor2-log");
    EXPECT_EQ(first["VantorSDK"], "VANTOR macOS SDK 1.4.1");
    EXPECT_EQ(first["SessionID"], logger->sessionId());
    // The two reserved keys may be named in either order, and the sum demands a single message for
    // both.
    EXPECT_EQ(tap_.count("'lOcAlE','body' is reserved field of Vantor", 4) +
                  tap_.count("'body','lOcAlE' is reserved", 4),
              1u);
    EXPECT_EQ(records[1]["body"].get<std::string>().size(), 512'000u);
    EXPECT_EQ(tap_.count("exceeds 500k", 4), 1u);
    size_t custom = 0;
    for (const auto& [key, value] : records[2].items())
        custom += key.starts_with("a1") ? 1 : 0;
    EXPECT_EQ(custom, 20u);
}

TEST_F(VantorRecordLoggerTest, RecordsBelowTheLevelAreDroppedAndSessionValuesApplyToLaterRecords)
{
    VantorAppLoggerSettings::setEnableDebug(true);
    // Level 3 is WARN, so the info call below is dropped and the warning becomes the only stored
    // record.
    auto logger = makeLogger([](VantorConfiguration& configuration) { configuration.loggerLevel = 3; });
    logger->info("quiet", {});
    logger->setUserId("user-7");
    // The number goes in as an integer and comes back from the record as the text "36".
    logger->addAttribute("failCode", int64_t{36});
    logger->removeAttribute("Platform");
    logger->warn("loud", {});
    logger->waitUntilStored();
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["body"], "loud");
    EXPECT_EQ(records[0]["UserID"], "user-7");
    EXPECT_EQ(records[0]["failCode"], "36");
    EXPECT_EQ(tap_.count("the log level(INFO) is lower than logger level(WARN)"), 1u);
    EXPECT_EQ(tap_.count("'Platform' is a reserved field of Vantor, you cannot remove it", 4), 1u);
    EXPECT_EQ(tap_.count("token-1234"), 0u) << "the token is masked in every diagnostic";
}

TEST(VantorRecordLoggerUploadTest, LoggedRecordsReachTheCollectorAndLeaveTheStore)
{
    vantortest::DiagnosticTap tap;
    yvtest::TempDir dir;
    yvtest::LocalDriveService service({dir / "service"});
    platform::HttpTransport transport(service.httpSettings());
    VantorSessionManager session(transport);
    auto store =
        std::make_shared<VantorLogStorage>(VantorStorageFolders((dir / "vantor").string()), vantortest::keyedStore());
    VantorFlushTimer::Options options;
    // The timer gets a plain pointer, so the session is declared before it and is destroyed after
    // it.
    options.session = &session;
    auto timer = VantorFlushTimer::create(store, options);
    VantorRecordLogger logger(*VantorConfiguration::create("log.kaltopemra.example", "token-1234", "2.0.1"), store);
    logger.setUserId("user-7");
    logger.error("sync failed", {{"errorCode", "YVLogCategoryEngine"}});
    logger.info("second", {});
    // Both records must be in the store before the flush, or it could miss them. The collector is
    // read straight after the flush, without polling.
    logger.waitUntilStored();
    timer->flushAllRecords(false);
    const auto objects = service.control().get("/logstore")["objects"];
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["object"]["body"], "sync failed");
    EXPECT_EQ(objects[0]["object"]["logLevel"], "ERROR");
    EXPECT_EQ(objects[0]["object"]["UserID"], "user-7");
    EXPECT_EQ(objects[0]["object"]["projectVersion"], "2.0.1");
    EXPECT_TRUE(objects[0]["object"].contains("sendTime"));
    EXPECT_TRUE(store->getServerIPArray().empty());
}

} // namespace
