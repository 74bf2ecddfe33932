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
        // A held answer waits, as a user who has not clicked yet.
        if (!released_.load())
            yvtest::waitFor([this] { return released_.load(); }, kE2EWait);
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
    std::atomic<bool> released_{true};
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

// Items no longer in the Trash (emptied before the answer) come back from the service through a resync of
// their folder: the confirmation clears their marks and forgets their synced records, and the service keeps
// them.
TEST_F(MassDelete, RestoreOfItemsGoneFromTheTrashFetchesThemFromTheService)
{
    startProgram();
    if (HasFatalFailure())
        return;
    constexpr int kGone = 3;
    for (int index = 0; index < kGone; ++index)
        yvtest::writeFile(myDrive() / name(index).substr(1), content(index));
    for (int index = 0; index < kGone; ++index)
        ASSERT_TRUE(yvtest::waitFor([&] { return serverContent(name(index)) == content(index); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([] { return idle(); }, kE2EWait));
    // The question is held until the Trash has been emptied.
    released_ = false;
    installConfirmation();
    for (int index = 0; index < kGone; ++index) {
        const auto trashed = platform::trash::moveToTrash((myDrive() / name(index).substr(1)).string());
        ASSERT_TRUE(trashed.status);
        fs::remove(trashed.trashedPath);
        fs::remove(trashed.infoPath);
    }
    ASSERT_TRUE(yvtest::waitFor([&] { return !shown().empty(); }, kE2EWait));
    answer_ = YVAlert::kFirstButton;
    released_ = true;
    ASSERT_TRUE(yvtest::waitFor([&] { return !confirmation_->isDeleteAlertProcessing(); }, kE2EWait));
    // Nothing was deleted on the service; the folder's resync fetches what the Trash no longer held.
    for (int index = 0; index < kGone; ++index)
        EXPECT_EQ(serverContent(name(index)), content(index));
    for (int index = 0; index < kGone; ++index)
        EXPECT_TRUE(yvtest::waitFor([&] { return readWhole(myDrive() / name(index).substr(1)) == content(index); },
                                    kE2EWait))
            << name(index);
    ASSERT_TRUE(yvtest::waitFor([] { return idle(); }, kE2EWait));
    for (int index = 0; index < kGone; ++index)
        EXPECT_EQ(serverContent(name(index)), content(index));
    EXPECT_TRUE(treesMatch());
}

} // namespace
