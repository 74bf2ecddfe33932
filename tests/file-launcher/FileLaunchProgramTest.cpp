// yorvi-sync-open as a process: one helper per user with the later starts' files handed over, the relaunch
// in place, the usual application chosen through GIO in a desktop of the test's own, the no-network alert
// without the application, and the desktop entry as the file manager sees it.
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/process/ProcessRunner.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/file-launcher/ApplicationEnd.h"
#include "tests/file-launcher/LaunchHome.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace launchtest;
using e2etest::ProgramProcess;

constexpr auto kWait = std::chrono::seconds(10);

class FileLaunchProgram : public ::testing::Test
{
protected:
    std::unique_ptr<ProgramProcess> startHelper(const std::vector<std::string>& files = {})
    {
        return std::make_unique<ProgramProcess>(YV_OPEN_PROGRAM, files);
    }
    // Started in `folder`, as the file manager starts it with relative names.
    std::unique_ptr<ProgramProcess> startHelperIn(const fs::path& folder, const std::vector<std::string>& files)
    {
        const fs::path previous = fs::current_path();
        fs::current_path(folder);
        auto helper = startHelper(files);
        fs::current_path(previous);
        return helper;
    }
    static bool helperListens() { return askHelper("ping", 999) == "open with"; }

    std::string file(const std::string& name, const std::string& content = "content")
    {
        yvtest::writeFile(folder_ / name, content);
        return (folder_ / name).string();
    }
    std::string placeholder(const std::string& name)
    {
        const std::string path = file(name, "");
        EXPECT_TRUE(platform::xattr::set(path, SystemExtensionSupports::placeholderKey, "1").ok());
        return path;
    }
    std::vector<std::string> waitForRecordedFiles(std::size_t count)
    {
        yvtest::waitFor([&] { return home_.recordedFiles().size() >= count; }, kWait);
        auto files = home_.recordedFiles();
        std::sort(files.begin(), files.end());
        return files;
    }

    yvtest::ChannelTestEnvironment channel_;
    LaunchHome home_{YV_OPEN_DESKTOP_ENTRY, YV_OPEN_PROGRAM};
    yvtest::TempDir folder_{"yvlaunchfiles"};
};

TEST_F(FileLaunchProgram, TwoStartsAtOnceLeaveOneHelperWithEveryFile)
{
    fs::create_directories(folder_.path() / "one");
    fs::create_directories(folder_.path() / "two");
    const std::string first = file("one/first notes.txt");
    const std::string second = file("two/second.txt");
    auto a = startHelperIn(folder_.path() / "one", {"first notes.txt"});
    auto b = startHelperIn(folder_.path() / "two", {"./../two/second.txt"});
    // Exactly one of them keeps running; the other handed its file over and ended well.
    ProgramProcess* kept = nullptr;
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         !kept && std::chrono::steady_clock::now() < deadline;) {
        if (const auto status = a->waitExit(std::chrono::milliseconds(50))) {
            EXPECT_EQ(*status, 0);
            kept = b.get();
        } else if (const auto other = b->waitExit(std::chrono::milliseconds(50))) {
            EXPECT_EQ(*other, 0);
            kept = a.get();
        }
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(helperListens());
    EXPECT_EQ(waitForRecordedFiles(2), (std::vector<std::string>{first, second}));

    // A later start with no files only checks that the helper runs.
    ProgramProcess empty(YV_OPEN_PROGRAM, {});
    EXPECT_EQ(empty.waitExit(kWait), 0);
    EXPECT_FALSE(kept->waitExit(std::chrono::milliseconds(100)).has_value());
    kept->signal(SIGTERM);
    EXPECT_EQ(kept->waitExit(kWait), 0);
    EXPECT_FALSE(helperListens());
}

TEST_F(FileLaunchProgram, RelaunchRunsAFreshImageInTheSameProcess)
{
    ApplicationEnd application;
    auto helper = startHelper();
    ASSERT_EQ(application.waitForMessages(1), (Messages{{kLaunchedId, "launched"}}));
    ASSERT_TRUE(helperListens());
    const std::string socket = (channel_.channelFolder() / "K9ZQ4TR2XM.FileLaunchHelper-Pemra.client").string();
    ASSERT_TRUE(fs::exists(socket));
    // The image is replaced while it answers: no reply comes.
    EXPECT_NE(askHelper("relaunch", 200), "openwith relaunch");
    const auto again = application.waitForMessages(2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].text, "launched");
    EXPECT_TRUE(helper->running());
    EXPECT_TRUE(helperListens());
    EXPECT_TRUE(helper->waitForOutput("register port success", kWait));
    // Both images took the port under the process id the test started.
    EXPECT_EQ(helper->count("register port success, pid " + std::to_string(helper->pid()) + ","), 2u);
    // The fresh image still opens files.
    const std::string local = file("after relaunch.txt");
    ProgramProcess later(YV_OPEN_PROGRAM, {local});
    EXPECT_EQ(later.waitExit(kWait), 0);
    EXPECT_EQ(waitForRecordedFiles(1), std::vector<std::string>{local});
    EXPECT_EQ(helper->interrupt(kWait), 0);
}

