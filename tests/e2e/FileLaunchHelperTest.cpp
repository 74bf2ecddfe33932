// The file-launch helper with the program, both as processes against the local drive service: placeholders
// opened with `yorvi-sync-open` come down and open in the usual application of a desktop of the test's own.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ProgramProcess.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "platform/channel/PortSender.h"
#include "tests/file-launcher/LaunchHome.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <algorithm>
#include <csignal>
#include <optional>

namespace {

using namespace e2etest;

class FileLaunchHelperProgram : public E2E
{
protected:
    // Whether the program answers requests to open files (its first pass has made its decisions); asking
    // for permission fetches nothing.
    static bool programReady()
    {
        auto program = platform::PortSender::lookup(finder_channel::kOpenWithHostPortName);
        return program &&
               program.value()->send("requestOpenfiles", 202, std::chrono::seconds(5)).text == "request Open Files";
    }
    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    yvtest::ChannelTestEnvironment channel_;
};

TEST_F(FileLaunchHelperProgram, OpenedPlaceholdersComeDownAndOpenInTheUsualApplication)
{
    const std::string tricky = "it's the 'report' for $HOME.txt";
    const std::vector<std::string> three{"one.txt", "two.txt", "three.txt"};
    const std::string root = control().personalRootKey();
    control().makeFile(root, tricky, "quarterly");
    for (const std::string& name : three)
        control().makeFile(root, name, "content of " + name);

    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    ASSERT_TRUE(yvtest::waitFor(programReady, kE2EWait)) << program.output;
    // The placeholders are made after the decisions.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            for (const std::string& name : {tricky, three[0], three[1], three[2]})
                if (!fs::exists(myDrive() / name) || !holdsNoData(myDrive() / name))
                    return false;
            return true;
        },
        kE2EWait))
        << program.output;

    // The desktop is the helper's own from here on (the program keeps the one it started with).
    launchtest::LaunchHome desktop(YV_OPEN_DESKTOP_ENTRY, YV_OPEN_PROGRAM);
    ProgramProcess helper(YV_OPEN_PROGRAM, {(myDrive() / tricky).string()});
    ASSERT_TRUE(yvtest::waitFor([&] { return desktop.recordedStarts().size() == 1; }, kE2EWait)) << helper.output;
    EXPECT_EQ(desktop.recordedStarts().front(), std::vector<std::string>{(myDrive() / tricky).string()});
    EXPECT_EQ(readWhole(myDrive() / tricky), "quarterly");
    EXPECT_FALSE(holdsNoData(myDrive() / tricky));

    // Three at once, handed over by a later start: each comes down and opens.
    std::vector<std::string> paths;
    for (const std::string& name : three)
        paths.push_back((myDrive() / name).string());
    ProgramProcess later(YV_OPEN_PROGRAM, paths);
    EXPECT_EQ(later.waitExit(kE2EWait), 0);
    ASSERT_TRUE(yvtest::waitFor([&] { return desktop.recordedStarts().size() == 4; }, kE2EWait)) << helper.output;
    auto opened = desktop.recordedFiles();
    opened.erase(opened.begin());
    EXPECT_EQ(sorted(opened), sorted(paths));
    for (const std::string& name : three)
        EXPECT_EQ(readWhole(myDrive() / name), "content of " + name);
    EXPECT_EQ(helper.count("alert "), 0u) << helper.output;

    EXPECT_EQ(helper.interrupt(std::chrono::seconds(10)), 0) << helper.output;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
}

} // namespace
