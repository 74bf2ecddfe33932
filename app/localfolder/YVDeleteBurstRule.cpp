/*
 * Gathers deletions into a burst and decides about them together once no new one has come for the
 * quiet time. Each recorded deletion raises the generation and starts a timer carrying that
 * number; settle acts only for the newest number, so a later deletion voids the earlier timers.
 * When a burst goes on, its completions are posted to the main queue with true; when it is held,
 * its paths are remembered and its completions are dropped unrun. The burst's state is shared with
 * the timers and guarded by one mutex.
 */
#include "app/localfolder/YVDeleteBurstRule.h"

#include "app/logging/YVLog.h"

#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace {

// A burst ends after this much quiet; larger bursts are held.
constexpr auto kQuietTime = std::chrono::seconds(2);
constexpr std::size_t kMostRemovalsWithoutQuestion = 9;
// Removals let go within this time count with the next burst.
constexpr auto kRemovalWindow = std::chrono::seconds(5);

void letGo(YVDeleteAlertManager::Completion complete)
{
    if (complete)
        platform::MainQueue::shared().post([complete = std::move(complete)] { complete(true); });
}

} // namespace

struct YVDeleteBurstRule::Burst
{
    struct Item
    {
        std::string path;
        Completion complete;
    };

    std::mutex mutex;
    std::vector<Item> items;
    // Set by a single live item and kept until the burst is settled; such a burst is held whatever
    // its size.
    bool live = false;
    std::uint64_t generation = 0;
    // Paths of held bursts; add ignores them from then on.
    std::set<std::string> held;
    // One time for each item let go, oldest first, so that settle can drop expired ones from the
    // front.
    std::deque<std::chrono::steady_clock::time_point> released;

    // After a quiet time: a small burst goes on; anything else stays held, said once.
    static void settle(const std::shared_ptr<Burst>& burst, std::uint64_t generation, const Settings& settings)
    {
        std::vector<Item> taken;
        bool holds = false;
        {
            std::lock_guard lock(burst->mutex);
            // Three deletions in quick succession start timers 1, 2 and 3; the first two find
            // generation 3 and return, and the third takes all three items.
            if (generation != burst->generation || burst->items.empty())
                return;
            taken.swap(burst->items);
            bool wasLive = false;
            std::swap(wasLive, burst->live);
            const auto now = std::chrono::steady_clock::now();
            while (!burst->released.empty() && now - burst->released.front() > kRemovalWindow)
                burst->released.pop_front();
            // If 6 items were let go 3 seconds ago, 3 more make 9 and go on, while 4 more make 10
            // and are held.
            holds = wasLive || taken.size() + burst->released.size() > kMostRemovalsWithoutQuestion;
            for (const auto& item : taken) {
                if (holds)
                    burst->held.insert(item.path);
                else
                    burst->released.push_back(now);
            }
        }
        if (!holds) {
            for (auto& item : taken)
                letGo(std::move(item.complete));
            return;
        }
        YVLogInfo(YVLogCategoryFileWatch, "no delete confirmation to ask: {} deletions held, the first {}",
                  taken.size(), taken.front().path);
        std::fprintf(stderr, "%zu deletion%s held until confirmed, the first: %s%s%s\n", taken.size(),
                     taken.size() == 1 ? "" : "s", taken.front().path.c_str(), settings.howToLetGo.empty() ? "" : "; ",
                     settings.howToLetGo.c_str());
        std::fflush(stderr);
    }
};

YVDeleteBurstRule::YVDeleteBurstRule() : YVDeleteBurstRule(Settings{}) {}

YVDeleteBurstRule::YVDeleteBurstRule(Settings settings)
    : settings_(std::move(settings)), burst_(std::make_shared<Burst>())
{
}

YVDeleteBurstRule::~YVDeleteBurstRule() = default;

void YVDeleteBurstRule::deleteAlert(const std::string& path, std::int64_t, bool, bool, Completion complete)
{
    add(path, settings_.movedAwayAsks, std::move(complete));
}

void YVDeleteBurstRule::deleteAlertForRemoval(const std::string& path, std::int64_t, bool, Completion complete)
{
    add(path, false, std::move(complete));
}

void YVDeleteBurstRule::add(const std::string& path, bool live, Completion complete)
{
    if (path.empty())
        return;
    if (settings_.confirmAll) {
        letGo(std::move(complete));
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(burst_->mutex);
        const auto waiting = std::any_of(burst_->items.begin(), burst_->items.end(),
                                         [&](const Burst::Item& item) { return item.path == path; });
        // A repeated path is dropped along with its completion, and it neither raises the
        // generation nor prolongs the quiet time.
        if (waiting || burst_->held.contains(path))
            return;
        burst_->items.push_back({path, std::move(complete)});
        burst_->live = burst_->live || live;
        generation = ++burst_->generation;
    }
    platform::DispatchQueue::global().after(
        kQuietTime, [burst = burst_, generation, settings = settings_] { Burst::settle(burst, generation, settings); });
}
