// Blocks handed to the GUI thread from workers, with the program's application-wide window placement filter
// looking at every event there (the thread-checked build fails on any race of that hand-over).
#include "QtTestApplication.h"

#include "app/ui/widgets/YVGuiThreadReceiver.h"
#include "app/ui/widgets/YVWindowPlacement.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool onGuiThread()
{
    return QThread::currentThread() == QApplication::instance()->thread();
}

class GuiThreadReceiver : public ::testing::Test
{
protected:
    GuiThreadReceiver() { QApplication::instance()->installEventFilter(&placement_); }
    ~GuiThreadReceiver() override { QApplication::instance()->removeEventFilter(&placement_); }

    YVWindowPlacement placement_;
};

TEST_F(GuiThreadReceiver, BlocksOfWorkersRunOnTheGuiThreadInTheOrderEachWorkerPostedThem)
{
    YVGuiThreadReceiver receiver;
    EXPECT_TRUE(receiver.isGuiThread());
    constexpr int kWorkers = 3;
    constexpr int kPosts = 150;
    // GUI thread only: the blocks write it there.
    std::vector<std::pair<int, int>> ran;
    std::atomic<int> offGui{0};
    std::atomic<int> workersOnGui{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            if (receiver.isGuiThread())
                ++workersOnGui;
            for (int post = 0; post < kPosts; ++post) {
                receiver.post([&, worker, post] {
                    if (!onGuiThread())
                        ++offGui;
                    ran.emplace_back(worker, post);
                });
            }
        });
    }
    // The GUI thread runs the blocks while the workers still post: no join orders their posts before it.
    const bool allRan = yvuitest::processEventsUntil([&] { return ran.size() == kWorkers * kPosts; }, 30000);
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(allRan);
    EXPECT_EQ(offGui, 0);
    EXPECT_EQ(workersOnGui, 0);
    std::vector<int> next(kWorkers, 0);
    for (const auto& [worker, post] : ran)
        EXPECT_EQ(post, next[worker]++) << "worker " << worker;
}

// A block that waits in a nested loop (as a modal dialog does) does not hold up the others: those queued behind
// it and those handed over meanwhile run in that loop, in their order.
TEST_F(GuiThreadReceiver, ABlockWaitingInANestedLoopLetsTheNextBlocksRun)
{
    YVGuiThreadReceiver receiver;
    std::vector<std::string> ran;
    receiver.post([&] {
        ran.emplace_back("outer begins");
        QEventLoop nested;
        std::thread worker([&] {
            receiver.post([&] {
                ran.emplace_back("from the worker");
                nested.quit();
            });
        });
        nested.exec();
        worker.join();
        ran.emplace_back("outer ends");
    });
    receiver.post([&] { ran.emplace_back("queued behind"); });
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return ran.size() == 4; }, 30000));
    EXPECT_EQ(ran, (std::vector<std::string>{"outer begins", "queued behind", "from the worker", "outer ends"}));
}

// What a block holds ends on the GUI thread: run, or left over when the receiver goes; a block posted under the
// owner's shared lock runs like the others.
TEST_F(GuiThreadReceiver, BlocksEndOnTheGuiThreadWhetherTheyRanOrNot)
{
    struct Capture
    {
        explicit Capture(std::atomic<int>* counter) : endedElsewhere(counter) {}
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        ~Capture()
        {
            if (!onGuiThread())
                ++*endedElsewhere;
        }
        std::atomic<int>* endedElsewhere;
    };
    std::atomic<int> endedElsewhere{0};
    std::atomic<int> ran{0};
    auto mutex = std::make_shared<std::mutex>();
    std::thread late;
    {
        YVGuiThreadReceiver receiver(mutex);
        std::thread worker([&] {
            const std::lock_guard lock(*mutex);
            receiver.postLocked([capture = std::make_shared<Capture>(&endedElsewhere), &ran] { ++ran; });
        });
        worker.join();
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return ran == 1; }, 30000));
        // A worker's last post before the receiver goes, with nothing else between that worker and the GUI thread
        // (a relaxed flag orders nothing): the receiver's end is ordered after the post by the lock alone.
        std::atomic<bool> posted{false};
        late = std::thread([&] {
            if (!receiver.isGuiThread())
                receiver.post([capture = std::make_shared<Capture>(&endedElsewhere), &ran] { ++ran; });
            posted.store(true, std::memory_order_relaxed);
        });
        while (!posted.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }
    late.join();
    QApplication::processEvents();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(endedElsewhere, 0);
}

} // namespace
