// Local locations handed to the opener: absolute paths only, never anything with control characters. The
// desktop's opener (a stand-in xdg-open first on PATH): its answer counts, and an application it runs in its
// place is never stopped.
#include "platform/process/UrlOpener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(UrlOpener, OpensAbsoluteLocationsOnly)
{
    std::vector<std::string> opened;
    platform::UrlOpener::setOpener([&opened](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/kim/Kalto Pemra Drive", true},
        {"/home/kim/–ünïcode folder", true},
        {"", false},
        {"relative/folder", false},
        {"-n /etc", false},
        {"/home/kim/a\nb", false},
        {std::string("/home/kim/a\0b", 12), false},
    };
    std::vector<std::string> expected;
    for (const auto& [path, accepted] : cases) {
        EXPECT_EQ(platform::UrlOpener::openLocation(path), accepted) << path;
        if (accepted)
            expected.push_back(path);
    }
    EXPECT_EQ(opened, expected);
    platform::UrlOpener::setOpener(nullptr);
}

// A stand-in xdg-open first on PATH for the test's life.
class StandInOpener
{
public:
    explicit StandInOpener(const std::string& script)
    {
        const auto program = folder_.path() / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\n" << script;
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (folder_.path().string() + ":" + savedPath_).c_str(), 1);
    }
    ~StandInOpener() { ::setenv("PATH", savedPath_.c_str(), 1); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    std::filesystem::path file(const char* name) const { return folder_.path() / name; }

private:
    yvtest::TempDir folder_{"yvopener"};
    std::string savedPath_;
};

TEST(UrlOpener, TheDesktopsAnswerCounts)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"exit 0\n", true},
        {"exit 3\n", false}, // no application for the address
        {"kill -9 $$\n", false},
    };
    for (const auto& [script, opened] : cases) {
        const StandInOpener opener(script);
        EXPECT_EQ(platform::UrlOpener::open("https://drive.example/"), opened) << script;
        EXPECT_EQ(platform::UrlOpener::openLocation("/home/kim/Kalto Pemra Drive"), opened) << script;
    }
}

// Outside a desktop it knows, xdg-open runs the browser or file manager itself until the user closes it: the
// address counts as open once the opener has not answered for a while, and the application lives on.
TEST(UrlOpener, AnApplicationRunInTheOpenersPlaceIsNeverStopped)
{
    const StandInOpener opener("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 120\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::UrlOpener::open("https://drive.example/"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    pid_t application = 0;
    std::ifstream(opener.file("pid")) >> application;
    ASSERT_GT(application, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::kill(application, 0), 0) << "the application run by the opener was stopped with it";
    ::kill(application, SIGTERM);
}

} // namespace
