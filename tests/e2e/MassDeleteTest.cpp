// The mass-delete confirmation end to end: the program's start in process against the local drive service,
// with the windows' confirmation installed over the alert queue and an answer given for it. Thirty synced
// files moved to the Trash are asked about once; "restore" brings them back with their content and keeps
// them on the service, "go on" deletes them there.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVDeleteAlertQueue.h"
#include "platform/files/Trash.h"

#include <atomic>
#include <mutex>

namespace {

using namespace e2etest;

constexpr int kFileCount = 30;

class MassDelete : public FileTaskE2E
{
protected:
    void TearDown() override
    {
        YVDeleteAlertManager::setShared(nullptr);
        FileTaskE2E::TearDown();
    }

    // The confirmation as the tray program installs it, with the answer the test gives.
    void installConfirmation()
    {
        auto neighbours = YVDeleteAlertQueue::Neighbours::live();
        // The tray program's login fills the user's details; this start does not.
        neighbours.isLoggedIn = [] { return true; };
        confirmation_ = std::make_unique<YVDeleteAlertQueue>(alerts_, std::move(neighbours));
        YVDeleteAlertManager::setShared(confirmation_.get());
    }

    int present(const YVAlert& alert)
    {
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(alert.title);
        }
        return answer_.load();
    }
    std::vector<std::string> shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    static std::string name(int index) { return "/Batch/file " + std::to_string(index) + ".txt"; }
    static std::string content(int index) { return "content of file " + std::to_string(index) + "\n"; }

    void moveAllToTrash()
    {
        for (int index = 0; index < kFileCount; ++index)
            ASSERT_TRUE(platform::trash::moveToTrash((myDrive() / name(index).substr(1)).string()).status);
    }

    std::atomic<int> answer_{YVAlert::kFirstButton};
    std::mutex mutex_;
    std::vector<std::string> shown_;
    YVAlertQueue alerts_{[this](const YVAlert& alert) { return present(alert); }};
    std::unique_ptr<YVDeleteAlertQueue> confirmation_;
};

TEST_F(MassDelete, RestoreBringsThirtyFilesBackAndGoOnDeletesThemOnTheService)
{
    startProgram();
    if (HasFatalFailure())
        return;
    installConfirmation();
    for (int index = 0; index < kFileCount; ++index)
        yvtest::writeFile(myDrive() / name(index).substr(1), content(index));
    for (int index = 0; index < kFileCount; ++index)
        ASSERT_TRUE(yvtest::waitFor([&] { return serverContent(name(index)) == content(index); }, kE2EWait))
            << name(index);
    ASSERT_TRUE(yvtest::waitFor([] { return idle(); }, kE2EWait));

    // Restore: one question, every file back in place from the Trash, nothing gone from the service.
    moveAllToTrash();
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            for (int index = 0; index < kFileCount; ++index) {
                if (!fs::exists(myDrive() / name(index).substr(1)))
                    return false;
            }
            return true;
        },
        kE2EWait));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_NE(shown().front().find(std::to_string(kFileCount - 1)), std::string::npos) << shown().front();
    for (int index = 0; index < kFileCount; ++index) {
        EXPECT_EQ(readWhole(myDrive() / name(index).substr(1)), content(index));
        EXPECT_EQ(serverContent(name(index)), content(index));
    }
    EXPECT_TRUE(treesMatch());

    // Go on: the deletions reach the service.
    answer_ = YVAlert::kSecondButton;
    moveAllToTrash();
    for (int index = 0; index < kFileCount; ++index)
        EXPECT_TRUE(yvtest::waitFor([&] { return serverKey(name(index)).empty(); }, kE2EWait)) << name(index);
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_TRUE(treesMatch());
}

} // namespace
