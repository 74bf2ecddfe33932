// The service's push broker: its files, its control endpoints and its end with the service.
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace {

bool processAlive(pid_t pid)
{
    // A reaped child (or a zombie of init) is gone for the broker's purposes.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    return false;
}

TEST(MqttBroker, FilesControlAndEnd)
{
    yvtest::TempDir temp("yvbroker");
    yvtest::LocalDriveServiceOptions options;
    options.dataFolder = temp / "service";
    options.broker = true;
    auto service = std::make_unique<yvtest::LocalDriveService>(options);
    auto& control = service->control();
    ASSERT_GT(service->brokerPort(), 0);

    const auto status = control.get("/broker");
    EXPECT_EQ(status.at("port"), service->brokerPort());
    EXPECT_TRUE(status.at("running"));
    const pid_t first = status.at("pid");
    for (const char* name : {"", "/mosquitto.conf", "/passwd", "/acl", "/publisher.secret"}) {
        struct stat info
        {
        };
        ASSERT_EQ(::stat((options.dataFolder.string() + "/broker" + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 077, 0u) << name;
    }

    // A restart keeps the port; the log goes on.
    control.post("/broker", {{"do", "restart"}});
    const auto restarted = control.get("/broker");
    EXPECT_EQ(restarted.at("port"), service->brokerPort());
    EXPECT_NE(restarted.at("pid"), first);
    EXPECT_FALSE(processAlive(first));
    const auto log = control.get("/broker/log");
    EXPECT_GT(log.at("count").get<int>(), 0);
    // The running broker may log more between the two reads: only the lines past the first count come back.
    const int seen = log.at("count").get<int>();
    const auto later = control.get("/broker/log?after=" + std::to_string(seen));
    EXPECT_EQ(later.at("lines").size(), static_cast<std::size_t>(later.at("count").get<int>() - seen));

    // A push without a subscriber is still acknowledged; a malformed one is refused.
    EXPECT_EQ(control.post("/push", {{"topic", "t"}, {"payload", {{"a", 1}}}, {"qos", 1}}).at("code"), 0);
    EXPECT_THROW(control.post("/push", {{"payload", "x"}}), std::runtime_error);

    control.post("/broker", {{"do", "stop"}});
    EXPECT_FALSE(control.get("/broker").at("running"));
    control.post("/broker", {{"do", "start"}});
    const pid_t last = control.get("/broker").at("pid");
    EXPECT_TRUE(processAlive(last));
    EXPECT_TRUE(service->stop());
    EXPECT_TRUE(yvtest::waitFor([&] { return !processAlive(last); }, std::chrono::seconds(5)));
}

} // namespace
