// yorvi-sync as a process: offscreen, in a temporary home, against the local drive service.
#include "tests/drive-service/LocalDriveService.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

class GuiProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            const auto path = home_ / folder;
            std::filesystem::create_directories(path);
            ::setenv(variable, path.c_str(), 1);
        }
        ::chmod((home_ / "runtime").c_str(), 0700);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    std::vector<std::string> serviceOptions(yvtest::LocalDriveService& service) const
    {
        return {"--connect-to",
                "127.0.0.1:" + std::to_string(service.port()),
                "--ca",
                service.caPath().string(),
                "--installer-marker",
                (home_ / "install-marker").string()};
    }

    yvtest::TempDir home_{"yvgui"};
};

TEST_F(GuiProgram, LaunchAsksForAnUpdateThenRequestsALogin)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
    ASSERT_TRUE(program.waitForOutput("login requested", 20s)) << program.output;
    EXPECT_NE(program.output.find("tray icon shown"), std::string::npos);
    EXPECT_EQ(program.count("login requested"), 1u);
    EXPECT_EQ(service.control().requestsTo("/drive/api/before/getnotices").size(), 1u);
    EXPECT_TRUE(program.running());
}

} // namespace
