// A tab of the selective-sync tree with 10,001 folders below one folder, as the server lists them. Prints
// the median milliseconds of: a plain copy of the answer (the floor); building the records from it (the
// load's work off the GUI thread); swapping the level in (the GUI thread's share); a tick on the folder
// that spreads down and counts up; the copy the recomputation works on; and the selection's scan of the
// ticked tab. Never fails.
#include "app/ui/model/YVSyncSelection.h"
#include "app/ui/model/YVSyncTree.h"
#include "app/ui/model/YVSyncTreeLoader.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

constexpr int kChildren = 10001;
constexpr int kRuns = 7;

nlohmann::json answer()
{
    auto list = nlohmann::json::array();
    for (int index = 0; index < kChildren; ++index) {
        const auto name = fmt::format("folder {:05}", index);
        list.push_back({{"remoteName", name},
                        {"resourceType", "folder"},
                        {"resourcePath", "/Big/" + name + "/"},
                        {"resourceKey", fmt::format("key{:05}", index)},
                        {"checkstatus", 0},
                        {"childFolderCount", 0},
                        {"resourceLocation", 0}});
    }
    return list;
}

std::unique_ptr<YVSyncTree> tabWithBigFolder()
{
    std::vector<std::unique_ptr<TreeRecord>> top;
    auto big = std::make_unique<TreeRecord>();
    big->remoteName = "Big";
    big->resourcePath = "/Big/";
    big->resourceKey = "big";
    big->childFolderCount = kChildren;
    top.push_back(std::move(big));
    return std::make_unique<YVSyncTree>(YVSyncTarget::Personal,
                                        YVSyncTree::makeRoot(YVSyncTarget::Personal, std::move(top)));
}

// The median milliseconds of `step` after `prepare` (not timed) each run.
double median(const std::function<void()>& prepare, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const auto list = answer();
    nlohmann::json copy;
    const double floorMs = median([] {}, [&] { copy = list; });

    std::vector<std::unique_ptr<TreeRecord>> records;
    const double buildMs = median([&] { records.clear(); },
                                  [&] { records = YVSyncTreeLoader::recordsFromJson(list, YVSyncTarget::Personal); });

    std::unique_ptr<YVSyncTree> tab;
    const double swapMs = median(
        [&] {
            tab = tabWithBigFolder();
            records = YVSyncTreeLoader::recordsFromJson(list, YVSyncTarget::Personal);
        },
        [&] { tab->applyLevel("/My Drive.localized/Big", std::move(records)); });

    const double tickMs = median([] {}, [&] { tab->click(*tab->root().children.front()); });
    // An even number of runs leaves it as it was; tick it for the scan.
    if (tab->root().children.front()->checkstatus != YVCheckStatus::On)
        tab->click(*tab->root().children.front());
    tab->click(*tab->root().children.front()->children.front());
    std::unique_ptr<YVSyncTree> snapshot;
    const double cloneMs = median([] {}, [&] { snapshot = tab->clone(); });
    std::size_t selected = 0;
    const double scanMs = median([] {},
                                 [&] {
                                     YVSyncSelection selection({}, 0);
                                     selection.scan(tab.get());
                                     selected = selection.selectedFolders().size();
                                 });

    fmt::print("selective-sync tab of {} folders (median of {} runs)\n", kChildren, kRuns);
    fmt::print("  copy of the server's answer (floor)  {:8.2f} ms\n", floorMs);
    fmt::print("  records built (worker)               {:8.2f} ms  {:5.1f}x floor\n", buildMs, buildMs / floorMs);
    fmt::print("  level swapped in (GUI thread)        {:8.2f} ms  {:5.1f}x floor\n", swapMs, swapMs / floorMs);
    fmt::print("  tick spread down and counted up      {:8.2f} ms  {:5.1f}x floor\n", tickMs, tickMs / floorMs);
    fmt::print("  copy for the recomputation (GUI)     {:8.2f} ms  {:5.1f}x floor\n", cloneMs, cloneMs / floorMs);
    fmt::print("  selection scanned ({} records)    {:8.2f} ms  {:5.1f}x floor\n", selected, scanMs, scanMs / floorMs);
    return 0;
}