TEST_F(FileLaunchProgram, TheUsualApplicationIsNeverTheHelperItself)
{
    // A name with spaces, quotes and "$" reaches the application as one argument.
    const std::string tricky = file("it's a \"quoted\" $HOME file.txt");
    home_.setDefault("yorvi-sync-open.desktop");
    auto helper = startHelper({tricky});
    EXPECT_EQ(waitForRecordedFiles(1), std::vector<std::string>{tricky});
    EXPECT_EQ(home_.recordedStarts().front().size(), 1u);

    // Files of a type nobody but the helper takes: one line, nothing opens.
    const std::string unknown = file("archive.yv-unknown-kind");
    ProgramProcess later(YV_OPEN_PROGRAM, {unknown});
    EXPECT_EQ(later.waitExit(kWait), 0);
    EXPECT_TRUE(helper->waitForOutput("nothing opened " + unknown, kWait));
    EXPECT_EQ(home_.recordedFiles().size(), 1u);
    EXPECT_EQ(helper->interrupt(kWait), 0);
}

TEST_F(FileLaunchProgram, WithoutTheApplicationABurstOfOpensShowsOneAlert)
{
    auto helper = startHelper({placeholder("one.txt")});
    ASSERT_TRUE(helper->waitForOutput("alert hybrid_popup_nonetwork", kWait));
    for (const std::string name : {"two.txt", "three.txt"}) {
        ProgramProcess later(YV_OPEN_PROGRAM, {placeholder(name)});
        EXPECT_EQ(later.waitExit(kWait), 0);
    }
    ProgramProcess several(YV_OPEN_PROGRAM, {placeholder("four.txt"), placeholder("five.txt")});
    EXPECT_EQ(several.waitExit(kWait), 0);
    EXPECT_TRUE(helper->waitForOutput("files handed over by a later instance: 2", kWait));
    EXPECT_TRUE(helperListens());
    EXPECT_EQ(helper->count("alert "), 1u);
    // Placeholders are never opened by the helper.
    EXPECT_TRUE(home_.recordedFiles().empty());
    EXPECT_EQ(helper->interrupt(kWait), 0);
}

// The entry takes no file type: installing it changes no application the desktop opens files with, and it
// stays out of the menus; it is named as the package.
TEST_F(FileLaunchProgram, TheEntryTakesNoTypeAndStaysOutOfMenus)
{
    for (const std::string type : {"application/octet-stream", "text/plain"}) {
        platform::ProcessOptions options;
        options.timeout = kWait;
        const auto listed = platform::runProcess({"gio", "mime", type}, options);
        EXPECT_EQ(listed.output.find("yorvi-sync-open.desktop"), std::string::npos) << type << ": " << listed.output;
    }
    const std::string entry = yvtest::readFile(YV_OPEN_DESKTOP_ENTRY);
    EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=Yorvi Sync "), std::string::npos) << entry;
    EXPECT_EQ(entry.find("MimeType="), std::string::npos) << entry;
    platform::ProcessOptions options;
    options.timeout = kWait;
    const auto valid = platform::runProcess({"desktop-file-validate", YV_OPEN_DESKTOP_ENTRY}, options);
    EXPECT_TRUE(valid.succeeded()) << valid.describe() << ": " << valid.output;
}

} // namespace

namespace {

// A helper whose port went (its runtime folder removed at the session's end) does not stay behind.
TEST_F(FileLaunchProgram, AHelperWhosePortIsGoneEnds)
{
    auto helper = startHelper();
    ASSERT_TRUE(yvtest::waitFor(helperListens, kWait));
    fs::remove(channel_.channelFolder() / "K9ZQ4TR2XM.FileLaunchHelper-Pemra.client");
    EXPECT_EQ(helper->waitExit(kWait), 0);
    EXPECT_TRUE(helper->waitForOutput("port is gone", kWait));
}

} // namespace
