// The opens the guard holds while an application fetches a placeholder, without the kernel: descriptors of
// /dev/null stand for the events, a set of them for the files that are still placeholders. Any user.
#include "system-extension/YVHeldOpens.h"
#include "system-extension/YVOpenRule.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Answer
{
    int fd;
    bool allow;
};

class HeldOpensTest : public ::testing::Test
{
protected:
    std::unique_ptr<YVHeldOpens> make(std::chrono::milliseconds bound)
    {
        YVHeldOpens::Callbacks callbacks;
        callbacks.respond = [this](int fd, bool allow) {
            std::lock_guard lock(mutex_);
            answers_.push_back({fd, allow});
        };
        callbacks.isPlaceholder = [this](int fd) {
            std::lock_guard lock(mutex_);
            return stillPlaceholders_.count(fd) != 0;
        };
        callbacks.refused = [this](uid_t owner, const std::string& path, const std::string&, const std::string& reason,
                                   bool tellOwner) {
            std::lock_guard lock(mutex_);
            refusals_.push_back(std::to_string(owner) + " " + path + ": " + reason + (tellOwner ? " (told)" : ""));
        };
        return std::make_unique<YVHeldOpens>(std::move(callbacks), bound);
    }

    // A descriptor standing for one event; `placeholder` when its file holds no content.
    platform::UniqueFd event(bool placeholder = false)
    {
        platform::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (placeholder) {
            std::lock_guard lock(mutex_);
            stillPlaceholders_.insert(fd.get());
        }
        return fd;
    }

    std::vector<Answer> answers()
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::vector<std::string> refusals()
    {
        std::lock_guard lock(mutex_);
        return refusals_;
    }

    std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<std::string> refusals_;
    std::set<int> stillPlaceholders_;
};

// One fetch per file however many open it; each open is answered once, allowed only where its own file holds
// the content; only the owner's answer counts; the application's own failures are not told back to it.
TEST_F(HeldOpensTest, EveryOpenIsAnsweredOnceByItsFilesOutcome)
{
    auto held = make(10s);
    EXPECT_TRUE(held->hold(1000, "/a", event(), "editor"));
    EXPECT_FALSE(held->hold(1000, "/a", event(), "viewer"));
    EXPECT_TRUE(held->hold(1000, "/b", event(true), "editor"));
    EXPECT_TRUE(held->hold(1000, "/c", event(), "editor"));
    EXPECT_EQ(held->heldFiles(), 3u);

    held->finish(2000, "/a", true, {});
    EXPECT_TRUE(answers().empty()) << "another user's application speaks for nothing";
    held->finish(1000, "/a", true, {});
    held->finish(1000, "/b", true, {});
    held->finish(1000, "/c", false, "no space");
    held->finish(1000, "/c", true, {});
    const auto given = answers();
    ASSERT_EQ(given.size(), 4u);
    EXPECT_TRUE(given[0].allow);
    EXPECT_TRUE(given[1].allow);
    EXPECT_FALSE(given[2].allow);
    EXPECT_FALSE(given[3].allow);
    EXPECT_EQ(refusals(), (std::vector<std::string>{"1000 /b: " + std::string(YVHeldOpens::kStillOnline) + " (told)",
                                                    "1000 /c: no space"}));
    EXPECT_EQ(held->heldFiles(), 0u);
}

// Opens not answered within the bound are refused and the owner told; an owner that goes away and a stop
// refuse the rest at once.
TEST_F(HeldOpensTest, TheBoundTheOwnersEndAndTheStopRefuseWhatWaits)
{
    auto held = make(300ms);
    const auto started = std::chrono::steady_clock::now();
    held->hold(1000, "/slow", event(), "editor");
    held->hold(1001, "/gone", event(), "editor");
    held->dropOwner(1001, "gone away");
    while (answers().size() < 2 && std::chrono::steady_clock::now() - started < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    held->hold(1000, "/left", event(), "editor");
    held->stop();
    EXPECT_FALSE(held->hold(1000, "/after", event(), "editor"));
    const auto given = answers();
    ASSERT_EQ(given.size(), 4u);
    for (const auto& answer : given)
        EXPECT_FALSE(answer.allow);
    EXPECT_EQ(refusals(), (std::vector<std::string>{"1001 /gone: gone away (told)",
                                                    "1000 /slow: " + std::string(YVHeldOpens::kTimedOut) + " (told)",
                                                    "1000 /left: the guard is stopping (told)",
                                                    "1000 /after: the guard is stopping (told)"}));
}

// Programs that only scan files, by executable or command name.
TEST(OpenRuleTest, ScannersAreKnownByName)
{
    struct Case
    {
        const char* executable;
        const char* command;
        bool scanner;
    };
    for (const Case& item : {Case{"tracker-miner-fs-3", "tracker-miner-f", true}, Case{"python3", "duplicity", true},
                             Case{"gdk-pixbuf-thumbnailer", "gdk-pixbuf-thum", true}, Case{"nautilus", "", true},
                             Case{"localsearch-3", "localsearch-3", true}, Case{"cat", "cat", false},
                             Case{"gnome-text-editor", "gnome-text-edit", false}, Case{"-thumbnailer", "", false},
                             Case{"", "", false}, Case{"rsync", "rsync", false}}) {
        SCOPED_TRACE(std::string(item.executable) + " / " + item.command);
        EXPECT_EQ(isInBlackList(item.executable, item.command), item.scanner);
    }
}

} // namespace
