#include "app/localfolder/YVDeleteAlertManager.h"

#include "app/logging/YVLog.h"

#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// A burst ends after this much quiet; larger bursts of unlinked items are asked about.
constexpr auto kQuietTime = std::chrono::seconds(2);
constexpr std::size_t kMostRemovalsWithoutQuestion = 9;
// Removals let go within this time count with the next burst: a slow watch that splits one rm of many
// files into small bursts does not let them all go.
constexpr auto kRemovalWindow = std::chrono::seconds(5);

// No answer without a question: what would be asked about waits until a real confirmation is installed.
class HoldingStandIn final : public YVDeleteAlertManager
{
public:
    void deleteAlert(const std::string& path, std::int64_t, bool, bool, Completion complete) override
    {
        add(path, true, std::move(complete));
    }
    void deleteAlertForRemoval(const std::string& path, std::int64_t, bool, Completion complete) override
    {
        add(path, false, std::move(complete));
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}

private:
    struct Item
    {
        std::string path;
        Completion complete;
    };
    // Shared with the timers, which may fire after the stand-in went at exit.
    struct Burst
    {
        std::mutex mutex;
        std::vector<Item> items;
        bool live = false;
        std::uint64_t generation = 0;
        std::set<std::string> held;
        std::deque<std::chrono::steady_clock::time_point> released;
    };

    void add(const std::string& path, bool live, Completion complete)
    {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(burst_->mutex);
            const auto waiting = std::any_of(burst_->items.begin(), burst_->items.end(),
                                             [&](const Item& item) { return item.path == path; });
            if (waiting || burst_->held.contains(path))
                return;
            burst_->items.push_back({path, std::move(complete)});
            burst_->live = burst_->live || live;
            generation = ++burst_->generation;
        }
        platform::DispatchQueue::global().after(kQuietTime,
                                                [burst = burst_, generation] { settle(burst, generation); });
    }

    // After a quiet time: a small burst of unlinked items goes on; anything else stays held, said once.
    static void settle(const std::shared_ptr<Burst>& burst, std::uint64_t generation)
    {
        std::vector<Item> taken;
        bool asks = false;
        {
            std::lock_guard lock(burst->mutex);
            if (generation != burst->generation || burst->items.empty())
                return;
            taken.swap(burst->items);
            bool live = false;
            std::swap(live, burst->live);
            const auto now = std::chrono::steady_clock::now();
            while (!burst->released.empty() && now - burst->released.front() > kRemovalWindow)
                burst->released.pop_front();
            asks = live || taken.size() + burst->released.size() > kMostRemovalsWithoutQuestion;
            for (const auto& item : taken) {
                if (asks)
                    burst->held.insert(item.path);
                else
                    burst->released.push_back(now);
            }
        }
        if (!asks) {
            for (auto& item : taken) {
                if (item.complete)
                    platform::MainQueue::shared().post([complete = std::move(item.complete)] { complete(true); });
            }
            return;
        }
        YVLogInfo(YVLogCategoryFileWatch, "no delete confirmation installed: {} deletions held, the first {}",
                  taken.size(), taken.front().path);
        std::fprintf(stderr, "%zu deletion%s held until confirmed, the first: %s\n", taken.size(),
                     taken.size() == 1 ? "" : "s", taken.front().path.c_str());
        std::fflush(stderr);
    }

    std::shared_ptr<Burst> burst_ = std::make_shared<Burst>();
};

std::atomic<YVDeleteAlertManager*> installedDeleteAlertManager{nullptr};

} // namespace

YVDeleteAlertManager& YVDeleteAlertManager::share()
{
    if (auto* manager = installedDeleteAlertManager.load())
        return *manager;
    static HoldingStandIn standIn;
    return standIn;
}

void YVDeleteAlertManager::setShared(YVDeleteAlertManager* manager)
{
    installedDeleteAlertManager.store(manager);
}
