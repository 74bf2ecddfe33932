// The built logger of the process end to end: the builder starts the hub, records go into the store in the
// application's data folder and the flush timer delivers them to the local service's collector over HTTPS.
#include "VantorSDK/Logger/VantorAppLogger.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"
#include "VantorSDK/Network/VantorNetworkReachability.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AlwaysReachable final : public platform::Reachability
{
public:
    Status status() const override { return Status::Reachable; }
};

// The collected objects whose body holds `part`.
std::vector<json> collected(yvtest::LocalDriveService& service, const std::string& part)
{
    std::vector<json> found;
    const json store = service.control().get("/logstore");
    for (const json& entry : store.at("objects"))
        if (entry.at("object").value(VANTOR_BODY, "").find(part) != std::string::npos)
            found.push_back(entry);
    return found;
}

size_t waitingRecords(const std::string& server)
{
    auto store = VantorLogMiddleware::dbStorage();
    return store->selectRecords(1000, server, false, 1e15).size();
}

// The hub exists once per process: this one test builds the process's logger and follows it to the collector.
TEST(VantorAppLoggerBuild, TheBuiltLoggerStoresAndDeliversWithDeviceFactsAndOneSessionLog)
{
    yvtest::TempDir dir("vantor-app");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // No session bus, so no keyring: the store has no key to encipher its file with and keeps the records in memory.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    yvtest::LocalDriveService service({dir / "service"});
    platform::HttpTransport::shared().setSettings(service.httpSettings());
    AlwaysReachable reachable;
    platform::Reachability::setShared(&reachable);
    vantortest::DiagnosticTap tap;

    EXPECT_EQ(VantorAppLogger::getLogger(), nullptr);
    VantorFlushTimer::Options flush;
    flush.interval = 200ms;
    VantorAppLoggerBuilder builder("log.kaltopemra.example", "5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2", "3.1.0.12");
    builder.setStorageSize(5).setFlushTimeInterval(60).setFlushOnceCount(-1);
    EXPECT_EQ(tap.count("Failed to set storageSize,5 is less than the min value(10)", 4), 1u);
    EXPECT_EQ(tap.count("Failed to set flushTimeInterval,60 is greater than the max value(30)", 4), 1u);
    EXPECT_EQ(tap.count("Failed to set flushOnceCount,-1 is less than the min value(20)", 4), 1u);
    EXPECT_EQ(builder.storageSize(), 100);
    EXPECT_EQ(builder.flushTimeInterval(), 5);
    EXPECT_EQ(builder.flushOnceCount(), 20 + 30);

    const auto logger =
        builder.setApplicationId("vantor-app-test").setFlushOptions(flush).setSessionMode(2).setUserId("1001").build();
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(VantorLogMiddleware::isLaunched());
    EXPECT_EQ(VantorAppLogger::getLogger(), logger);
    // A second build answers the first logger and sends no second session log.
    VantorAppLoggerBuilder second("other.example", "5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2", "3.1.0.12");
    EXPECT_EQ(second.setSessionMode(2).build(), logger);
    EXPECT_EQ(tap.count("AppLogger has been created!", 4), 1u);
    EXPECT_EQ(tap.count("*************************", 1), tap.count("logger txtToken:", 1));

    logger->info("hello collector", {{"errorCode", "e7"}, {"body", "not mine"}});
    ASSERT_TRUE(yvtest::waitFor([&] { return !collected(service, "hello collector").empty(); }, 10s)) << [&] {
        std::string all;
        for (const auto& diag : tap.lines())
            all += diag.text + "\n";
        return all + service.control().get("/logstore").dump();
    }();
    ASSERT_TRUE(yvtest::waitFor([&] { return !collected(service, "App Installed").empty(); }, 5s));

    const json line = collected(service, "hello collector").front();
    const json& object = line.at("object");
    EXPECT_EQ(object.at(VANTOR_BODY), "hello collector");
    EXPECT_EQ(object.at(VANTOR_ERROR_CODE), "e7");
    EXPECT_EQ(object.at(VANTOR_LOG_TYPE), "vantor2-log");
    EXPECT_EQ(object.at(VANTOR_LOG_LEVEL), "INFO");
    EXPECT_EQ(object.at(VANTOR_USER_ID), "1001");
    EXPECT_EQ(object.at(VANTOR_LOG_SOURCE), "mac-log");
    for (const char* key : {VANTOR_PLATFORM, VANTOR_DEVICE_MODEL, VANTOR_LOCALE, VANTOR_COUNTRY_CODE, VANTOR_INSTALL_ID,
                            VANTOR_DEVICE_ID, VANTOR_NETWORK_TYPE, VANTOR_SEND_TIME, VANTOR_LOG_ID, VANTOR_SESSION_ID})
        EXPECT_TRUE(object.contains(key)) << key;
    EXPECT_EQ(object.at(VANTOR_NETWORK_TYPE), "Wi-Fi");
    EXPECT_FALSE(line.at("headers").contains("Cookie"));
    EXPECT_FALSE(line.at("headers").contains("cookie"));

    // The device id is the random one of the settings file.
    std::ifstream settingsFile(dir / "config" / "vantor-app-test" / "com.calvero.vantor.json");
    const json settings = json::parse(settingsFile);
    EXPECT_EQ(object.at(VANTOR_DEVICE_ID), settings.at(VANTOR_DEVICE_DATA_KEY));
    EXPECT_EQ(settings.at("projectVersion_5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2"), "3.1.0.12");

    const auto sessionLogs = collected(service, "SessionCreated");
    ASSERT_EQ(sessionLogs.size(), 1u);
    EXPECT_EQ(sessionLogs[0].at("object").at(VANTOR_LOG_TYPE), "VantorInit");
    EXPECT_EQ(sessionLogs[0].at("object").at(VANTOR_EVENT), "AppInstalled");
    EXPECT_EQ(sessionLogs[0].at("object").at(VANTOR_SAVED_SESSION), false);

    // Delivered records leave the store, whose folder lies in the application's data folder; without a key its
    // records waited in memory and nothing of them was written there.
    const std::string server = "https://log.kaltopemra.example/_store";
    EXPECT_TRUE(yvtest::waitFor([&] { return waitingRecords(server) == 0; }, 5s));
    const auto storeFolder = dir / "data" / "vantor-app-test" / "com.calvero.vantor" / "dataBase";
    EXPECT_TRUE(std::filesystem::is_directory(storeFolder));
    EXPECT_FALSE(std::filesystem::exists(storeFolder / "log.plist"));
    EXPECT_TRUE(VantorLogMiddleware::dbStorage()->isMemoryMode());

    // A collector that refuses keeps the records; after it takes them again, the network coming back (or the
    // application leaving the foreground) uploads at once.
    service.control().post("/logstore", {{"status", 503}, {"body", "{}"}, {"count", 1000}});
    logger->warn("kept while refused", {});
    // Refused twice: the record was kept after the first refusal and sent again on a later pass.
    const auto refusals = [&] {
        size_t count = 0;
        const json store = service.control().get("/logstore");
        for (const json& request : store.at("requests"))
            count += request.at("status") == 503 ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return refusals() >= 2; }, 5s));
    EXPECT_TRUE(collected(service, "kept while refused").empty());
    service.control().post("/logstore", {{"clear", true}});
    auto& reachability = VantorNetworkReachability::sharedManager();
    VantorAppLogger::setEnableDebug(true); // the network lines are debug output
    reachability.reportStatus(VantorNetworkReachability::kNotReachable);
    EXPECT_EQ(tap.count("Network status change 0"), 1u);
    reachability.reportStatus(VantorNetworkReachability::kWiFi);
    EXPECT_EQ(tap.count("Network status change 2"), 1u);
    VantorLogMiddleware::appWillResignActive();
    EXPECT_TRUE(yvtest::waitFor([&] { return !collected(service, "kept while refused").empty(); }, 5s));
    EXPECT_TRUE(yvtest::waitFor([&] { return waitingRecords(server) == 0; }, 5s));

    platform::Reachability::useDefault();
    platform::HttpTransport::shared().setSettings({});
}

} // namespace
