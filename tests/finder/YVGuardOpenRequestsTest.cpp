// The application's side of the opens the guard holds: which requests it serves, what it answers the guard
// and what it tells the user, over real placeholder files; the guard and the notices are recorders.
#include "app/finder/YVGuardOpenRequests.h"
#include "app/database/YVSyncFailCode.h"
#include "app/foundation/YVCommonTool.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/core/MainQueue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMark = "user.attributes.extern.filetype.for.filesystem.yorvi.pemra";

class GuardOpenRequestsTest : public ::testing::Test
{
protected:
    GuardOpenRequestsTest()
    {
        platform::MainQueue::setShared(&main_);
        fs::create_directories(root_ / "My Drive.localized");
        YVGuardOpenRequests::Settings settings;
        settings.loginStatus = [this] { return loginStatus_; };
        settings.isReadyForSync = [this] { return ready_; };
        settings.isSyncEnginePaused = [this] { return paused_; };
        settings.syncRootPath = [this] { return root_.string(); };
        settings.createDownLoadTaskByOpenWith = [this](const std::string& path) { downloads_.push_back(path); };
        settings.answerGuard = [this](const std::string& path, bool local, const std::string& reason) {
            answers_.push_back(path + (local ? " local" : " not local: " + reason));
        };
        settings.notify = [this](const std::string&, const std::string& text) { notices_.push_back(text); };
        settings.now = [this] { return now_; };
        requests_ = std::make_unique<YVGuardOpenRequests>(std::move(settings));
    }
    ~GuardOpenRequestsTest() override { platform::MainQueue::setShared(nullptr); }

    std::string placeholder(const std::string& name)
    {
        const auto path = root_ / "My Drive.localized" / name;
        yvtest::writeFile(path, "");
        fs::resize_file(path, 100);
        EXPECT_EQ(::setxattr(path.c_str(), kMark, "1", 1, 0), 0);
        return path.string();
    }
    void ask(const std::string& path)
    {
        requests_->fetchForOpen(path, "/usr/bin/cat");
        main_.runPending();
    }

    yvtest::TempDir dir_{"yvguardopens"};
    fs::path root_ = dir_.path() / "Kalto Pemra Drive";
    platform::PumpedMainQueue main_;
    int loginStatus_ = 2;
    bool ready_ = true;
    bool paused_ = false;
    std::chrono::steady_clock::time_point now_{};
    std::vector<std::string> downloads_;
    std::vector<std::string> answers_;
    std::vector<std::string> notices_;
    std::unique_ptr<YVGuardOpenRequests> requests_;
};

// Each state that cannot serve a request answers the guard at once and tells the user why, with what to do.
TEST_F(GuardOpenRequestsTest, RequestsTheApplicationCannotServeAreRefusedAtOnce)
{
    const std::string file = placeholder("report.txt");
    YVCommonTool::setBlockedExtensionsSource(
        [] { return std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"exe"}); });
    struct Case
    {
        const char* name;
        std::function<void()> set;
        std::string path;
        const char* noticePart;
    };
    const std::vector<Case> cases = {
        {"signed out", [this] { loginStatus_ = 0; }, file, "you are signed out. Sign in"},
        {"not ready", [this] { ready_ = false; }, file, "still getting ready"},
        {"paused", [this] { paused_ = true; }, file, "sync is paused. Resume sync"},
        {"outside the sync root", [] {}, (dir_.path() / "elsewhere.txt").string(), "no longer in your sync folder"},
        {"a name the drive forbids", [] {}, (root_ / "My Drive.localized" / "setup.exe").string(),
         "does not allow its name"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        loginStatus_ = 2;
        ready_ = true;
        paused_ = false;
        item.set();
        answers_.clear();
        notices_.clear();
        now_ += 2min;
        ask(item.path);
        ASSERT_EQ(answers_.size(), 1u);
        EXPECT_NE(answers_[0].find(item.path + " not local: "), std::string::npos) << answers_[0];
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_NE(notices_[0].find(item.noticePart), std::string::npos) << notices_[0];
        EXPECT_FALSE(requests_->isWaitedOn(item.path));
    }
    EXPECT_TRUE(downloads_.empty());
    YVCommonTool::setBlockedExtensionsSource(nullptr);
}

// A served request waits for its download: the download's end answers the guard (once), a failure says why,
// and the user hears of one file at most once a minute.
TEST_F(GuardOpenRequestsTest, AServedRequestIsAnsweredByItsDownload)
{
    const std::string good = placeholder("good.txt");
    const std::string full = placeholder("full.txt");
    const std::string stuck = placeholder("stuck.txt");
    for (const auto& path : {good, full, stuck})
        ask(path);
    EXPECT_EQ(downloads_, (std::vector<std::string>{good, full, stuck}));
    EXPECT_TRUE(answers_.empty());
    EXPECT_TRUE(requests_->isWaitedOn(good));

    // Filled: the mark is gone; the download's end and a late second word answer once.
    ASSERT_EQ(::removexattr(good.c_str(), kMark), 0);
    requests_->fileTaskEnded(good, static_cast<std::int64_t>(YVSyncJob::Download));
    requests_->fileDownLoadSuccess(good);
    requests_->fileDownLoadFailed(full, kYVSyncFailCodeLocalNoSpace);
    // A task that is no download says nothing; a download that ended without content failed.
    requests_->fileTaskEnded(stuck, static_cast<std::int64_t>(YVSyncJob::Upload));
    EXPECT_TRUE(requests_->isWaitedOn(stuck));
    requests_->fileTaskEnded(stuck, static_cast<std::int64_t>(YVSyncJob::Download));
    ASSERT_EQ(answers_.size(), 3u);
    EXPECT_EQ(answers_[0], good + " local");
    EXPECT_NE(answers_[1].find(full + " not local: "), std::string::npos);
    EXPECT_NE(answers_[2].find(stuck + " not local: "), std::string::npos);
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_NE(notices_[0].find("\u201cfull.txt\u201d could not be downloaded: there is not enough space"),
              std::string::npos)
        << notices_[0];

    // The guard refusing the same file again within the minute shows nothing more; after it, one notice.
    requests_->openRefused(full, "/usr/bin/cat", "timeout");
    main_.runPending();
    EXPECT_EQ(notices_.size(), 2u);
    now_ += 61s;
    requests_->openRefused(full, "/usr/bin/cat", "timeout");
    main_.runPending();
    ASSERT_EQ(notices_.size(), 3u);
    EXPECT_NE(notices_[2].find("did not finish downloading in time"), std::string::npos) << notices_[2];

    // A file that holds its content already is local at once, and nothing is downloaded.
    const std::string here = (root_ / "My Drive.localized" / "here.txt").string();
    yvtest::writeFile(here, "content");
    ask(here);
    EXPECT_EQ(answers_.back(), here + " local");
    EXPECT_EQ(downloads_.size(), 3u);
}

} // namespace
