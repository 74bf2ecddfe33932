#include "app/foundation/YVRelaunch.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

TEST(YVRelaunchTest, ExecutablePathIsThisProgram)
{
    EXPECT_EQ(YVRelaunch::currentExecutablePath(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(YVRelaunchTest, NoExecutableKeepsTheProcessRunning)
{
    YVRelaunch::relaunch("");
    YVRelaunch::relaunch("/nonexistent/yorvi");
    SUCCEED();
}

// The process that relaunches ends with status 0; the new one starts only after the old one has ended
// (its parent is then no longer the old process) and gets no arguments beyond its path.
TEST(YVRelaunchTest, NewProcessStartsAfterTheOldOneEnded)
{
    yvtest::TempDir dir;
    const auto probeFile = dir / "probe";
    setenv("YV_RELAUNCH_PROBE_FILE", probeFile.c_str(), 1);
    const auto result = platform::runProcess({YV_RELAUNCH_PROBE, "--relaunch"});
    unsetenv("YV_RELAUNCH_PROBE_FILE");
    EXPECT_TRUE(result.succeeded()) << result.describe();

    ASSERT_TRUE(yvtest::waitFor([&] { return yvtest::readFile(probeFile).ends_with("\n"); }));
    std::istringstream probe(yvtest::readFile(probeFile));
    int parent = 0, argc = 0;
    probe >> parent >> argc;
    EXPECT_EQ(argc, 1);
    EXPECT_NE(std::to_string(parent) + "\n", yvtest::readFile(dir / "probe.old"));
}

} // namespace
